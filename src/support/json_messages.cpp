/*
 * Builds the text of error messages in two layers: the describe functions turn a value into a
 * phrase, picked by its node type, and functions such as invalid_type set a phrase like that
 * beside what was expected. Nothing here keeps state between calls. Keys, names and expectations
 * go into a message just as they are passed; describe_string is the one that escapes its input.
 */
#include "support/json_messages.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vexul::json_messages {

NodeType node_type(const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::boolean: return NodeType::boolean;
    case V::number_integer: return NodeType::integer;
    case V::number_unsigned: return NodeType::unsigned_integer;
    case V::number_float: return NodeType::floating;
    case V::string: return NodeType::string;
    case V::array: return NodeType::array;
    case V::object: return NodeType::object;
    default: return NodeType::null;  // null, and the kinds JSON text cannot hold
  }
}

std::string describe_null() { return "null"; }

std::string describe_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_floating(double value) { return "floating point `" + floating_text(value) + "`"; }

namespace {

void push_unicode_escape(std::string& out, unsigned code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", code);
  out += buffer;
}

}  // namespace

// Works on bytes, not code points: the bytes of a multi-byte UTF-8 character, C1 controls aside,
// each fall to the last branch and come out unchanged. Quotes inside the value are escaped, so
// they can't be taken for the closing one.
std::string describe_string(std::string_view value) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          push_unicode_escape(out, byte);
        } else if (byte == 0xc2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
          // C1 control characters are shown escaped as well.
          push_unicode_escape(out, static_cast<unsigned char>(value[i + 1]));
          ++i;
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
  return out;
}

// Only scalars show their content; an array or object is named by one word, whatever it holds.
// Each getter must match the kind node_type reported, since get_ref throws on a value of another
// type.
std::string describe(const nlohmann::json& value) {
  switch (node_type(value)) {
    case NodeType::null: return describe_null();
    case NodeType::boolean: return describe_boolean(value.get<bool>());
    case NodeType::integer: return describe_integer(value.get<std::int64_t>());
    case NodeType::unsigned_integer: return describe_unsigned(value.get<std::uint64_t>());
    case NodeType::floating: return describe_floating(value.get<double>());
    case NodeType::string: return describe_string(value.get_ref<const std::string&>());
    case NodeType::array: return "sequence";
    case NodeType::object: return "map";
  }
  // Reached only by an enum value outside the named kinds, which all return above.
  return describe_null();
}

// Splits the number into its significant digits and a power of ten, then places the decimal point
// itself. 1500 is first written as 1.5e+03, which gives digits 15 and exponent 3. Zero gives digit
// 0 and exponent 0, hence "0.0", and negative zero keeps its sign.
std::string floating_text(double value) {
  // NaN and the infinities leave first, as they have no digits or exponent for the steps below to
  // split.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, then laid out without an exponent.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  if (!scientific.empty() && scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const auto exponent_text = scientific.substr(e + 1);
  // std::from_chars accepts a minus sign but not a plus, so the plus of "e+03" is stepped over.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (exponent >= 0) {
    // One digit stands before the point in scientific form, and the exponent adds that many more.
    // For 1500 this makes 4, so digits 15 get two zeros and then ".0". For 12.5 it makes 2, which
    // splits 125 into 12 and 5.
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, integer_digits);
      out += '.';
      out += digits.substr(integer_digits);
    }
  } else {
    out += "0.";
    // For 0.001, written as 1e-03, exponent -3 puts two zeros between the point and the digit 1.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// Lists the keys in the order given: an unknown x with keys a and b reads "unknown field `x`,
// expected one of `a`, `b`". An empty list gets its own ending, as there is nothing to name.
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  std::string out = "unknown field `" + std::string(key) + "`, ";
  if (keys.empty()) return out + "there are no fields";
  out += "expected one of ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += keys[i];
    out += '`';
  }
  return out;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string struct_expected(std::string_view record) { return "struct " + std::string(record); }

std::string struct_with_elements(std::string_view record, std::size_t count) {
  return "struct " + std::string(record) + " with " + std::to_string(count) + " elements";
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

}  // namespace vexul::json_messages
