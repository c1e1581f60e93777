#pragma once

// This computer's printer record of one establishment: its defaults, checks and JSON forms, the
// table local_printer_settings (made on every read and save), the read every print makes first
// (which builds the record on first use from two older places) and the save of the command.
// Database failures throw sqlite::Error; the other refusals are Failure with their texts.

#include "documents/command_records.h"
#include "support/single_row.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::printer_settings {

using PrinterSettings = command_records::PrinterSettings;

inline constexpr std::string_view create_table_sql =
    "CREATE TABLE IF NOT EXISTS local_printer_settings(establishment_id TEXT NOT NULL,terminal_id TEXT NOT "
    "NULL,document TEXT NOT NULL,PRIMARY KEY(establishment_id,terminal_id));";

// The row readers of the settings loader; no row is an absent value.
inline constexpr sqlite::RowQuery<1, sqlite::Text> query_printing_preference_document{
    "SELECT document FROM ux_preferences WHERE establishment_id=?1 AND pref_key='printing'"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> query_a4_settings_document{
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='a4' AND document_key=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> query_local_printer_settings_document{
    "SELECT document FROM local_printer_settings WHERE establishment_id=?1 AND terminal_id=?2"};

// Empty name, 80 mm, direct, "windows_driver", automatic sales only, no cut, 3 feed lines.
PrinterSettings default_printer_settings();

// In order: "Nome de impressora inválido", "Selecione bobina de 58 ou 80 mm", "Transporte de
// impressão inválido", "Avanço final deve ficar entre 0 e 12 linhas", "Corte exige impressora
// ESC/POS compatível e habilitada".
void validate_printer_settings(const PrinterSettings& settings);

void create_printer_settings_table(sqlite::Connection& db);

// The stored record, or on first use the defaults merged with the older printer name and paper
// width, validated and stored. "Configuração local da impressora inválida", "Configuração
// anterior de impressão inválida", "Papel anterior inválido" and the checks' texts.
PrinterSettings load_printer_settings(sqlite::Connection& db, std::string_view store);

// Validated, then stored over the previous record of this computer.
void save_printer_settings(sqlite::Connection& db, std::string_view store, const PrinterSettings& settings);

std::optional<std::string> read_legacy_printing_document(sqlite::Connection& db, std::string_view store);
std::optional<std::string> read_legacy_a4_document(sqlite::Connection& db, std::string_view store,
                                                   std::string_view terminal);

// The strict text reader (nine keys, each once, no other; or an array of nine in order).
PrinterSettings parse_printer_settings(std::string_view text);
// Compact, the nine keys in declaration order.
std::string printer_settings_to_json_text(const PrinterSettings& settings);
// The same keys as a JSON value (byte order when written).
nlohmann::json printer_settings_to_json_value(const PrinterSettings& settings);
// Position 0 to 8 of a key; none for any other key.
std::optional<std::size_t> printer_settings_field_index(std::string_view key);

// 28 columns for 58 mm paper, 42 for any other width.
inline std::size_t receipt_columns(const PrinterSettings& settings) { return settings.width_mm == 58 ? 28 : 42; }

}  // namespace vexul::printer_settings
