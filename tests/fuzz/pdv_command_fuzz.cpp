// The argument records of the point of sale (pdv_commit's command with its refund, the lines and
// payments of create_offline_sale): a record either entry reads is the same through the other and
// reads back the same once written.

#include "documents/pdv_command.h"
#include "record_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pdv = vexul::pdv_command;
  using vexul::fuzz::check_round_trip;
  using vexul::fuzz::RecordEntries;
  const std::string_view text = vexul::fuzz::as_text(data, size);
  check_round_trip<pdv::Command>(text, RecordEntries<pdv::Command>{.from_value = &pdv::pdv_command_from_json_value});
  check_round_trip<pdv::SaleRefund>(text,
                                    RecordEntries<pdv::SaleRefund>{.from_value = &pdv::sale_refund_from_json_value});
  check_round_trip<pdv::SaleLineInput>(
      text, RecordEntries<pdv::SaleLineInput>{.from_value = &pdv::sale_line_input_from_json_value});
  check_round_trip<pdv::SalePaymentInput>(
      text, RecordEntries<pdv::SalePaymentInput>{.from_value = &pdv::sale_payment_input_from_json_value});
  return 0;
}
