// One receipt page through the printer's own driver: a custom page as wide as the roll and as
// long as the receipt, text in a fixed-pitch font measured by the driver itself. Every check that
// can fail before the document starts refuses with nothing in the queue; a sale receipt, laid out
// in aligned columns, is refused rather than broken when the driver cannot hold a line.

#include "platform/printers.h"
#include "printing/printer_settings.h"
#include "printing/receipt_chars.h"
#include "printing/receipt_frame.h"
#include "printing/receipt_printing.h"
#include "printing/receipt_text.h"
#include "printing/thermal_layout.h"
#include "support/failure.h"

#include <algorithm>
#include <vector>

namespace vexul::receipt_printing {

namespace {

using printers::Capability;
namespace chars = receipt_chars;

// The result is used as a divisor and to derive the font size, so a driver reporting 0 must not
// get through.
int at_least_72(int dpi) { return dpi < 73 ? 72 : dpi; }

// The started document is abandoned on every exit that did not end it; the context (with its
// font) is given back when the guard ends.
struct ReceiptPageGuard {
  std::unique_ptr<printers::DeviceContext> context;
  bool started = false;
  // The body runs before the members are destroyed, so the context still exists when the document
  // is abandoned.
  ~ReceiptPageGuard() {
    if (context && started) context->abort_document();
  }
};

}  // namespace

// Matches the heading at the start of a trimmed line, so centring spaces and text after it don't
// matter. The answer decides whether an overlong line may be split or must be refused.
bool has_sale_heading(std::span<const std::string> lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    const std::string trimmed = chars::trim(line);
    return trimmed.size() >= sale_heading.size() && trimmed.compare(0, sale_heading.size(), sale_heading) == 0;
  });
}

void print_receipt_gdi(const PrinterSettings& settings, std::span<const std::string> lines) {
  printer_settings::validate_printer_settings(settings);
  // An empty name means the system's default printer; either way the name must be among the
  // installed ones.
  const std::string target = settings.printer_name.empty() ? default_printer_name() : settings.printer_name;
  const auto listed = list_installed_printers();
  if (std::find(listed.begin(), listed.end(), target) == listed.end()) {
    throw Failure("Impressora configurada não encontrada: " + target);
  }
  const auto system = printers::print_system();

  std::vector<std::uint8_t> record;
  {
    auto printer = system->open_driver(target);
    if (!printer) throw Failure("Driver da impressora indisponível");
    const long size = printer->paper_record_size();
    if (size < 84 || size > 1048576) throw Failure("Driver não forneceu configuração de papel válida");
    // Rounds the size up to a multiple of 8 and zero-fills it: 220 bytes become 227 / 8 * 8 = 224.
    record.assign((static_cast<std::size_t>(size) + 7) / 8 * 8, 0);
    if (!printer->read_paper_record(record)) throw Failure("Não foi possível consultar o papel do driver");
  }
  // The length is provisional, in tenths of a millimetre: a context is needed to measure text, and
  // the real length is known only once the lines are split.
  thermal_layout::apply_thermal_paper(record, settings.width_mm, 1000);

  ReceiptPageGuard guard;
  guard.context = system->create_device_context(target, record);
  if (!guard.context) {
    throw Failure("Driver não aceitou o formato térmico. Confira o papel configurado ou use ESC/POS compatível");
  }
  auto& dc = *guard.context;
  const std::size_t columns = printer_settings::receipt_columns(settings);
  const int dpi_y = at_least_72(dc.capability(Capability::logpixelsy));
  const bool aligned_receipt = has_sale_heading(lines);
  const int horzres = dc.capability(Capability::horzres);
  const int dpi_x = at_least_72(dc.capability(Capability::logpixelsx));
  // Character width is the printable width less 6 mm, shared among the columns. At 203 dpi with
  // 576 dots and 48 columns: (576 - 47) / 48 = 11 dots, above the legibility floor of 203 * 12 /
  // 254 = 9.
  const int char_width = std::max(1, (horzres - dpi_x * 60 / 254) / static_cast<int>(columns));
  if (char_width < dpi_x * 12 / 254) {
    throw Failure("Área útil insuficiente para letras legíveis. Confira o formato do driver");
  }
  // Ten points in device dots, 28 at 203 dpi. It is passed negated, which in GDI asks for a
  // character height instead of a cell height.
  const int font_px = dpi_y * 10 / 72;
  if (!dc.select_font(-font_px, char_width, "Consolas")) throw Failure("Fonte de impressão indisponível");
  // The larger of 5 points and 3 mm: at 203 dpi, 14 and 23 dots give 23. On an 80 mm roll with 576
  // printable dots, usable is then min(639, 576) - 46 = 530, enough for 48 characters of 11 dots.
  const int margin = std::max(dpi_y * 10 / 144, dpi_x * 30 / 254);
  const int usable = std::min(dpi_x * settings.width_mm * 10 / 254, horzres) - 2 * margin;
  if (usable <= 0) throw Failure("Largura útil da impressora inválida");
  const int line_height = font_px * 3 / 2;

  std::vector<std::string> output;
  // Wrapping by column count comes first; the loop below then splits by measured width, since the
  // driver's font may come out wider than requested.
  for (const auto& wrapped : thermal_layout::wrap_receipt_lines(lines, columns)) {
    const auto decoded = chars::decode(wrapped);
    std::u32string current;
    for (char32_t c : decoded) {
      const char32_t shown = chars::is_control(c) ? U' ' : c;
      std::u32string attempt = current;
      attempt.push_back(shown);
      const auto width = dc.text_width(chars::encode(attempt));
      if (!width) throw Failure("Não foi possível medir o comprovante");
      if (*width > usable) {
        // A line within the column count that still measures too wide would lose its alignment if
        // split, so a sale receipt stops here.
        if (aligned_receipt && decoded.size() <= columns) {
          throw Failure(
              "O perfil do driver não comporta a linha alinhada; nada foi enviado. Confira largura útil e fonte "
              "da impressora");
        }
        // With nothing gathered yet, the character is kept even if it is too wide alone; this
        // avoids an empty piece and lets the loop advance.
        if (!current.empty()) {
          output.push_back(chars::encode(current));
          current.clear();
        }
      }
      current.push_back(shown);
    }
    output.push_back(chars::encode(current));
    if (output.size() > 10000) throw Failure("Comprovante excede limite do driver");
  }
  // Blank lines at both ends would only lengthen the paper, so they go before the length is
  // computed; inner ones stay as spacing.
  const auto first = std::find_if(output.begin(), output.end(), [](const std::string& l) { return !l.empty(); });
  output.erase(output.begin(), first);
  while (!output.empty() && output.back().empty()) output.pop_back();

  const std::uint16_t page_length =
      thermal_layout::thermal_page_length(output.size(), line_height, margin, dpi_y, settings.final_feed_lines);
  thermal_layout::apply_thermal_paper(record, settings.width_mm, page_length);
  if (!dc.reset(record)) throw Failure("Driver não aceitou o comprimento do comprovante");

  // The reset may have changed the printable width, so every line is measured again against the
  // new value.
  const int reset_horzres = dc.capability(Capability::horzres);
  for (const auto& line : output) {
    const auto width = dc.text_width(line);
    if (!width || *width + 2 * margin > reset_horzres) {
      throw Failure("O driver mudou a largura útil; nada foi enviado. Confira o formato da bobina");
    }
  }
  // Converts dots to tenths of a millimetre: 640 * 254 / 203 = 800, which matches an 80 mm roll.
  // The check below allows 3 mm of difference in width and up to 10 mm of extra length, but the
  // printable height must hold all lines and both margins.
  const long physical_width = static_cast<long>(dc.capability(Capability::physicalwidth)) * 254 / dpi_x;
  const long physical_height = static_cast<long>(dc.capability(Capability::physicalheight)) * 254 / dpi_y;
  const long printable_height = dc.capability(Capability::vertres);
  const long needed = static_cast<long>(output.size()) * line_height + 2L * margin;
  if (std::labs(physical_width - settings.width_mm * 10L) > 30 || physical_height > page_length + 100L ||
      printable_height < needed) {
    throw Failure(
        "O driver ignorou o papel térmico ou o comprimento necessário. Ajuste o formato no driver ou selecione "
        "ESC/POS compatível; nada foi enviado");
  }

  if (!dc.start_document(driver_document_name)) throw Failure("Fila de impressão recusou o comprovante");
  // Set only once the queue has accepted the document; from here on, any throw makes the guard
  // abort it.
  guard.started = true;
  if (!dc.start_page()) throw Failure("Não foi possível iniciar comprovante");
  for (std::size_t i = 0; i < output.size(); ++i) {
    // Blank lines need no output, as the position comes from the index and the gap remains.
    if (output[i].empty()) continue;
    const int y = margin + static_cast<int>(i) * line_height;
    if (!dc.text_out(margin, y, output[i])) {
      throw Failure("Envio do comprovante interrompido; confira a fila antes de reimprimir");
    }
    // Drawing the brand line again one dot to the right thickens its strokes.
    if (chars::trim(output[i]) == "VEXUL" && !dc.text_out(margin + 1, y, output[i])) {
      throw Failure("Impressão interrompida; confira a fila antes de reimprimir");
    }
  }
  if (!dc.end_page() || !dc.end_document()) throw Failure("Resultado da fila incerto; confira antes de reimprimir");
  // Cleared only after both the page and the document ended, so a failure in either still aborts.
  guard.started = false;
}

// The footer is added before the transport is chosen, so both routes print the same lines. Any
// transport other than "esc_pos" goes through the driver.
void print_receipt_lines(const PrinterSettings& settings, std::span<const std::string> lines) {
  printer_settings::validate_printer_settings(settings);
  const std::size_t columns = printer_settings::receipt_columns(settings);
  const auto footed = append_brand_footer(std::vector<std::string>(lines.begin(), lines.end()), columns);
  if (settings.transport == "esc_pos") {
    const std::string stream =
        thermal_layout::build_escpos_stream(footed, columns, settings.final_feed_lines, settings.auto_cut);
    print_receipt_raw(settings.printer_name, stream);
    return;
  }
  print_receipt_gdi(settings, footed);
}

}  // namespace vexul::receipt_printing
