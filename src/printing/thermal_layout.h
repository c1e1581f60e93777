#pragma once

// Receipt lines for a fixed-pitch thermal roll: the control-character clean-up, the word wrap to a
// number of columns (the "R$" sign never left apart from its amount), the ESC/POS byte stream, and
// the page size a printer driver is given for one receipt page.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::thermal_layout {

inline constexpr std::size_t escpos_stream_limit = 1048576;

// Every character from U+0000 to U+001F and from U+007F to U+009F becomes a space; the count of
// characters does not change. Every outside text reaches a printer stream through this.
std::string blank_control_characters(std::string_view text);
inline std::string replace_control_characters(std::string_view text) { return blank_control_characters(text); }

// The column count clamped to 16..64.
std::size_t effective_width(std::size_t columns);

// Split at line feeds, cleaned, broken at white space to the clamped width; empty lines dropped at
// both ends. Never fails.
std::vector<std::string> wrap_receipt_lines(std::span<const std::string> lines, std::size_t columns);

// The ESC/POS stream of the lines (wrapped here). Refusals: "Avanço final inválido" (feed of 13
// or more), "Comprovante excede limite de impressão" (more than 1 MiB after a line).
std::string build_escpos_stream(std::span<const std::string> lines, std::size_t columns, std::uint8_t final_feed_lines,
                                bool auto_cut);

// The one output byte of a character in the stream.
unsigned char escpos_byte(char32_t c);

// Page length in tenths of a millimetre for a driver page of `line_count` lines. Refusals:
// "Medidas do comprovante inválidas", "Comprovante excede limite", "Comprovante longo demais para o
// driver. Utilize ESC/POS compatível ou A4".
std::uint16_t thermal_page_length(std::uint64_t line_count, std::int32_t line_height, std::int32_t margin,
                                  std::int32_t dots_per_inch, std::uint8_t final_feed_lines);

// Writes a custom roll page (portrait, no form, the width and length) into the driver's paper
// record. Refusals: "Driver não forneceu DEVMODEW completo", "Formato de configuração do driver
// inválido", "Dimensões térmicas fora do limite do driver"; the record is untouched then.
void apply_thermal_paper(std::span<std::uint8_t> record, std::uint16_t width_mm, std::uint16_t length);

}  // namespace vexul::thermal_layout
