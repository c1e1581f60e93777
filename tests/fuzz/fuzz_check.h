#pragma once

// Shared by the fuzz targets: each defines LLVMFuzzerTestOneInput, the one entry that libFuzzer
// drives and that the corpus replay calls once per kept input. A broken property aborts, which
// libFuzzer reports as a crash with the input that caused it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vexul::fuzz {

[[noreturn]] inline void fail(const char* property, std::string_view detail) {
  std::fprintf(stderr, "fuzz property broken: %s\n%.*s\n", property, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vexul::fuzz

#define VEXUL_FUZZ_CHECK(condition, detail)                      \
  do {                                                           \
    if (!(condition)) ::vexul::fuzz::fail(#condition, (detail)); \
  } while (false)
