#pragma once

// Texts looked at eight bytes at a time: most of what is stored is long runs of plain ASCII, each
// byte of which would otherwise take its own tests.

#include <bit>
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

// The bytes of `word` that are a quote or a backslash, each marked by its high bit. Bytes above a
// marked one may be marked too: the lowest mark is always a true one.
constexpr std::uint64_t quote_or_backslash_bytes(std::uint64_t word) {
  return zero_bytes(word ^ every_byte('"')) | zero_bytes(word ^ every_byte('\\'));
}

// The bytes of `word` that a JSON string escapes (below 0x20, a quote or a backslash), marked as
// above.
constexpr std::uint64_t escape_bytes(std::uint64_t word) {
  const std::uint64_t below_space = (word - every_byte(0x20)) & ~word & high_bits;
  return below_space | quote_or_backslash_bytes(word);
}

// Whether a byte of `word` is one a JSON string escapes.
constexpr bool escapes_in(std::uint64_t word) { return escape_bytes(word) != 0; }

// The bytes of `word` that a JSON string escapes or that are not ASCII, marked as above.
constexpr std::uint64_t escape_or_high_bytes(std::uint64_t word) { return (word & high_bits) | escape_bytes(word); }

// Whether `c` is ASCII that a JSON string holds as it stands: not a control byte, a quote or a
// backslash.
constexpr bool plain_json_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The offset in `word`, as read from a text, of its lowest marked byte; marks must not be zero.
inline std::size_t first_marked(std::uint64_t marks) { return static_cast<std::size_t>(std::countr_zero(marks)) / 8; }

// Past the whole words of plain ASCII from `at` on: what is left before the first byte of 0x80 or
// more (fewer than eight bytes) is the caller's to look at.
inline std::size_t past_ascii_words(std::string_view text, std::size_t at) {
  while (word_fits(text, at) && (word_at(text, at) & high_bits) == 0) at += 8;
  return at;
}

// Whether every byte of `text` is one a JSON string holds as it stands (most texts are).
inline bool plain_json_text(std::string_view text) {
  std::size_t i = 0;
  for (; word_fits(text, i); i += 8) {
    if (escape_or_high_bytes(word_at(text, i)) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (!plain_json_byte(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace vexul::byte_words
