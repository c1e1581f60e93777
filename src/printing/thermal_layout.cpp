/*
 * Turns receipt text into printer input along two paths. For raw printing, build_escpos_stream
 * wraps the lines, reduces each character to one byte and puts printer commands around them. For a
 * Windows driver, thermal_page_length turns a line count into a paper length, in the unit and
 * range that apply_thermal_paper accepts for the DEVMODEW record. Nothing is kept between calls.
 */
#include "printing/thermal_layout.h"

#include "platform/printers.h"
#include "printing/receipt_chars.h"
#include "support/failure.h"

#include <algorithm>

namespace vexul::thermal_layout {

namespace chars = receipt_chars;

std::string blank_control_characters(std::string_view text) {
  std::u32string out = chars::decode(text);
  for (char32_t& c : out) {
    if (chars::is_control(c)) c = U' ';
  }
  return chars::encode(out);
}

std::size_t effective_width(std::size_t columns) { return std::clamp<std::size_t>(columns, 16, 64); }

namespace {

std::u32string trim_start(std::u32string_view s) {
  std::size_t begin = 0;
  while (begin < s.size() && chars::is_white_space(s[begin])) ++begin;
  return std::u32string(s.substr(begin));
}

bool ends_with_sign(const std::u32string& s) { return s.size() >= 2 && s[s.size() - 2] == U'R' && s.back() == U'$'; }

// Where the line is cut: the last white space at or before position W (not at 0), else W; then
// back before a trailing "R$" so that the sign goes with its amount.
std::size_t cut_position(const std::u32string& rest, std::size_t width) {
  std::size_t cut = width;
  // Reading rest[width] needs a text longer than the width, which the caller's loop ensures.
  // Starting there lets a word that exactly fills the line stay whole.
  for (std::size_t p = width; p > 0; --p) {
    if (chars::is_white_space(rest[p])) {
      cut = p;
      break;
    }
  }
  std::u32string head = chars::trim_end(std::u32string_view(rest).substr(0, cut));
  // At width 16, "TOTAL DO DIA R$ 12,00" first cuts at 15, leaving "TOTAL DO DIA R$"; dropping the
  // sign moves the cut to 12, and the next line starts with "R$ 12,00".
  if (ends_with_sign(head)) {
    // Repeated signs go together, blanks between them too.
    while (ends_with_sign(head)) head = chars::trim_end(std::u32string_view(head).substr(0, head.size() - 2));
    // A head of nothing but signs keeps the first cut: a cut of 0 would take nothing off and the
    // caller would loop forever.
    if (!head.empty()) cut = head.size();
  }
  return cut;
}

}  // namespace

std::vector<std::string> wrap_receipt_lines(std::span<const std::string> lines, std::size_t columns) {
  const std::size_t width = effective_width(columns);
  std::vector<std::string> out;
  for (const auto& text : lines) {
    std::size_t start = 0;
    while (true) {
      const std::size_t feed = text.find('\n', start);
      const std::string_view part =
          std::string_view(text).substr(start, feed == std::string::npos ? std::string::npos : feed - start);
      // Line feeds must be found before this step, which turns them into spaces. Decoding makes
      // the width count characters, not bytes.
      std::u32string rest = chars::trim_end(chars::decode(blank_control_characters(part)));
      while (rest.size() > width) {
        const std::size_t cut = cut_position(rest, width);
        out.push_back(chars::encode(chars::trim_end(std::u32string_view(rest).substr(0, cut))));
        rest = trim_start(std::u32string_view(rest).substr(cut));
      }
      out.push_back(chars::encode(rest));
      if (feed == std::string::npos) break;
      start = feed + 1;
    }
  }
  const auto first = std::find_if(out.begin(), out.end(), [](const std::string& l) { return !l.empty(); });
  out.erase(out.begin(), first);
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Accented letters in the ranges below fold to their ASCII base, so U+00C3 prints as A. Each
// result lies in 0x20 to 0x7E, so receipt text cannot form a printer command.
unsigned char escpos_byte(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<unsigned char>(c);
  if (c == 0x2013 || c == 0x2014) return '-';
  if (c >= 0xC0 && c <= 0xC4) return 'A';
  if (c == 0xC7) return 'C';
  if (c >= 0xC8 && c <= 0xCB) return 'E';
  if (c >= 0xCC && c <= 0xCF) return 'I';
  if (c >= 0xD2 && c <= 0xD6) return 'O';
  if (c >= 0xD9 && c <= 0xDC) return 'U';
  if (c >= 0xE0 && c <= 0xE4) return 'a';
  if (c == 0xE7) return 'c';
  if (c >= 0xE8 && c <= 0xEB) return 'e';
  if (c >= 0xEC && c <= 0xEF) return 'i';
  if (c >= 0xF2 && c <= 0xF6) return 'o';
  if (c >= 0xF9 && c <= 0xFC) return 'u';
  return '?';
}

std::string build_escpos_stream(std::span<const std::string> lines, std::size_t columns, std::uint8_t final_feed_lines,
                                bool auto_cut) {
  if (final_feed_lines >= 13) throw Failure("Avanço final inválido");
  const std::size_t width = effective_width(columns);
  // At 12 dots a column, 48 columns make 576 dots, sent low byte first as 0x40 0x02; the widest,
  // 64 columns, makes 768 and fits 16 bits.
  const auto dots = static_cast<std::uint16_t>(width * 12);
  // Reset, standard font, left alignment, a left margin of 24 dots, then the print width command,
  // which takes the two bytes pushed next. The list form keeps the zero bytes.
  std::string stream = {'\x1b', '@', '\x1b', '!', '\0', '\x1b', 'a', '\0', '\x1d', 'L', '\x18', '\0', '\x1d', 'W'};
  stream.push_back(static_cast<char>(dots & 0xFF));
  stream.push_back(static_cast<char>(dots >> 8));
  for (const auto& line : wrap_receipt_lines(lines, columns)) {
    const bool bold = chars::trim(line) == "VEXUL";
    if (bold) stream.append("\x1b\x45\x01", 3);
    for (char32_t c : chars::decode(line)) stream.push_back(static_cast<char>(escpos_byte(c)));
    // The explicit length keeps the closing zero byte, which turns bold off.
    if (bold) stream.append("\x1b\x45\x00", 3);
    stream.push_back('\n');
    if (stream.size() > escpos_stream_limit) throw Failure("Comprovante excede limite de impressão");
  }
  if (final_feed_lines > 0) {
    stream.append("\x1b\x64", 2);
    stream.push_back(static_cast<char>(final_feed_lines));
  }
  if (auto_cut) stream.append("\x1d\x56\x00", 3);
  return stream;
}

std::uint16_t thermal_page_length(std::uint64_t line_count, std::int32_t line_height, std::int32_t margin,
                                  std::int32_t dots_per_inch, std::uint8_t final_feed_lines) {
  // Signs are checked before the casts below, where a negative value would turn into a huge one.
  if (line_count < 1 || line_height < 1 || margin < 0 || dots_per_inch < 1 || final_feed_lines > 12) {
    throw Failure("Medidas do comprovante inválidas");
  }
  std::uint64_t lines = 0, height = 0, margins = 0, scaled = 0;
  const auto dpi = static_cast<std::uint64_t>(dots_per_inch);
  if (__builtin_add_overflow(line_count, std::uint64_t{final_feed_lines}, &lines) ||
      __builtin_mul_overflow(lines, static_cast<std::uint64_t>(line_height), &height) ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(margin), std::uint64_t{2}, &margins) ||
      __builtin_add_overflow(height, margins, &height) || __builtin_mul_overflow(height, std::uint64_t{254}, &scaled) ||
      __builtin_add_overflow(scaled, dpi - 1, &scaled)) {
    throw Failure("Comprovante excede limite");
  }
  // 40 lines and 4 of feed, 30 dots high with margin 20, make 1360 dots; at 203 dpi that is 345642
  // / 203 = 1702, or 170.2 mm, rounded up by the dpi - 1 added above.
  const std::uint64_t length = scaled / dpi;
  if (length > 32760) throw Failure("Comprovante longo demais para o driver. Utilize ESC/POS compatível ou A4");
  return static_cast<std::uint16_t>(std::max<std::uint64_t>(length, 100));
}

void apply_thermal_paper(std::span<std::uint8_t> record, std::uint16_t width_mm, std::uint16_t length) {
  namespace pr = printers::paper_record;
  if (record.size() < pr::fixed_size) throw Failure("Driver não forneceu DEVMODEW completo");
  const std::uint16_t size = pr::read_u16(record, pr::size_offset);
  const std::uint16_t extra = pr::read_u16(record, pr::driver_extra_offset);
  if (size < pr::fixed_size || std::size_t{size} + extra > record.size()) {
    throw Failure("Formato de configuração do driver inválido");
  }
  if ((width_mm != 58 && width_mm != 80) || length < 100 || length > 32760) {
    throw Failure("Dimensões térmicas fora do limite do driver");
  }
  // The mask tells the driver which members count: the form name bit is cleared so that it does
  // not compete with the explicit size, and unrelated bits stay as they were.
  std::uint32_t fields = pr::read_u32(record, pr::fields_offset);
  fields &= ~pr::dm_formname;
  fields |= pr::dm_orientation | pr::dm_papersize | pr::dm_paperlength | pr::dm_paperwidth;
  pr::write_u32(record, pr::fields_offset, fields);
  pr::write_u16(record, pr::orientation_offset, 1);
  // Zero names no standard paper, leaving the size to the length and width below.
  pr::write_u16(record, pr::paper_size_offset, 0);
  pr::write_u16(record, pr::paper_length_offset, length);
  pr::write_u16(record, pr::paper_width_offset, static_cast<std::uint16_t>(width_mm * 10));
}

}  // namespace vexul::thermal_layout
