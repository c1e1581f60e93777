#pragma once

// The English messages of the record readers, word for word as the interface and the logs
// receive them ("invalid type: floating point `5.0`, expected i64", "missing field `id`").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/failure.h"

namespace vexul::json_messages {

// A reader's refusal: one message, no partial record. It is an ordinary refusal (never a
// fault), so an unwrapped one still reaches the caller as its text.
class ReadError : public Failure {
 public:
  using Failure::Failure;
};

// The JSON kinds a reader tells apart. Integers keep the sign class the JSON reader gave them:
// a parsed non-negative integer is unsigned, a negative one signed.
enum class NodeType { null, boolean, integer, unsigned_integer, floating, string, array, object };

NodeType node_type(const nlohmann::json& value);

// The {found} part of the messages.
std::string describe_null();
std::string describe_boolean(bool value);
std::string describe_integer(std::int64_t value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_floating(double value);
std::string describe_string(std::string_view value);
std::string describe(const nlohmann::json& value);

// Shortest decimal text that reads back as the same number, never with an exponent, a whole
// value keeping ".0" (5.0, 1000.0, 0.001).
std::string floating_text(double value);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string struct_expected(std::string_view record);                          // "struct Item"
std::string struct_with_elements(std::string_view record, std::size_t count);  // "struct Item with 15 elements"

inline constexpr std::string_view fewer_elements = "fewer elements in array";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit_exceeded = "recursion limit exceeded";

// "command {command} missing required key {key}"
std::string missing_required_key(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);

}  // namespace vexul::json_messages
