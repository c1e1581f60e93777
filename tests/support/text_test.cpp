/*
 * Checks the text helpers against literal expected strings: hashing to hex, appending hex digits,
 * folding text for search and turning groups of address parts into lines. The larger cases are
 * tables of input and expected output walked by one loop. Helpers that append are also given a
 * string that already has content, so one that overwrote its output would fail.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vexul::text {
namespace {

TEST(Sha256HexText, PublishedVectors) {
  EXPECT_EQ(sha256_hex_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PushLowerHex, AppendsTwoDigitsPerByteWithLeadingZero) {
  std::string out = "x";
  // The bytes cover both halves of a digit pair: 0x0F would shrink to "f" without padding, and
  // 0xA0 must keep its trailing zero.
  const std::vector<std::uint8_t> bytes{0x00, 0x0F, 0xA0, 0xFF};
  push_lower_hex(out, bytes);
  EXPECT_EQ(out, "x000fa0ff");
  push_lower_hex(out, std::string_view());
  EXPECT_EQ(out, "x000fa0ff");
}

TEST(FoldSearchText, Table) {
  struct Case {
    const char* input;
    const char* folded;
  };
  const Case cases[] = {
      {"São João", "sao joao"},
      {"PÃO", "pao"},
      {"Açaí", "acai"},
      {"ACAI", "acai"},
      {"Æble", "æble"},
      {"Ø", "ø"},
      {"x÷y", "x÷y"},
      {"E\xCC\x81", "e"},  // E + combining acute
      {"\xC4\xB0", "i"},   // U+0130: i + U+0307, the mark dropped
      {"ðñ", "ðn"},
      {"ÀÁÂÃÄÅÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜ", "aaaaaaceeeeiiiinooooouuuu"},
      {"ő ł", "ő ł"},  // outside the table: only lower-cased
      {"ÿ", "ÿ"},      // U+00FF is past the table
      {"", ""},
      {"Caixa 10 - R$", "caixa 10 - r$"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold_search_text(c.input), c.folded) << c.input;
  }
}

TEST(FoldSearchText, AppendsToExistingOutput) {
  std::string out = "pre:";
  fold_search_text("Ém", out);
  EXPECT_EQ(out, "pre:em");
}

TEST(PushFoldedSearchChar, KeptPositionsAndMarks) {
  std::string out;
  // These code points sit among the accented Latin-1 letters but have no plain base letter, so
  // they must come through unchanged.
  for (char32_t c : {U'\u00E6', U'\u00F0', U'\u00F7', U'\u00F8'}) push_folded_search_char(out, c);
  EXPECT_EQ(out, "æð÷ø");
  out.clear();
  // U+0300 and U+036F are the two ends of the combining diacritical marks block, so an off-by-one
  // at either bound shows here.
  push_folded_search_char(out, U'\u0300');
  push_folded_search_char(out, U'\u036F');
  EXPECT_EQ(out, "");
}

TEST(JoinAddressParts, Table) {
  struct Case {
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{{"Rua A", "", "10"}, {"", ""}, {"Centro"}}, {"Rua A, 10", "Centro"}},
      {{{" "}}, {" "}},
      {{}, {}},
      {{{"", ""}, {}}, {}},
      {{{"", "Bairro"}}, {"Bairro"}},
  };
  // Empty parts are skipped, and a group left with nothing gives no line, but a single space
  // counts as content.
  for (const auto& c : cases) EXPECT_EQ(join_address_parts(c.groups), c.lines);
}

TEST(AddressLines, YieldsNoneOnceExhausted) {
  const std::vector<std::vector<std::string>> groups{{"", ""}};
  AddressLines lines(groups);
  EXPECT_FALSE(lines.next().has_value());
  EXPECT_FALSE(lines.next().has_value());
}

}  // namespace
}  // namespace vexul::text
