/*
 * Finds where values begin and end in JSON text, so that a caller can parse one row without
 * building the whole plan. A small scanner moves a single position forward through the text; the
 * functions below drive it through an object or an array and collect ranges. Only the structure
 * needed to find those ranges is checked, and the contents of nested values are left to whoever
 * parses them.
 */
#include "catalog/catalog_import_plan_text.h"

#include "support/failure.h"

#include <nlohmann/json.hpp>

namespace vexul::catalog_import {

namespace {

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t at) : text_(text), at_(at) {}

  // Only JSON's four white space characters are skipped, whatever the locale.
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // Moves past the character only on a match, so a failed take can be followed by a try for
  // another.
  bool take(char c) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  char peek() {
    skip_space();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  // A string token at the position, decoded.
  std::string string() {
    // Does not skip space itself: the position must already be at the quote, as it is after
    // peek().
    const std::size_t begin = at_;
    skip_string();
    return nlohmann::json::parse(text_.substr(begin, at_ - begin)).get<std::string>();
  }
  // One value of any kind, whose range is answered.
  Span value() {
    skip_space();
    const std::size_t begin = at_;
    if (at_ >= text_.size()) fail();
    const char c = text_[at_];
    if (c == '"') {
      skip_string();
    } else if (c == '{' || c == '[') {
      skip_nested();
    } else {
      // Numbers and literals run to the next delimiter and are not checked, so a malformed one
      // still gets a range.
      while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' && text_[at_] != ' ' &&
             text_[at_] != '\t' && text_[at_] != '\n' && text_[at_] != '\r')
        ++at_;
      if (at_ == begin) fail();
    }
    return {begin, at_};
  }
  [[noreturn]] static void fail() { throw Failure("Plano inválido"); }

 private:
  void skip_string() {
    if (at_ >= text_.size() || text_[at_] != '"') fail();
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        // Steps over the escaped character, so the \" in "a\"b" does not end the string.
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return;
      }
    }
    fail();
  }
  // Called at an opening bracket, so depth is 1 before anything can lower it. Strings are skipped
  // whole because a bracket inside one must not count.
  void skip_nested() {
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        skip_string();
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return;
      }
    }
    fail();
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::pair<std::string, Span>> object_members(std::string_view text) {
  Scanner scan(text, 0);
  if (!scan.take('{')) Scanner::fail();
  std::vector<std::pair<std::string, Span>> members;
  if (scan.take('}')) return members;
  do {
    if (scan.peek() != '"') Scanner::fail();
    std::string key = scan.string();
    if (!scan.take(':')) Scanner::fail();
    members.emplace_back(std::move(key), scan.value());
  } while (scan.take(','));
  if (!scan.take('}')) Scanner::fail();
  return members;
}

std::vector<Span> array_elements(std::string_view text, Span array) {
  // Cuts the text at the array's end but not at its start, so the ranges stay positions in the
  // full text. In {"rows":[1, 2]} the array is 8 to 14 and its elements are 9 to 10 and 12 to 13.
  Scanner scan(text.substr(0, array.second), array.first);
  if (!scan.take('[')) Scanner::fail();
  std::vector<Span> elements;
  if (scan.take(']')) return elements;
  do elements.push_back(scan.value());
  while (scan.take(','));
  if (!scan.take(']')) Scanner::fail();
  return elements;
}

std::vector<Span> plan_row_spans(std::string_view text) {
  const Span* rows = nullptr;
  const auto members = object_members(text);
  // No early exit: a later "rows" must replace an earlier one. The pointer stays valid because
  // `members` is no longer changed.
  for (const auto& [key, value] : members) {
    if (key == "rows") rows = &value;
  }
  if (rows == nullptr || text[rows->first] != '[') Scanner::fail();
  return array_elements(text, *rows);
}

}  // namespace vexul::catalog_import
