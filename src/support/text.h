#pragma once

// Text, hex and digest helpers whose exact output other code and stored data depend on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::text {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex_text(std::string_view bytes);

// Appends two lower-case hexadecimal digits per byte.
void push_lower_hex(std::string& out, std::span<const std::uint8_t> bytes);
void push_lower_hex(std::string& out, std::string_view bytes);

// Appends the accent- and case-insensitive search form of `text` (UTF-8) to `out`.
void fold_search_text(std::string_view text, std::string& out);
std::string fold_search_text(std::string_view text);

// Appends the folded form of one code point that has already been lower-cased.
void push_folded_search_char(std::string& out, char32_t lowered);

// Walks groups of address parts and yields the next non-empty joined line.
class AddressLines {
 public:
  explicit AddressLines(const std::vector<std::vector<std::string>>& groups) : groups_(groups) {}
  std::optional<std::string> next();

 private:
  const std::vector<std::vector<std::string>>& groups_;
  std::size_t position_ = 0;
};

// Every line `AddressLines` yields, in order.
std::vector<std::string> join_address_parts(const std::vector<std::vector<std::string>>& groups);

// The text without Unicode white space at either end (bytes in between kept as they are).
std::string trim_white_space(std::string_view text);

// Trimmed of Unicode white space, every word (a run of non-white-space characters) in its full
// Unicode upper case, words holding "://" or "@" kept as they are; inner white space kept. The rule
// of names and free texts typed by operators (customers, sale notes, products).
std::string uppercase_words_except_links(std::string_view text);

// Unicode white space (the property trim_white_space trims).
bool is_white_space(char32_t cp);

// True when `text` is valid UTF-8 and `keep` holds for each of its code points.
bool every_character(std::string_view text, bool (*keep)(char32_t cp));

// Unicode scalar values in UTF-8 text.
std::size_t count_characters(std::string_view text);

// The first `count` Unicode scalar values of UTF-8 text (all of it when shorter).
std::string_view first_characters(std::string_view text, std::size_t count);

// Appends one code point as UTF-8.
void push_utf8(std::string& out, char32_t cp);

}  // namespace vexul::text
