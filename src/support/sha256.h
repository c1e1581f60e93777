#pragma once

// SHA-256 fed in pieces, by OpenSSL, which uses the processor's SHA instructions where it has
// them (several times the speed of a portable implementation on large inputs).

#include <array>
#include <cstdint>
#include <string_view>

struct evp_md_ctx_st;

namespace vexul {

class Sha256 {
 public:
  static constexpr std::size_t size = 32;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed; nothing may be fed after it.
  std::array<std::uint8_t, size> finish();

 private:
  evp_md_ctx_st* context_;
};

}  // namespace vexul
