/*
 * Binds the generic JSON readers to the point-of-sale records. The value readers report a refusal
 * as ReadError, while the argument readers look up one key of the command's arguments and report
 * it as Failure.
 */
#include "documents/pdv_command.h"

#include "support/json_args.h"

namespace vexul::pdv_command {

// Positions follow the record's field order, `operation` 0 to `refund` 8, so inserting a field
// shifts those after it.
std::size_t pdv_command_field_from_name(std::string_view key) { return json_read::spec_of<Command>.index_of(key); }

Command pdv_command_from_json_value(const Json& value) { return json_read::from_value<Command>(value); }
SaleRefund sale_refund_from_json_value(const Json& value) { return json_read::from_value<SaleRefund>(value); }
Json sale_refund_to_json(const SaleRefund& refund) { return json_read::to_json_value(refund); }

SaleLineInput sale_line_input_from_json_value(const Json& value) { return json_read::from_value<SaleLineInput>(value); }
SalePaymentInput sale_payment_input_from_json_value(const Json& value) {
  return json_read::from_value<SalePaymentInput>(value);
}

// The command name and key given here also appear in the refusal message.
Command pdv_commit_command_argument(const Json& args) {
  return json_args::required<Command>(args, "pdv_commit", "command");
}

std::vector<SaleLineInput> offline_sale_lines_argument(const Json& args) {
  return json_args::required<std::vector<SaleLineInput>>(args, "create_offline_sale", "lines");
}

std::optional<std::vector<SalePaymentInput>> offline_sale_payments_argument(const Json& args) {
  return json_args::optional<std::vector<SalePaymentInput>>(args, "create_offline_sale", "payments");
}

}  // namespace vexul::pdv_command
