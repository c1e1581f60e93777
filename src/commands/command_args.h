#pragma once

// Reading one call's arguments by the command table: each key of the command, in table order,
// is looked up in the call's argument object and read by its kind (or its record's reader). The
// first key that fails ends the reading with the Failure "invalid args `{key}` for command
// `{command}`: {reason}", so a badly formed call never reaches its command function. Keys the
// command does not read are ignored; arguments that are not an object count as every key absent.

#include "config/command_table.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::command_args {

using Json = nlohmann::json;

// The arguments a command read, by key. Required arguments are always present; optional ones
// that were absent or null hold nothing. Values were checked against their kind when read, so
// the typed accessors below only convert.
class Arguments {
 public:
  Arguments() = default;
  Arguments(std::string command, std::map<std::string, std::optional<Json>, std::less<>> values)
      : command_(std::move(command)), values_(std::move(values)) {}

  const std::string& command() const { return command_; }

  // Whether the command read this key and it held a value (not absent, not null-as-none).
  bool has(std::string_view key) const;
  // The read value (a JSON value argument may be null). Throws std::logic_error for a key the
  // command does not read.
  const Json& value(std::string_view key) const;
  std::optional<Json> optional_value(std::string_view key) const;

  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optional_integer(std::string_view key) const;
  std::uint64_t count(std::string_view key) const;
  std::optional<std::uint64_t> optional_count(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;

 private:
  const std::optional<Json>& slot(std::string_view key) const;
  std::string command_;
  std::map<std::string, std::optional<Json>, std::less<>> values_;
};

// Reads one argument of `command` from `args` by its kind; nothing for an optional argument that
// is absent or null (a JSON value argument keeps null as its value). Failure on refusal.
std::optional<Json> read_argument(std::string_view command, const command_table::Argument& argument, const Json& args);

// Reads every argument of the command in table order; the first refusal throws its Failure.
Arguments read_arguments(const command_table::Command& command, const Json& args);

}  // namespace vexul::command_args
