#pragma once

// Texts looked at eight bytes at a time: most of what is stored is long runs of plain ASCII, each
// byte of which would otherwise take its own tests.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vexul::byte_words {

constexpr std::uint64_t every_byte(unsigned char c) { return 0x0101010101010101ULL * c; }
inline constexpr std::uint64_t high_bits = every_byte(0x80);

inline bool word_fits(std::string_view text, std::size_t at) { return text.size() - at >= 8; }

inline std::uint64_t word_at(std::string_view text, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// Nonzero exactly when a byte of `word` is zero (a borrow can mark a byte above a zero one too,
// never a word without one).
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - every_byte(1)) & ~word & high_bits; }

// Whether a byte of `word` is one a JSON string escapes: below 0x20, a quote or a backslash.
constexpr bool escapes_in(std::uint64_t word) {
  const std::uint64_t below_space = (word - every_byte(0x20)) & ~word & high_bits;
  return (below_space | zero_bytes(word ^ every_byte('"')) | zero_bytes(word ^ every_byte('\\'))) != 0;
}

// Past the whole words of plain ASCII from `at` on: what is left before the first byte of 0x80 or
// more (fewer than eight bytes) is the caller's to look at.
inline std::size_t past_ascii_words(std::string_view text, std::size_t at) {
  while (word_fits(text, at) && (word_at(text, at) & high_bits) == 0) at += 8;
  return at;
}

}  // namespace vexul::byte_words
