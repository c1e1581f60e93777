// The document and the command records of the other modules (order advances, cash, finance, card
// fees, the relay's request, the printer settings): a record either entry reads is the same
// through the other, and a write then a read gives the same record. The document and the printer
// settings go through their own text entries and writers, as the stored forms do.

#include "documents/command_records.h"
#include "documents/document.h"
#include "record_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace records = vexul::command_records;
  namespace document = vexul::document;
  using vexul::fuzz::check_round_trip;
  using vexul::fuzz::RecordEntries;
  const std::string_view text = vexul::fuzz::as_text(data, size);
  check_round_trip<document::Document>(text, RecordEntries<document::Document>{
                                                 .from_value = &document::document_from_json_value,
                                                 .from_text = &document::document_from_json_text,
                                                 .to_text = &document::document_to_json_text,
                                             });
  check_round_trip<records::order_advance::Command>(text,
                                                    RecordEntries<records::order_advance::Command>{
                                                        .from_value = &records::order_advance_command_from_json_value,
                                                    });
  check_round_trip<records::cash::Command>(
      text, RecordEntries<records::cash::Command>{.from_value = &records::cash_command_from_json_value});
  check_round_trip<records::finance::Command>(
      text, RecordEntries<records::finance::Command>{.from_value = &records::finance_command_from_json_value});
  check_round_trip<records::card_fee::Command>(
      text, RecordEntries<records::card_fee::Command>{.from_value = &records::card_fee_command_from_json_value});
  check_round_trip<records::Request>(
      text, RecordEntries<records::Request>{.from_value = &records::cloud_request_from_json_value});
  check_round_trip<records::PrinterSettings>(text, RecordEntries<records::PrinterSettings>{
                                                       .from_value = &records::printer_settings_from_json_value,
                                                       .from_text = &records::printer_settings_from_json_text,
                                                       .to_text = &records::printer_settings_to_json_text,
                                                   });
  return 0;
}
