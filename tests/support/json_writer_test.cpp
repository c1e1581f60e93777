// The JSON writer against the library's own compact dump (invalid UTF-8 replaced): every text,
// well-formed or not, and a nested value written piece by piece come out byte for byte the same.

#include "support/json_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vexul::json_writer_test {
namespace {

using nlohmann::json;
using namespace json_writer;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

TEST(JsonWriter, EveryTextIsWrittenAsTheDumpWritesIt) {
  struct Case {
    std::string text;
    bool utf8;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain text", true},
      {"aspas \" barra \\ barra / fim", true},
      {"\b\f\n\r\t", true},
      {std::string("\x00\x01\x1f\x7f", 4), true},
      {"ção € 𝄞 \xF4\x8F\xBF\xBF", true},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},  // no such lead byte
      {"a\x80z", false},            // a lone continuation byte
      {"ok \xE2\x82 then \xFF ok", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_utf8(c.text), c.utf8) << c.text;
    std::string out;
    append_string(out, c.text);
    EXPECT_EQ(out, dumped(c.text)) << c.text;
  }
}

// Texts are scanned eight bytes at a time: each byte that needs care, at every place of a word
// and across two, in runs of plain ASCII and beside text that is not.
TEST(JsonWriter, EveryByteThatNeedsCareIsFoundWhereverItStands) {
  const struct {
    std::string mark;
    bool utf8;
  } marks[] = {{"\"", true},   {"\\", true},   {std::string(1, '\0'), true}, {"\x01", true},  {"\n", true},
               {"\x1f", true}, {"\x7f", true}, {"\xc3\xa9", true},           {"\xff", false}, {"\xc3", false}};
  for (const auto& [mark, utf8] : marks) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'a') + mark + std::string(17 - at, ' ');
      std::string out;
      append_string(out, text);
      EXPECT_EQ(out, dumped(json(text))) << at;
      EXPECT_EQ(is_utf8(text), utf8) << at;
    }
  }
}

// Whole numbers take a short way: at its edges (zero and its sign, fifteen digits and sixteen,
// either sign) and off it, each is still the dump's text.
TEST(JsonWriter, EveryNumberIsWrittenAsTheDumpWritesIt) {
  for (const double number : {0.0, -0.0, 1.0, -1.0, 2.5, -0.001, 1000.0, 999999999999999.0, -999999999999999.0, 1e15,
                              -1e15, 1e16, 123456789012345.0, 12345678901234.5, 9007199254740993.0, 1e300}) {
    std::string out;
    Writer(out).number(number);
    EXPECT_EQ(out, dumped(json(number))) << number;
  }
}

// Keys take a short way when they are plain ASCII; one that needs care is escaped as the dump does.
TEST(JsonWriter, EveryKeyIsWrittenAsTheDumpWritesIt) {
  const std::vector<std::string> names = {
      "",    "id", "plain_key_longer_than_a_word", "aspas \" e \\", "linha\nnova", "ção", std::string("\x01\x7f", 2),
      "\xff"};
  for (const auto& name : names) {
    std::string out;
    Writer writer(out);
    writer.begin_object();
    writer.key(name);
    writer.begin_array();
    writer.integer(1);
    writer.null();
    writer.end_array();
    writer.end_object();
    EXPECT_EQ(out, dumped(json{{name, {1, nullptr}}})) << name;
  }
}

TEST(JsonWriter, AValueWrittenPieceByPieceIsItsDump) {
  const json value = {{"a", json::array({1, -2, nullptr, "x", json::object()})},
                      {"b", {{"c", 1.5}, {"d", json::array()}}},
                      {"e", "\"ç\""},
                      {"f", 9223372036854775807LL},
                      {"g", -9223372036854775807LL - 1},
                      {"h", json::array({2.0, 0.001, 1.25, 1e21, 123456.789})}};
  std::string text;
  Writer out(text);
  out.begin_object();
  out.key("a");
  out.begin_array();
  out.integer(1);
  out.integer(-2);
  out.null();
  out.string("x");
  out.raw("{}");
  out.end_array();
  out.key("b");
  out.value(value["b"]);
  out.key("e");
  out.string("\"ç\"");
  out.key("f");
  out.integer(9223372036854775807LL);
  out.key("g");
  out.integer(-9223372036854775807LL - 1);
  out.key("h");
  out.begin_array();
  for (const double number : {2.0, 0.001, 1.25, 1e21, 123456.789}) out.number(number);
  out.end_array();
  out.end_object();
  EXPECT_EQ(text, dumped(value));
}

}  // namespace
}  // namespace vexul::json_writer_test
