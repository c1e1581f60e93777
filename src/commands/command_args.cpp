#include "commands/command_args.h"

#include "documents/command_records.h"
#include "documents/pdv_command.h"
#include "support/json_args.h"
#include "support/json_read.h"
#include "sync/cloud_proxy.h"

#include <stdexcept>

namespace vexul::command_args {

using command_table::Argument;
using command_table::ArgumentKind;
using command_table::Record;

namespace {

// Runs the record's own reader over the value; the record is read again, typed, by its body.
template <class T>
void check_as(const Json& value) {
  (void)json_read::from_value<T>(value);
}

void check_record(Record record, const Json& value) {
  switch (record) {
    case Record::pdv_command: return check_as<pdv_command::Command>(value);
    case Record::cash_command: return check_as<command_records::cash::Command>(value);
    case Record::finance_command: return check_as<command_records::finance::Command>(value);
    case Record::card_fee_command: return check_as<command_records::card_fee::Command>(value);
    case Record::cloud_request: return check_as<cloud_proxy::CloudRequest>(value);
    case Record::order_advance_command: return check_as<command_records::order_advance::Command>(value);
    case Record::sale_line_input: return check_as<pdv_command::SaleLineInput>(value);
    case Record::sale_payment_input: return check_as<pdv_command::SalePaymentInput>(value);
    case Record::printer_settings: return check_as<command_records::PrinterSettings>(value);
    case Record::none: break;
  }
  throw std::logic_error("argument record missing in the command table");
}

void check_record_list(Record record, const Json& value) {
  switch (record) {
    case Record::pdv_command: return check_as<std::vector<pdv_command::Command>>(value);
    case Record::cash_command: return check_as<std::vector<command_records::cash::Command>>(value);
    case Record::finance_command: return check_as<std::vector<command_records::finance::Command>>(value);
    case Record::card_fee_command: return check_as<std::vector<command_records::card_fee::Command>>(value);
    case Record::cloud_request: return check_as<std::vector<cloud_proxy::CloudRequest>>(value);
    case Record::order_advance_command: return check_as<std::vector<command_records::order_advance::Command>>(value);
    case Record::sale_line_input: return check_as<std::vector<pdv_command::SaleLineInput>>(value);
    case Record::sale_payment_input: return check_as<std::vector<pdv_command::SalePaymentInput>>(value);
    case Record::printer_settings: return check_as<std::vector<command_records::PrinterSettings>>(value);
    case Record::none: break;
  }
  throw std::logic_error("argument record missing in the command table");
}

// Checks the value against the plain kind (optional kinds read as their plain kind).
Json read_kind(ArgumentKind kind, Record record, const Json& value) {
  switch (kind) {
    case ArgumentKind::text:
    case ArgumentKind::optional_text: return json_read::from_value<std::string>(value);
    case ArgumentKind::integer:
    case ArgumentKind::optional_integer: return json_read::from_value<std::int64_t>(value);
    case ArgumentKind::non_negative_integer:
    case ArgumentKind::optional_non_negative_integer: return json_read::from_value<std::uint64_t>(value);
    case ArgumentKind::boolean:
    case ArgumentKind::optional_boolean: return json_read::from_value<bool>(value);
    case ArgumentKind::json_value:
    case ArgumentKind::optional_json_value: return json_read::from_value<Json>(value);
    case ArgumentKind::byte_array: return json_read::from_value<std::vector<std::uint8_t>>(value);
    case ArgumentKind::text_list: return json_read::from_value<std::vector<std::string>>(value);
    case ArgumentKind::record:
    case ArgumentKind::optional_record: check_record(record, value); return value;
    case ArgumentKind::record_list:
    case ArgumentKind::optional_record_list: check_record_list(record, value); return value;
  }
  throw std::logic_error("unknown argument kind");
}

}  // namespace

std::optional<Json> read_argument(std::string_view command, const Argument& argument, const Json& args) {
  const auto kind_rule = command_table::rule(argument.kind);
  const Json* value = json_args::find_argument(args, argument.key);
  if (value == nullptr) {
    if (kind_rule.absent == command_table::WhenAbsent::none) return std::nullopt;
    json_args::fail_argument(command, argument.key, json_messages::missing_required_key(command, argument.key));
  }
  if (value->is_null()) {
    if (kind_rule.null == command_table::WhenNull::none) return std::nullopt;
    if (kind_rule.null == command_table::WhenNull::value_null) return Json(nullptr);
  }
  try {
    return read_kind(argument.kind, argument.record, *value);
  } catch (const json_messages::ReadError& e) {
    json_args::fail_argument(command, argument.key, e.message());
  }
}

Arguments read_arguments(const command_table::Command& command, const Json& args) {
  std::map<std::string, std::optional<Json>, std::less<>> values;
  for (const auto& argument : command.arguments) {
    values.emplace(std::string(argument.key), read_argument(command.name, argument, args));
  }
  return Arguments(std::string(command.name), std::move(values));
}

const std::optional<Json>& Arguments::slot(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) {
    throw std::logic_error("command " + command_ + " reads no argument " + std::string(key));
  }
  return it->second;
}

bool Arguments::has(std::string_view key) const { return slot(key).has_value(); }

const Json& Arguments::value(std::string_view key) const {
  const auto& held = slot(key);
  if (!held) throw std::logic_error("argument " + std::string(key) + " of " + command_ + " holds no value");
  return *held;
}

std::optional<Json> Arguments::optional_value(std::string_view key) const { return slot(key); }

std::string Arguments::text(std::string_view key) const { return value(key).get<std::string>(); }
std::optional<std::string> Arguments::optional_text(std::string_view key) const {
  const auto& held = slot(key);
  if (!held) return std::nullopt;
  return held->get<std::string>();
}
std::int64_t Arguments::integer(std::string_view key) const { return value(key).get<std::int64_t>(); }
std::optional<std::int64_t> Arguments::optional_integer(std::string_view key) const {
  const auto& held = slot(key);
  if (!held) return std::nullopt;
  return held->get<std::int64_t>();
}
std::uint64_t Arguments::count(std::string_view key) const { return value(key).get<std::uint64_t>(); }
std::optional<std::uint64_t> Arguments::optional_count(std::string_view key) const {
  const auto& held = slot(key);
  if (!held) return std::nullopt;
  return held->get<std::uint64_t>();
}
bool Arguments::boolean(std::string_view key) const { return value(key).get<bool>(); }
std::optional<bool> Arguments::optional_boolean(std::string_view key) const {
  const auto& held = slot(key);
  if (!held) return std::nullopt;
  return held->get<bool>();
}
std::vector<std::string> Arguments::text_list(std::string_view key) const {
  return value(key).get<std::vector<std::string>>();
}
std::vector<std::uint8_t> Arguments::bytes(std::string_view key) const {
  return value(key).get<std::vector<std::uint8_t>>();
}

}  // namespace vexul::command_args
