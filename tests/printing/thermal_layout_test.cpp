// The word wrap, the ESC/POS stream byte for byte and the driver page size of a thermal receipt.

#include "printing/thermal_layout.h"

#include "platform/printers.h"
#include "support/failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexul::thermal_layout_test {
namespace {

using namespace thermal_layout;
using Lines = std::vector<std::string>;

// Returns the message of the Failure the action throws, or an empty text when it returns normally,
// so matching a message also proves that the call failed. An exception of another type passes
// through and fails the test.
std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

TEST(ThermalLayout, ControlCharactersBecomeSpacesAndKeepTheCount) {
  EXPECT_EQ(blank_control_characters("a\tb\r\nc\x1b@d"), "a b  c @d");
  // U+0085 and U+009F take two bytes each in UTF-8 yet become one space, so the count that is kept
  // is of characters, not bytes.
  EXPECT_EQ(blank_control_characters("x\u0085y\u009fz\u007f"), "x y z ");
  EXPECT_EQ(blank_control_characters("Ação ç"), "Ação ç");
}

TEST(ThermalLayout, WrapCases) {
  // In the first case the last space within 16 columns stands right after "R$", at index 14.
  // Cutting there would part the sign from its amount, so the cut moves back before the sign and
  // leaves "Total pago:". In the case of parts and blank ends, "abc\n" splits into "abc" and a
  // blank line; the blank line at the start goes, and the ones in between stay.
  const struct {
    const char* name;
    Lines in;
    std::size_t columns;
    Lines out;
  } cases[] = {
      {"money sign goes with its amount", {"Total pago: R$ 1.234,56"}, 16, {"Total pago:", "R$ 1.234,56"}},
      {"seventeen letters and a word", {"abcdefghijklmnopq rst"}, 16, {"abcdefghijklmnop", "q rst"}},
      {"seventeen letters alone", {"abcdefghijklmnopq"}, 16, {"abcdefghijklmnop", "q"}},
      {"space at position W cuts there", {"abcdefghijklmnop more"}, 16, {"abcdefghijklmnop", "more"}},
      {"indentation of a fitting line stays", {"   abc"}, 16, {"   abc"}},
      {"blank line in the middle empties", {"a", "     ", "b"}, 16, {"a", "", "b"}},
      {"carriage return dropped", {"abc\r"}, 16, {"abc"}},
      {"parts and blank ends", {"", "abc\n", "", "def   "}, 16, {"abc", "", "", "def"}},
      {"column count 10 wraps at 16", {"aaaaaaaaaaaaaaaaaaaa"}, 10, {"aaaaaaaaaaaaaaaa", "aaaa"}},
      {"repeated signs go together", {"Valor pago R$ R$ 10,00"}, 16, {"Valor pago", "R$ R$ 10,00"}},
      {"a sign alone at the start keeps the cut", {"R$ 12345678901234567"}, 16, {"R$", "1234567890123456", "7"}},
      {"characters, not bytes", {"çççççççççççççççç ã"}, 16, {"çççççççççççççççç", "ã"}},
      {"tab is a space", {"a\tb"}, 16, {"a b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_receipt_lines(c.in, c.columns), c.out) << c.name;
}

TEST(ThermalLayout, WrappedLinesNeverPassTheWidth) {
  const Lines in = {"Produto de nome comprido demais para a bobina estreita de cinquenta e oito R$ 10,00 x"};
  // The text is plain ASCII, so size() in bytes equals columns here; accented text would need a
  // character count instead.
  for (const auto& line : wrap_receipt_lines(in, 28)) {
    EXPECT_LE(line.size(), 28u) << line;
    EXPECT_NE(line.back(), ' ');
    EXPECT_FALSE(line.size() >= 2 && line.substr(line.size() - 2) == "R$") << line;
  }
}

// The 16 bytes that open a stream: initialise, plain print mode, left alignment, a left margin of
// 24 dots and the print width in dots, low byte first (336 is 0x0150, sent as 0x50 0x01). The list
// of characters is needed because a string literal would end at its first zero byte.
std::string setup(std::uint16_t dots) {
  std::string s = {'\x1b', '@', '\x1b', '!', '\0', '\x1b', 'a', '\0', '\x1d', 'L', '\x18', '\0', '\x1d', 'W'};
  s.push_back(static_cast<char>(dots & 0xFF));
  s.push_back(static_cast<char>(dots >> 8));
  return s;
}

TEST(ThermalLayout, StreamBytes) {
  // A column is 12 dots wide: 28 columns give 336. The count is held between 16 and 64 first, so
  // 10 gives 192 and 100 gives 768.
  EXPECT_EQ(build_escpos_stream({}, 28, 0, false), setup(336));
  EXPECT_EQ(build_escpos_stream({}, 42, 3, true), setup(504) + "\x1b\x64\x03" + std::string("\x1d\x56\x00", 3));
  EXPECT_EQ(build_escpos_stream({}, 10, 0, false), setup(192));
  EXPECT_EQ(build_escpos_stream({}, 100, 0, false), setup(768));

  // Of the three spellings, the upper-case word standing alone is put in bold, with its
  // indentation kept and its trailing blanks dropped. Bold ends before the line feed. Letters
  // without a substitute, such as "Ñ", print as "?".
  const Lines lines = {"Ação", "   VEXUL  ", "VEXUL.", "Vexul", "Ñandu", "a–b€"};
  const std::string expected = setup(336) + "Acao\n" + std::string("\x1b\x45\x01", 3) + "   VEXUL" +
                               std::string("\x1b\x45\x00", 3) + "\nVEXUL.\nVexul\n?andu\na-b?\n" + "\x1b\x64\x0c" +
                               std::string("\x1d\x56\x00", 3);
  EXPECT_EQ(build_escpos_stream(lines, 28, 12, true), expected);
  EXPECT_EQ(build_escpos_stream(Lines{"x"}, 28, 0, true), setup(336) + "x\n" + std::string("\x1d\x56\x00", 3));
  EXPECT_EQ(failure_text([] { build_escpos_stream(Lines{"x"}, 28, 13, false); }), "Avanço final inválido");
}

TEST(ThermalLayout, StreamCharacterTable) {
  // The rows sit on the edges of the ranges: 0xC4 still gives "A" while 0xC5 gives "?". The
  // no-break space 0xA0 also becomes "?", not a space.
  const struct {
    char32_t c;
    char byte;
  } table[] = {{U' ', ' '},   {U'~', '~'},   {0x2013, '-'}, {0x2014, '-'}, {0xC0, 'A'}, {0xC4, 'A'}, {0xC5, '?'},
               {0xC7, 'C'},   {0xC8, 'E'},   {0xCB, 'E'},   {0xCC, 'I'},   {0xCF, 'I'}, {0xD1, '?'}, {0xD2, 'O'},
               {0xD6, 'O'},   {0xD7, '?'},   {0xD8, '?'},   {0xD9, 'U'},   {0xDC, 'U'}, {0xDD, '?'}, {0xDF, '?'},
               {0xE0, 'a'},   {0xE4, 'a'},   {0xE7, 'c'},   {0xE8, 'e'},   {0xEB, 'e'}, {0xEC, 'i'}, {0xEF, 'i'},
               {0xF2, 'o'},   {0xF6, 'o'},   {0xF7, '?'},   {0xF9, 'u'},   {0xFC, 'u'}, {0xFF, '?'}, {0xA0, '?'},
               {0x20AC, '?'}, {0x1F600, '?'}};
  for (const auto& row : table) EXPECT_EQ(escpos_byte(row.c), static_cast<unsigned char>(row.byte)) << int(row.c);
}

TEST(ThermalLayout, NoControlByteOfDataReachesTheStream) {
  // ESC and GS inside a product name print as spaces: the data cannot command the printer.
  const std::string stream = build_escpos_stream(Lines{"ab\x1b@c\x1dVd"}, 28, 0, false);
  // The first 16 bytes are skipped because the setup has ESC and GS bytes of its own.
  EXPECT_EQ(stream.substr(16), "ab @c Vd\n");
}

TEST(ThermalLayout, StreamLimitCountsEveryLine) {
  // This makes 36158 lines of 28 characters. With a line feed each they take 1048582 bytes, just
  // over 1048576; without the line feeds they would take 1012424 and fit.
  Lines lines(1048576 / 29 + 1, std::string(28, 'x'));
  EXPECT_EQ(failure_text([&] { build_escpos_stream(lines, 28, 0, false); }), "Comprovante excede limite de impressão");
  Lines fits(1000, std::string(28, 'x'));
  EXPECT_EQ(build_escpos_stream(fits, 28, 0, false).size(), 16u + 1000u * 29u);
}

TEST(ThermalLayout, PageLength) {
  // The result is in tenths of a millimetre, rounded up: (10 + 3) * 75 + 2 * 24 = 1023 dots, and
  // 1023 * 254 / 203 is just over 1280, hence 1281.
  EXPECT_EQ(thermal_page_length(10, 75, 24, 203, 3), 1281);
  EXPECT_EQ(thermal_page_length(40, 42, 23, 203, 3), 2318);
  EXPECT_LE(thermal_page_length(345, 75, 24, 203, 3), 32760);
  EXPECT_EQ(failure_text([] { thermal_page_length(346, 75, 24, 203, 3); }),
            "Comprovante longo demais para o driver. Utilize ESC/POS compatível ou A4");
  // Ten dots come to 13 tenths of a millimetre, which is raised to the minimum of 100.
  EXPECT_EQ(thermal_page_length(1, 10, 0, 203, 0), 100);
  for (const auto& bad : std::vector<std::function<void()>>{
           [] { thermal_page_length(0, 75, 24, 203, 3); }, [] { thermal_page_length(1, 75, -1, 203, 3); },
           [] { thermal_page_length(1, 75, 24, 0, 3); }, [] { thermal_page_length(1, 75, 24, 203, 13); },
           [] { thermal_page_length(1, 0, 24, 203, 3); }}) {
    EXPECT_EQ(failure_text(bad), "Medidas do comprovante inválidas");
  }
  // Adding the three feed lines to this count would wrap around to a tiny number, so it has to be
  // refused before the sum.
  EXPECT_EQ(failure_text([] { thermal_page_length(UINT64_MAX, 75, 24, 203, 3); }), "Comprovante excede limite");
}

TEST(ThermalLayout, PaperRecord) {
  namespace pr = printers::paper_record;
  std::vector<std::uint8_t> record(220, 0);
  pr::write_u16(record, pr::size_offset, 220);
  // The form name bit must go, or the driver could take a named form over the measures. The copies
  // bit is the caller's and stays, next to the four bits for orientation, paper size, length and
  // width.
  pr::write_u32(record, pr::fields_offset, pr::dm_formname | pr::dm_copies);
  pr::write_u16(record, pr::paper_size_offset, 9);
  apply_thermal_paper(record, 58, 32760);
  EXPECT_EQ(pr::read_u32(record, pr::fields_offset), pr::dm_copies | 0xF);
  EXPECT_EQ(pr::read_u16(record, pr::orientation_offset), 1);
  EXPECT_EQ(pr::read_u16(record, pr::paper_size_offset), 0);
  EXPECT_EQ(pr::read_u16(record, pr::paper_length_offset), 32760);
  EXPECT_EQ(pr::read_u16(record, pr::paper_width_offset), 580);

  std::vector<std::uint8_t> short_record(83, 0);
  EXPECT_EQ(failure_text([&] { apply_thermal_paper(short_record, 58, 1000); }),
            "Driver não forneceu DEVMODEW completo");
  // The record claims 220 + 100 = 320 bytes but the buffer holds 300.
  std::vector<std::uint8_t> overlong(300, 0);
  pr::write_u16(overlong, pr::size_offset, 220);
  pr::write_u16(overlong, pr::driver_extra_offset, 100);
  EXPECT_EQ(failure_text([&] { apply_thermal_paper(overlong, 58, 1000); }),
            "Formato de configuração do driver inválido");
  pr::write_u16(overlong, pr::size_offset, 83);
  pr::write_u16(overlong, pr::driver_extra_offset, 0);
  EXPECT_EQ(failure_text([&] { apply_thermal_paper(overlong, 58, 1000); }),
            "Formato de configuração do driver inválido");
  // A refused call must leave the record as it was, with no field half written.
  const auto before = record;
  EXPECT_EQ(failure_text([&] { apply_thermal_paper(record, 76, 1000); }),
            "Dimensões térmicas fora do limite do driver");
  EXPECT_EQ(failure_text([&] { apply_thermal_paper(record, 80, 99); }), "Dimensões térmicas fora do limite do driver");
  EXPECT_EQ(record, before);
}

}  // namespace
}  // namespace vexul::thermal_layout_test
