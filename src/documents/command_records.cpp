/*
 * Turns parsed JSON, or stored settings text, into typed command records by forwarding to
 * json_read and json_args. The record type named in each template argument selects the field
 * table, which matters because four different records are called Command.
 */
#include "documents/command_records.h"

#include "support/json_args.h"

namespace vexul::command_records {

order_advance::Command order_advance_command_from_json_value(const Json& value) {
  return json_read::from_value<order_advance::Command>(value);
}
cash::Command cash_command_from_json_value(const Json& value) { return json_read::from_value<cash::Command>(value); }
finance::Command finance_command_from_json_value(const Json& value) {
  return json_read::from_value<finance::Command>(value);
}
card_fee::Command card_fee_command_from_json_value(const Json& value) {
  return json_read::from_value<card_fee::Command>(value);
}
std::vector<card_fee::Command> card_fee_commands_from_json_value(const Json& value) {
  return json_read::list_from_value<card_fee::Command>(value);
}
Request cloud_request_from_json_value(const Json& value) { return json_read::from_value<Request>(value); }
PrinterSettings printer_settings_from_json_value(const Json& value) {
  return json_read::from_value<PrinterSettings>(value);
}

// Text and parsed value go through the same strict table, so adding or renaming a field makes
// settings texts stored earlier unreadable.
PrinterSettings printer_settings_from_json_text(std::string_view text) {
  return json_read::from_json_text<PrinterSettings>(text);
}

std::string printer_settings_to_json_text(const PrinterSettings& settings) { return json_read::to_json_text(settings); }

// The command name is fixed here for the refusal text; another command reusing this reader would
// report its refusals under finance_commit.
finance::Command parse_finance_command_arg(const Json& args) {
  return json_args::required<finance::Command>(args, "finance_commit", "command");
}

cash::Command parse_cash_command_arg(const Json& args) {
  return json_args::required<cash::Command>(args, "cash_commit", "command");
}

}  // namespace vexul::command_records
