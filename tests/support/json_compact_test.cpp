// Compact text written straight into an answer is the text nlohmann's compact dump writes for the
// same value: strings of every kind of byte, and stored texts in and out of the compact form.

#include "support/json_compact.h"

#include "support/json_messages.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul {
namespace {

using Json = nlohmann::json;

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonCompact, StringsAsTheDumpWritesThem) {
  const std::string strings[] = {
      "",
      "plain ascii / with slash",
      "Água, ação e 2º andar",
      "quote \" backslash \\ and \b\f\n\r\t",
      std::string("nul \0 and \x01\x1f", 12),
      "del \x7f stays",
      "emoji \xF0\x9F\x98\x80 and \xEF\xBF\xBF",
      "cut \xC3",           // a sequence cut short by the end
      "lone \x80 trail",    // a trail byte without a lead
      "overlong \xC0\xAF",  // an overlong slash
      "surrogate \xED\xA0\x80",
      "past U+10FFFF \xF4\x90\x80\x80",
      "\xFF\xFE then \"quote\"",
  };
  for (const std::string& text : strings) {
    std::string out = "[";
    json_compact::append_string(out, text);
    EXPECT_EQ(out, "[" + dumped(Json(text))) << text;
  }
}

TEST(JsonCompact, StoredTextsAsTheReadersReadThemAndDumpWrites) {
  const struct {
    std::string text;
    bool compact;
  } cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {R"({"a":"x\"y\\z\n\u0001\u001f"})", true},
      {R"({"b":1,"a":2})", false},  // out of order
      {R"({"a":1,"a":2})", false},  // repeated: the last one stays
      {R"({"a":1,"ab":2,"b":3,"é":4})", true},
      {R"({"é":4,"b":3})", false},  // keys in byte order, not by code point
      {R"({"a\"":1})", false},      // a key with an escape
      {R"( {"a":1})", false},
      {"{\"a\":1}\n", false},
      {R"({"a" : 1})", false},
      {R"([-0])", false},  // -0 is the number -0.0
      {R"([-0.5,0,-1,10,-10])", false},
      {R"([0,-1,10,-10,123456789012345678])", true},
      {R"([1234567890123456789])", false},  // long enough to be read otherwise
      {R"([18446744073709551616])", false},
      {R"([1.0])", false},
      {R"([1e2])", false},
      {R"([01])", false},
      {R"(["a\/b"])", false},
      {R"(["\u00e9"])", false},
      {R"(["\u0008"])", false},  // the dump writes \b
      {R"(["\u000A"])", false},
      {R"(["\u001F"])", false},  // the dump writes lower-case hex
      {"\"\x7f\"", true},
      {R"("só texto")", true},
      {R"(-0)", false},
      {R"(5)", true},
      {R"(true)", true},
      {R"(tru)", false},
      {R"([])", true},
      {R"({})", true},
      {std::string(64, '[') + std::string(64, ']'), true},
      {std::string(65, '[') + std::string(65, ']'), false},  // deep enough to be the readers' to judge
      {std::string(127, '[') + std::string(127, ']'), false},
      {std::string(128, '[') + std::string(128, ']'), false},  // past the readers' budget: refused
      {R"({"a":1,})", false},
      {R"([1,])", false},
      {R"({"a":1}{})", false},
      {"[\"\xC3\"]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_compact::is_compact_form(c.text), c.compact);
    std::optional<std::string> expected;
    try {
      expected = dumped(json_text::parse(c.text));
    } catch (const json_messages::ReadError&) {
    }
    std::string out = "x";
    EXPECT_EQ(json_compact::append_stored(out, c.text), expected.has_value());
    EXPECT_EQ(out, "x" + expected.value_or(""));
    if (c.compact) {
      EXPECT_EQ(out, "x" + c.text);
    }
  }
}

// Stored strings are scanned eight bytes at a time: what ends a plain run, at every place of a
// word and across two, keys included.
TEST(JsonCompact, WhatEndsAPlainRunIsFoundWhereverItStands) {
  const struct {
    std::string mark;
    bool compact;
  } marks[] = {
      {"\\\"", true}, {"\\n", true},   {"\\u0001", true}, {"\\u00e9", false}, {"\\/", false}, {"\xc3\xa9", true},
      {"\x7f", true}, {"\x01", false}, {"\xff", false},   {"\"", false},      {"", true},
  };
  for (const auto& [mark, compact] : marks) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string value = std::string(at, 'a') + mark + std::string(17 - at, 'b');
      for (const std::string& text : {"[\"" + value + "\"]", "{\"" + value + "\":1}"}) {
        SCOPED_TRACE(text);
        // A key takes no escape at all.
        const bool key = text[0] == '{';
        EXPECT_EQ(json_compact::is_compact_form(text), compact && !(key && mark.find('\\') != std::string::npos));
        std::optional<std::string> expected;
        try {
          expected = dumped(json_text::parse(text));
        } catch (const json_messages::ReadError&) {
        }
        std::string out;
        EXPECT_EQ(json_compact::append_stored(out, text), expected.has_value());
        EXPECT_EQ(out, expected.value_or(""));
      }
    }
  }
}

TEST(JsonCompact, Integers) {
  for (const std::int64_t value :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{9'007'199'254'740'991},
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    json_compact::append_integer(out, value);
    EXPECT_EQ(out, dumped(Json(value)));
  }
}

}  // namespace
}  // namespace vexul
