/*
 * Turns a command's raw JSON arguments into typed values, guided by the command table.
 * read_arguments walks the table's list, read_argument settles absent and null values, and
 * read_kind with read_record picks the reader for the rest. The values end up in Arguments under
 * their keys, where std::monostate marks one that was not given. Bad input is reported through
 * json_args::fail_argument with the command and key, while a disagreement between the table and
 * the code throws std::logic_error.
 */
#include "commands/command_args.h"

#include "cloud/cloud_proxy.h"
#include "documents/command_records.h"
#include "documents/pdv_command.h"
#include "support/json_args.h"
#include "support/json_read.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vexul::command_args {

using command_table::Argument;
using command_table::ArgumentKind;
using command_table::Record;

namespace {

template <class T>
Value read_as(const Json& value) {
  return json_read::from_value<T>(value);
}

// Every record the table names, read by its own reader: one record, or a list of them.
template <template <class> class As>
Value read_record(Record record, const Json& value) {
  // `As` is One or ListOf, so a single switch serves both single records and lists. A new Record
  // value needs a case here and in record_field_names.
  switch (record) {
    case Record::pdv_command: return As<pdv_command::Command>::read(value);
    case Record::cash_command: return As<command_records::cash::Command>::read(value);
    case Record::finance_command: return As<command_records::finance::Command>::read(value);
    case Record::card_fee_command: return As<command_records::card_fee::Command>::read(value);
    case Record::cloud_request: return As<cloud_proxy::CloudRequest>::read(value);
    case Record::order_advance_command: return As<command_records::order_advance::Command>::read(value);
    case Record::sale_line_input: return As<pdv_command::SaleLineInput>::read(value);
    case Record::sale_payment_input: return As<pdv_command::SalePaymentInput>::read(value);
    case Record::printer_settings: return As<command_records::PrinterSettings>::read(value);
    // An argument of a record kind whose table row names no record reaches the throw below.
    case Record::none: break;
  }
  throw std::logic_error("argument record missing in the command table");
}

template <class T>
struct One {
  static Value read(const Json& value) { return json_read::from_value<T>(value); }
};

// The switch in read_record instantiates this for every record, including those whose vector Value
// cannot hold. The compile-time test lets these build and makes them throw if the table ever asks
// for such a list.
template <class T>
struct ListOf {
  static Value read(const Json& value) {
    if constexpr (std::is_constructible_v<Value, std::vector<T>>) {
      return json_read::from_value<std::vector<T>>(value);
    } else {
      throw std::logic_error("no list of this record is read as an argument");
    }
  }
};

// Reads the value by the plain kind (optional kinds read as their plain kind).
Value read_kind(ArgumentKind kind, Record record, const Json& value) {
  // Optional kinds can share the plain readers because read_argument has already dealt with an
  // absent value, and with null where the table gives it a meaning.
  switch (kind) {
    case ArgumentKind::text:
    case ArgumentKind::optional_text: return read_as<std::string>(value);
    case ArgumentKind::integer:
    case ArgumentKind::optional_integer: return read_as<std::int64_t>(value);
    case ArgumentKind::non_negative_integer:
    case ArgumentKind::optional_non_negative_integer: return read_as<std::uint64_t>(value);
    case ArgumentKind::boolean:
    case ArgumentKind::optional_boolean: return read_as<bool>(value);
    case ArgumentKind::json_value:
    case ArgumentKind::optional_json_value: return read_as<Json>(value);
    case ArgumentKind::byte_array: return read_as<std::vector<std::uint8_t>>(value);
    case ArgumentKind::text_list: return read_as<std::vector<std::string>>(value);
    case ArgumentKind::record:
    case ArgumentKind::optional_record: return read_record<One>(record, value);
    case ArgumentKind::record_list:
    case ArgumentKind::optional_record_list: return read_record<ListOf>(record, value);
  }
  throw std::logic_error("unknown argument kind");
}

// The type_identity tag lets argument-dependent lookup find the record's json_record without an
// object of T, so the names come from the record's own field list.
template <class T>
std::vector<std::string_view> field_names() {
  std::vector<std::string_view> names;
  for (const auto& field : json_record(std::type_identity<T>{}).fields) names.push_back(field.key);
  return names;
}

}  // namespace

// Absence is settled first, then null, then the type. An optional argument that is absent becomes
// std::monostate, and a required one is refused by name.
Value read_argument(std::string_view command, const Argument& argument, const Json& args) {
  const auto kind_rule = command_table::rule(argument.kind);
  const Json* value = json_args::find_argument(args, argument.key);
  if (value == nullptr) {
    if (kind_rule.absent == command_table::WhenAbsent::none) return std::monostate{};
    // fail_argument must not return, since the next test dereferences `value`.
    json_args::fail_argument(command, argument.key, json_messages::missing_required_key(command, argument.key));
  }
  if (value->is_null()) {
    if (kind_rule.null == command_table::WhenNull::none) return std::monostate{};
    // Kept as a JSON null, the argument counts as given: has() is true for it, but false for the
    // std::monostate of the line above. Under any other null rule the null goes on to the reader.
    if (kind_rule.null == command_table::WhenNull::value_null) return Json(nullptr);
  }
  try {
    return read_kind(argument.kind, argument.record, *value);
  } catch (const json_messages::ReadError& e) {
    // The reader knows only the value, so the command and key are added to its message here.
    json_args::fail_argument(command, argument.key, e.message());
  }
}

namespace {

// Arguments that are no object read as every key absent, refused as a required key is; a command
// with only optional keys (the remembered access's forget, say) would otherwise act on such a call.
void require_object(const command_table::Command& command, const Json& args) {
  // Null arguments go through and are judged key by key, and a command without arguments accepts
  // anything. An array sent to a command that has arguments is refused here.
  if (args.is_object() || args.is_null() || command.arguments.empty()) return;
  // The key named is the one the reading would have failed on first: the first required one.
  auto key = command.arguments.front().key;
  // With an optional `a` before a required `b`, the refusal names `b`; if both are optional it
  // names `a`, the starting choice.
  for (const auto& argument : command.arguments) {
    if (command_table::rule(argument.kind).absent != command_table::WhenAbsent::none) {
      key = argument.key;
      break;
    }
  }
  json_args::fail_argument(command.name, key, json_messages::missing_required_key(command.name, key));
}

}  // namespace

// Reads in table order, so the first bad argument is the one reported. `args` is left unchanged.
Arguments read_arguments(const command_table::Command& command, const Json& args) {
  require_object(command, args);
  std::map<std::string, Value, std::less<>> values;
  for (const auto& argument : command.arguments) {
    values.emplace(std::string(argument.key), read_argument(command.name, argument, args));
  }
  return Arguments(std::string(command.name), std::move(values));
}

// Chosen for arguments the caller gives up: large free JSON values are moved out instead of
// copied, and everything else takes the same path as in the overload above.
Arguments read_arguments(const command_table::Command& command, Json&& args) {
  require_object(command, args);
  std::map<std::string, Value, std::less<>> values;
  for (const auto& argument : command.arguments) {
    const bool free_json =
        argument.kind == ArgumentKind::json_value || argument.kind == ArgumentKind::optional_json_value;
    // Read as the copy would be, taking the value itself: a catalogue import's plan is some hundred
    // MiB as a value. Whatever the copy would refuse or read otherwise is read by it.
    auto* value = const_cast<Json*>(json_args::find_argument(args, argument.key));
    // The cast above may drop const because `args` is bound as non-const. A value that is missing,
    // null or nested too deep is not moved, so read_argument applies the usual rules and refusals
    // to it.
    if (free_json && value != nullptr && !value->is_null() && !json_read::nesting_reaches_budget(*value)) {
      // Leaves a JSON null in the caller's object, which must not be read for this key again.
      values.emplace(std::string(argument.key), std::exchange(*value, Json()));
      continue;
    }
    values.emplace(std::string(argument.key), read_argument(command.name, argument, args));
  }
  return Arguments(std::string(command.name), std::move(values));
}

// Lists the keys a record declares. Record::none gives an empty list here, where read_record would
// throw.
std::vector<std::string_view> record_field_names(Record record) {
  switch (record) {
    case Record::pdv_command: return field_names<pdv_command::Command>();
    case Record::cash_command: return field_names<command_records::cash::Command>();
    case Record::finance_command: return field_names<command_records::finance::Command>();
    case Record::card_fee_command: return field_names<command_records::card_fee::Command>();
    case Record::cloud_request: return field_names<cloud_proxy::CloudRequest>();
    case Record::order_advance_command: return field_names<command_records::order_advance::Command>();
    case Record::sale_line_input: return field_names<pdv_command::SaleLineInput>();
    case Record::sale_payment_input: return field_names<pdv_command::SalePaymentInput>();
    case Record::printer_settings: return field_names<command_records::PrinterSettings>();
    case Record::none: break;
  }
  return {};
}

// An optional argument that was not sent still has a slot, so a miss means that the command's
// table row does not list the key.
const Value& Arguments::slot(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    throw std::logic_error("command " + command_ + " reads no argument " + std::string(key));
  }
  return it->second;
}

void Arguments::wrong_type(std::string_view key) const {
  throw std::logic_error("argument " + std::string(key) + " of " + command_ + " asked for as another type");
}

// Moves the JSON value out and leaves null in the slot, so a second call returns null while has()
// stays true. An absent optional holds std::monostate, not JSON, and ends in wrong_type; ask has()
// first.
Json Arguments::take_value(std::string_view key) {
  Json* held = std::get_if<Json>(&const_cast<Value&>(slot(key)));
  if (held == nullptr) wrong_type(key);
  return std::exchange(*held, nullptr);
}

// Tells an absent argument from a given one; a key the command does not list throws instead of
// giving false.
bool Arguments::has(std::string_view key) const { return !std::holds_alternative<std::monostate>(slot(key)); }

}  // namespace vexul::command_args
