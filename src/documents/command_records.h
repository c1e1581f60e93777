#pragma once

// Argument records of commands outside the point of sale: the commit commands of order
// advances, cash, finance and card fees (four distinct records that all bear the name
// "Command" in messages), the cloud proxy's Request and the PrinterSettings. Readers settle
// shape and JSON types; the receiving command checks content.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_read.h"

namespace vexul::command_records {

using Json = nlohmann::json;

namespace order_advance {
struct Command {
  std::string operation;
  std::string order;
  std::string action;
  std::int64_t expected_revision = 0;
  Json document;  // any value, null kept

  bool operator==(const Command&) const = default;
};
constexpr auto json_record(std::type_identity<Command>) {
  using namespace json_read;
  return record<Command>("Command", field<&Command::operation>("operation"), field<&Command::order>("order"),
                         field<&Command::action>("action"), field<&Command::expected_revision>("expected_revision"),
                         field<&Command::document>("document"));
}
}  // namespace order_advance

namespace cash {
struct Command {
  std::string operation;
  std::string action;
  std::optional<std::string> session;
  std::int64_t expected_revision = 0;
  Json document;

  bool operator==(const Command&) const = default;
};
constexpr auto json_record(std::type_identity<Command>) {
  using namespace json_read;
  return record<Command>("Command", field<&Command::operation>("operation"), field<&Command::action>("action"),
                         field<&Command::session>("session", Presence::nullable),
                         field<&Command::expected_revision>("expected_revision"),
                         field<&Command::document>("document"));
}
}  // namespace cash

namespace finance {
// The array form is read in this declaration order, which is the record's own. Other tables of
// the command layer list `document` before `kind` and `id`; the record's own order holds, so an
// interface sending the array form keeps working whichever table it was written from.
struct Command {
  std::string operation;
  std::string action;
  std::string kind;
  std::string id;
  std::int64_t expected = 0;
  Json document;

  bool operator==(const Command&) const = default;
};
constexpr auto json_record(std::type_identity<Command>) {
  using namespace json_read;
  return record<Command>("Command", field<&Command::operation>("operation"), field<&Command::action>("action"),
                         field<&Command::kind>("kind"), field<&Command::id>("id"),
                         field<&Command::expected>("expected"), field<&Command::document>("document"));
}
}  // namespace finance

namespace card_fee {
struct Command {
  std::string operation;
  std::string sale;
  std::string method;
  std::int64_t gross_cents = 0;
  std::int64_t net_cents = 0;
  std::string received_on;
  std::string reference;
  bool received = false;
  bool deduction_confirmed = false;
  std::optional<std::string> provider;

  bool operator==(const Command&) const = default;
};
constexpr auto json_record(std::type_identity<Command>) {
  using namespace json_read;
  return record<Command>("Command", field<&Command::operation>("operation"), field<&Command::sale>("sale"),
                         field<&Command::method>("method"), field<&Command::gross_cents>("gross_cents"),
                         field<&Command::net_cents>("net_cents"), field<&Command::received_on>("received_on"),
                         field<&Command::reference>("reference"), field<&Command::received>("received"),
                         field<&Command::deduction_confirmed>("deduction_confirmed"),
                         field<&Command::provider>("provider", Presence::optional));
}
}  // namespace card_fee

struct Request {
  std::string base_url;
  std::string path;
  std::string method;
  std::optional<std::string> token;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;

  bool operator==(const Request&) const = default;
};
constexpr auto json_record(std::type_identity<Request>) {
  using namespace json_read;
  return record<Request>("Request", field<&Request::base_url>("base_url"), field<&Request::path>("path"),
                         field<&Request::method>("method"), field<&Request::token>("token", Presence::nullable),
                         field<&Request::headers>("headers", Presence::defaulted),
                         field<&Request::body>("body", Presence::nullable));
}

struct PrinterSettings {
  std::string printer_name;
  std::uint16_t width_mm = 0;
  bool direct = false;
  std::string transport;
  bool automatic_sale = false;
  bool automatic_order = false;
  bool automatic_quote = false;
  bool auto_cut = false;
  std::uint8_t final_feed_lines = 0;

  bool operator==(const PrinterSettings&) const = default;
};
// Every field required, and a key that names none of them is refused.
constexpr auto json_record(std::type_identity<PrinterSettings>) {
  using namespace json_read;
  using P = PrinterSettings;
  return record<P>("PrinterSettings", field<&P::printer_name>("printer_name"), field<&P::width_mm>("width_mm"),
                   field<&P::direct>("direct"), field<&P::transport>("transport"),
                   field<&P::automatic_sale>("automatic_sale"), field<&P::automatic_order>("automatic_order"),
                   field<&P::automatic_quote>("automatic_quote"), field<&P::auto_cut>("auto_cut"),
                   field<&P::final_feed_lines>("final_feed_lines"))
      .refuse_unknown_fields();
}

// Readers of one parsed value; throw json_messages::ReadError.
order_advance::Command order_advance_command_from_json_value(const Json& value);
cash::Command cash_command_from_json_value(const Json& value);
finance::Command finance_command_from_json_value(const Json& value);
card_fee::Command card_fee_command_from_json_value(const Json& value);
// `commands` of card_fees_commit_batch: a JSON array of any length, the first failing element
// failing the list (its message names no position).
std::vector<card_fee::Command> card_fee_commands_from_json_value(const Json& value);
Request cloud_request_from_json_value(const Json& value);
PrinterSettings printer_settings_from_json_value(const Json& value);

// The stored settings text of local_printer_settings, and its writer (declaration order).
PrinterSettings printer_settings_from_json_text(std::string_view text);
std::string printer_settings_to_json_text(const PrinterSettings& settings);

// Per-form names used by the command layer's argument readers.
inline cash::Command cash_command_from_json_map(const Json& v) {
  return json_read::record_from_object<cash::Command>(v);
}
inline cash::Command cash_command_from_json_array(const Json& v) {
  return json_read::record_from_array<cash::Command>(v);
}
inline finance::Command finance_command_from_json_map(const Json& v) {
  return json_read::record_from_object<finance::Command>(v);
}
inline finance::Command finance_command_from_json_array(const Json& v) {
  return json_read::record_from_array<finance::Command>(v);
}
inline card_fee::Command card_fee_command_from_json_map(const Json& v) {
  return json_read::record_from_object<card_fee::Command>(v);
}
inline card_fee::Command card_fee_command_from_json_array(const Json& v) {
  return json_read::record_from_array<card_fee::Command>(v);
}
inline Request cloud_request_from_json_map(const Json& v) { return json_read::record_from_object<Request>(v); }
inline Request cloud_request_from_json_array(const Json& v) { return json_read::record_from_array<Request>(v); }

// The `command` argument of finance_commit and of cash_commit; a refusal is the Failure
// "invalid args `command` for command `finance_commit`: {message}".
finance::Command parse_finance_command_arg(const Json& args);
cash::Command parse_cash_command_arg(const Json& args);

}  // namespace vexul::command_records
