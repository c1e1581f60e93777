#pragma once

// minisign keys and signatures made in the test, by hand with libsodium, in the files' own
// formats: what the update channel's maker would publish. `minisign` itself signs too in the
// tests that need an independent signer.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexul::testing {

class MinisignKey {
 public:
  // A new Ed25519 key pair with a random key id.
  MinisignKey();

  // The public-key file (comment line and key line, each ending in a line break), and its base64:
  // the form the update settings carry.
  std::string public_key_file() const;
  std::string public_key_base64() const;

  // The signature file of `bytes` with this trusted comment: "ED" (BLAKE2b-512 prehash) or "Ed".
  std::string sign_file(std::string_view bytes, std::string_view trusted_comment, bool prehashed = true) const;
  // Its base64: what a manifest carries.
  std::string signature_base64(std::string_view bytes, std::string_view trusted_comment, bool prehashed = true) const;

  // Signs raw bytes (to build malformed signatures by hand).
  std::array<std::uint8_t, 64> raw_sign(std::string_view message) const;
  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::string base64(std::string_view bytes);
std::string base64_decode(std::string_view text);

// The signature file from its parts, for signatures built by hand.
std::string signature_file(std::string_view algorithm, const std::array<std::uint8_t, 8>& key_id,
                           const std::array<std::uint8_t, 64>& signature, std::string_view trusted_comment,
                           const std::array<std::uint8_t, 64>& global_signature);

}  // namespace vexul::testing
