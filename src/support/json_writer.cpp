/*
 * Builds JSON text by appending straight to a string the caller owns, so no value tree is needed
 * for the whole answer. Every Writer method that adds a key or value passes through before_value,
 * which decides from a stack of flags, one for each open container, whether a comma is due.
 * Strings go through append_string, which picks between a plain copy, an escaping loop and the
 * library's dump. Pieces can hold the growing text, and a finished one can be spliced into another
 * writer as a single value.
 */
#include "support/json_writer.h"

#include "support/byte_words.h"

#include <charconv>
#include <cmath>

namespace vexul::json_writer {

using byte_words::escapes_in;
using byte_words::word_at;
using byte_words::word_fits;

// Requires at < text.size(). Only the second byte has a range that depends on the lead byte; E0 80
// 80, for instance, is refused because E0 needs at least A0 there. An ASCII byte also gives 0, so
// callers handle those first.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this also keeps the reads below in
  // bounds.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    at = byte_words::past_ascii_words(text, at);
    if (at == text.size()) break;
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void append_string(std::string& out, std::string_view text) {
  if (byte_words::plain_json_text(text)) {
    out += '"';
    out.append(text);
    out += '"';
    return;
  }
  // The dump writes the surrounding quotes itself. Past this branch the text is valid UTF-8, so
  // bytes from 0x80 up are copied unchanged.
  if (!is_utf8(text)) {
    // The replacement of invalid bytes is the library's own.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Start of the run not yet copied. For a"b the quote at index 1 flushes "a", plain becomes 2,
  // and the final append writes "b".
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (word_fits(text, i) && !escapes_in(word_at(text, i))) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - 1 - plain);
    plain = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

// The same current_ object is refilled, so a Writer bound to current() stays valid. The spare
// quarter leaves room for a value that runs past piece_size before the next cut.
void Pieces::cut() {
  if (current_.size() < piece_size) return;
  kept_.push_back(std::move(current_));
  current_ = std::string();
  current_.reserve(piece_size + piece_size / 4);
}

std::size_t Pieces::size() const {
  std::size_t size = current_.size();
  for (const auto& piece : kept_) size += piece.size();
  return size;
}

void Pieces::append_to(std::string& out) const {
  for (const auto& piece : kept_) out += piece;
  out += current_;
}

// In {"a":1,"b":2} the key "a" finds flag 0 and sets it, 1 follows a key and gets no comma, and
// "b" finds flag 1 and writes one.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (filled_.empty()) return;
  if (filled_.back()) out_ += ',';
  filled_.back() = 1;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, which must see the parent's flag. Each begin needs its matching
  // end, since the end pops without checking.
  filled_.push_back(0);
}

void Writer::end_object() {
  filled_.pop_back();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  filled_.push_back(0);
}

void Writer::end_array() {
  filled_.pop_back();
  out_ += ']';
}

void Writer::key(std::string_view name) {
  before_value();
  if (byte_words::plain_json_text(name)) {
    out_ += '"';
    out_.append(name);
    out_.append("\":", 2);
  } else {
    append_string(out_, name);
    out_ += ':';
  }
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::integer(std::int64_t number) {
  before_value();
  // The longest 64-bit value takes 20 characters, sign included. to_chars adds no terminator, so
  // the returned end bounds the append.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
}

void Writer::unsigned_integer(std::uint64_t number) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
}

// NaN and the infinities fail the 1e15 comparison and reach the library's dump, which writes null.
// Below that bound the cast to an integer is exact: -3.0 gives "-3.0".
void Writer::number(double number) {
  before_value();
  // A whole number of at most 15 digits is written as the dump writes it, its digits and ".0",
  // without the serializer's set-up (zero keeps the dump for its sign).
  if (number != 0 && std::abs(number) < 1e15 && std::trunc(number) == number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(number)).ptr;
    out_.append(digits, end);
    out_ += ".0";
    return;
  }
  // The dump's own float form (shortest round trip, ".0" on a whole number).
  nlohmann::detail::serializer<nlohmann::json> serializer(nlohmann::detail::output_adapter<char, std::string>(out_),
                                                          ' ', nlohmann::json::error_handler_t::replace);
  serializer.dump(nlohmann::json(number), false, false, 0);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::value(const nlohmann::json& value) {
  before_value();
  // What dump does, into this text instead of a string of its own.
  nlohmann::detail::serializer<nlohmann::json> serializer(nlohmann::detail::output_adapter<char, std::string>(out_),
                                                          ' ', nlohmann::json::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
}

// The text is not checked; an empty one after a key would leave that member without a value.
void Writer::raw(std::string_view text) {
  before_value();
  out_ += text;
}

void Writer::raw(const Pieces& text) {
  before_value();
  text.append_to(out_);
}

}  // namespace vexul::json_writer
