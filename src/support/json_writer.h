#pragma once

// Compact JSON text written piece by piece, byte for byte as nlohmann's compact dump with invalid
// UTF-8 replaced (the form every command answers) would write the same value: for an answer too
// large to build as one value first. The caller writes an object's members in the order a dump
// gives them (keys sorted as bytes); the writer keeps the commas.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::json_writer {

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte of 0x80 or more), or 0:
// no overlong form, no surrogate, nothing past U+10FFFF, as the dump's decoder takes them.
std::size_t utf8_sequence(std::string_view text, std::size_t at);

// Whether `text` is well-formed UTF-8 (no overlong form, surrogate or code point past U+10FFFF).
bool is_utf8(std::string_view text);

// `text` as a JSON string, escaped as the dump escapes it.
void append_string(std::string& out, std::string_view text);

// Text kept in pieces of a few megabytes, each reserved once: one string grown to tens of
// megabytes copies all of itself again at every doubling. A writer writes into `current()`; `cut()`
// between two values starts a new piece once the current one is full.
class Pieces {
 public:
  static constexpr std::size_t piece_size = std::size_t{4} << 20;

  Pieces() { current_.reserve(piece_size / 16); }
  std::string& current() { return current_; }
  void cut();
  std::size_t size() const;
  void append_to(std::string& out) const;

 private:
  std::vector<std::string> kept_;
  std::string current_;
};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t number);
  void unsigned_integer(std::uint64_t number);
  void number(double number);
  void null();
  void value(const nlohmann::json& value);
  // Text that already is one compact JSON value written as the dump writes it.
  void raw(std::string_view text);
  void raw(const Pieces& text);

  std::string& text() { return out_; }

 private:
  void before_value();

  std::string& out_;
  // Per open object or array: whether a member was written; then whether the next value follows
  // a key.
  std::vector<char> filled_;
  bool after_key_ = false;
};

}  // namespace vexul::json_writer
