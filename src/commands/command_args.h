#pragma once

// Reading one call's arguments by the command table: each key of the command, in table order,
// is looked up in the call's argument object and read by its kind (or its record's reader). The
// first key that fails ends the reading with the Failure "invalid args `{key}` for command
// `{command}`: {reason}", so a badly formed call never reaches its command function. Keys the
// command does not read are ignored; arguments that are not an object count as every key absent.
//
// Each argument is read once, into its typed value (a text, a number, the record it was checked
// against); the command function takes that value and never reads the JSON again.

#include "cloud/cloud_proxy.h"
#include "config/command_table.h"
#include "documents/command_records.h"
#include "documents/pdv_command.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexul::command_args {

using Json = nlohmann::json;

// One read argument. std::monostate: an optional argument that was absent or null.
using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, Json,
                           std::vector<std::string>, std::vector<std::uint8_t>, pdv_command::Command,
                           command_records::cash::Command, command_records::finance::Command,
                           command_records::card_fee::Command, command_records::order_advance::Command,
                           cloud_proxy::CloudRequest, pdv_command::SaleLineInput, pdv_command::SalePaymentInput,
                           command_records::PrinterSettings, std::vector<command_records::card_fee::Command>,
                           std::vector<pdv_command::SaleLineInput>, std::vector<pdv_command::SalePaymentInput>>;

// The arguments a command read, by key. Asking for a key the command does not read, or with
// another type than its kind, is a programming error (std::logic_error).
class Arguments {
 public:
  Arguments() = default;
  Arguments(std::string command, std::map<std::string, Value, std::less<>> values)
      : command_(std::move(command)), values_(std::move(values)) {}

  const std::string& command() const { return command_; }

  // Whether the argument held a value (not absent, not null-as-none).
  bool has(std::string_view key) const;

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  std::optional<std::string> optional_text(std::string_view key) const { return optional<std::string>(key); }
  std::int64_t integer(std::string_view key) const { return get<std::int64_t>(key); }
  std::optional<std::int64_t> optional_integer(std::string_view key) const { return optional<std::int64_t>(key); }
  std::uint64_t count(std::string_view key) const { return get<std::uint64_t>(key); }
  std::optional<std::uint64_t> optional_count(std::string_view key) const { return optional<std::uint64_t>(key); }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  std::optional<bool> optional_boolean(std::string_view key) const { return optional<bool>(key); }
  // A JSON value argument (null is a value); an optional one that was absent or null is none.
  const Json& value(std::string_view key) const { return get<Json>(key); }
  std::optional<Json> optional_value(std::string_view key) const { return optional<Json>(key); }
  // A JSON value argument handed over to the command, which may then let it go: the arguments
  // hold null for it afterwards.
  Json take_value(std::string_view key);
  const std::vector<std::string>& text_list(std::string_view key) const { return get<std::vector<std::string>>(key); }
  const std::vector<std::uint8_t>& bytes(std::string_view key) const { return get<std::vector<std::uint8_t>>(key); }

  // A record or list of records, as its reader made it.
  template <class T>
  const T& record(std::string_view key) const {
    return get<T>(key);
  }
  template <class T>
  std::optional<T> optional_record(std::string_view key) const {
    return optional<T>(key);
  }

 private:
  const Value& slot(std::string_view key) const;
  [[noreturn]] void wrong_type(std::string_view key) const;

  template <class T>
  const T& get(std::string_view key) const {
    const T* held = std::get_if<T>(&slot(key));
    if (held == nullptr) wrong_type(key);
    return *held;
  }
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Value& held = slot(key);
    if (std::holds_alternative<std::monostate>(held)) return std::nullopt;
    const T* value = std::get_if<T>(&held);
    if (value == nullptr) wrong_type(key);
    return *value;
  }

  std::string command_;
  std::map<std::string, Value, std::less<>> values_;
};

// Reads one argument of `command` from `args` by its kind. Failure on refusal.
Value read_argument(std::string_view command, const command_table::Argument& argument, const Json& args);

// Reads every argument of the command in table order; the first refusal throws its Failure.
Arguments read_arguments(const command_table::Command& command, const Json& args);
// The same, a JSON value argument moved out of `args` rather than copied.
Arguments read_arguments(const command_table::Command& command, Json&& args);

// The field names of a record in the order its reader takes the array form, straight from the
// record's reader.
std::vector<std::string_view> record_field_names(command_table::Record record);

}  // namespace vexul::command_args
