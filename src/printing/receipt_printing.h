#pragma once

// Receipts on their way to this computer's printer: the printer list and the default printer, a
// raw byte stream spooled as one document, one driver page sized to the receipt, the dispatch
// between the two by the printer record, and the record of the one automatic receipt of a sale.
// Printing runs with no database gate held; every refusal is a Failure with the operator's text.

#include "documents/command_records.h"
#include "support/sqlite.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::receipt_printing {

using PrinterSettings = command_records::PrinterSettings;

inline constexpr std::size_t raw_stream_limit = 1048576;
inline constexpr std::string_view raw_document_name = "VEXUL - Comprovante nao fiscal";
inline constexpr std::string_view driver_document_name = "VEXUL — Comprovante não fiscal";

// The default printer's name. "Nenhuma impressora padrão configurada no Windows", "Impressora
// padrão indisponível".
std::string default_printer_name();

// Sorted by bytes, without repeats. "Não foi possível listar impressoras".
std::vector<std::string> list_installed_printers();

// One raw document to the printer named, or to the default printer when the name is empty; the
// name must be among the listed printers.
void print_receipt_raw(std::string_view printer_name, std::string_view data);

// Whether some line, trimmed, begins with "COMPROVANTE VENDA " (the sale receipt, laid out in
// aligned columns: a line the driver cannot hold is refused, never broken).
bool has_sale_heading(std::span<const std::string> lines);

// One page drawn through the printer's driver, sized to the receipt.
void print_receipt_gdi(const PrinterSettings& settings, std::span<const std::string> lines);

// Validates, adds the brand footer and prints by the record's transport.
void print_receipt_lines(const PrinterSettings& settings, std::span<const std::string> lines);

// The automatic receipt of a sale, one record per sale ever. True when this call made the claim;
// "Venda não confirmada neste terminal" when the sale is not a local sale of this store.
bool claim_receipt_print_job(sqlite::Connection& db, std::string_view store, std::string_view sale,
                             std::string_view printer_name);
// 'spooled' (no error) or 'failed' with the message, only while the record is 'claimed'.
void finish_receipt_print_job(sqlite::Connection& db, std::string_view store, std::string_view sale,
                              const std::optional<std::string>& error);

}  // namespace vexul::receipt_printing
