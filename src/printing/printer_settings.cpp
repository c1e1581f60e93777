/*
 * Loads, checks and stores one printer record per establishment and installation, kept as JSON
 * text in local_printer_settings. A load returns the stored record if there is one; otherwise it
 * starts from the defaults, takes over an older printer name and paper width, and saves the result
 * so that later loads find a row. Loading and saving both create the table first and put the
 * record through the same checks.
 */
#include "printing/printer_settings.h"

#include "printing/receipt_chars.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_read.h"

#include <array>

namespace vexul::printer_settings {

namespace {

// Positions matter: printer_settings_field_index returns the index found here, so reordering the
// names changes its answers.
constexpr std::array<std::string_view, 9> field_names = {"printer_name",    "width_mm",       "direct",
                                                         "transport",       "automatic_sale", "automatic_order",
                                                         "automatic_quote", "auto_cut",       "final_feed_lines"};

// Checks JSON syntax only: a valid text such as 5 passes, so the callers test for an object
// themselves and otherwise keep the defaults.
nlohmann::json parse_any(const std::string& text, std::string_view message) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    throw Failure(std::string(message));
  }
}

}  // namespace

PrinterSettings default_printer_settings() {
  return PrinterSettings{.printer_name = "",
                         .width_mm = 80,
                         .direct = true,
                         .transport = "windows_driver",
                         .automatic_sale = true,
                         .automatic_order = false,
                         .automatic_quote = false,
                         .auto_cut = false,
                         .final_feed_lines = 3};
}

void validate_printer_settings(const PrinterSettings& settings) {
  // The limit counts code points, not bytes, so 256 accented letters of two bytes each still pass.
  // An empty name is accepted too; print_receipt_raw takes it to mean the default printer.
  const auto name = receipt_chars::decode(settings.printer_name);
  if (name.size() > 256) throw Failure("Nome de impressora inválido");
  for (char32_t c : name) {
    if (receipt_chars::is_control(c)) throw Failure("Nome de impressora inválido");
  }
  if (settings.width_mm != 58 && settings.width_mm != 80) throw Failure("Selecione bobina de 58 ou 80 mm");
  if (settings.transport != "esc_pos" && settings.transport != "windows_driver") {
    throw Failure("Transporte de impressão inválido");
  }
  if (settings.final_feed_lines > 12) throw Failure("Avanço final deve ficar entre 0 e 12 linhas");
  // A record that moves from esc_pos to windows_driver has to drop auto_cut as well, or it is
  // refused here.
  if (settings.auto_cut && settings.transport != "esc_pos") {
    throw Failure("Corte exige impressora ESC/POS compatível e habilitada");
  }
}

void create_printer_settings_table(sqlite::Connection& db) { db.exec(create_table_sql); }

std::optional<std::string> read_legacy_printing_document(sqlite::Connection& db, std::string_view store) {
  return sqlite::read_optional_row(db, query_printing_preference_document, store);
}

std::optional<std::string> read_legacy_a4_document(sqlite::Connection& db, std::string_view store,
                                                   std::string_view terminal) {
  return sqlite::read_optional_row(db, query_a4_settings_document, store, terminal);
}

PrinterSettings load_printer_settings(sqlite::Connection& db, std::string_view store) {
  create_printer_settings_table(db);
  const std::string terminal = catalog::read_installation_id(db);
  if (const auto stored = sqlite::read_optional_row(db, query_local_printer_settings_document, store, terminal)) {
    PrinterSettings settings;
    try {
      settings = parse_printer_settings(*stored);
    } catch (const std::exception&) {
      throw Failure("Configuração local da impressora inválida");
    }
    // Stands outside the try, so a record that parses but breaks a rule is refused with that
    // rule's own text instead of the general one.
    validate_printer_settings(settings);
    return settings;
  }
  PrinterSettings merged = default_printer_settings();
  if (const auto printing = read_legacy_printing_document(db, store)) {
    const auto value = parse_any(*printing, "Configuração anterior de impressão inválida");
    if (value.is_object()) {
      // A name of another JSON type is ignored and the default empty name stays.
      if (const auto name = value.find("printer_name"); name != value.end() && name->is_string()) {
        merged.printer_name = name->get<std::string>();
      }
    }
  }
  if (const auto a4 = read_legacy_a4_document(db, store, terminal)) {
    const auto value = parse_any(*a4, "Papel anterior inválido");
    if (value.is_object()) {
      // Only a whole number written without sign or fraction: 58.0, "58" and -58 leave 80.
      if (const auto width = value.find("paper_width_mm");
          width != value.end() && width->is_number_unsigned() &&
          (width->get<std::uint64_t>() == 58 || width->get<std::uint64_t>() == 80)) {
        merged.width_mm = static_cast<std::uint16_t>(width->get<std::uint64_t>());
      }
    }
  }
  validate_printer_settings(merged);
  // From here on the stored row wins: later changes in the two older places are no longer read for
  // this terminal.
  save_printer_settings(db, store, merged);
  return merged;
}

void save_printer_settings(sqlite::Connection& db, std::string_view store, const PrinterSettings& settings) {
  validate_printer_settings(settings);
  create_printer_settings_table(db);
  const std::string terminal = catalog::read_installation_id(db);
  std::string text;
  try {
    text = printer_settings::printer_settings_to_json_text(settings);
  } catch (const std::exception&) {
    throw Failure("Configuração de impressão inválida");
  }
  // The values go in by column order, and the conflict clause relies on the table's primary key,
  // so a second save for the same store and terminal replaces the document instead of adding a
  // row.
  db.prepare(
        "INSERT INTO local_printer_settings VALUES(?1,?2,?3) ON CONFLICT(establishment_id,terminal_id) DO UPDATE SET "
        "document=excluded.document")
      .bind_all(store, terminal, text)
      .run();
}

PrinterSettings parse_printer_settings(std::string_view text) {
  return command_records::printer_settings_from_json_text(text);
}

std::string printer_settings_to_json_text(const PrinterSettings& settings) {
  return command_records::printer_settings_to_json_text(settings);
}

nlohmann::json printer_settings_to_json_value(const PrinterSettings& settings) {
  return json_read::to_json_value(settings);
}

std::optional<std::size_t> printer_settings_field_index(std::string_view key) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == key) return i;
  }
  return std::nullopt;
}

}  // namespace vexul::printer_settings
