// A value read in place from a compact text is the value nlohmann reads from it: every member,
// string and integer, rebuilt through the reader alone, gives back what was dumped.

#include "support/json_compact_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexul {
namespace {

using Json = nlohmann::json;
using json_compact::CompactValue;

// The value as seen through the in-place reader only.
Json rebuilt(const CompactValue& value) {
  switch (value.kind()) {
    // A key that is listed but not found becomes this string, which no value below contains, so
    // the comparison fails instead of passing as null.
    case CompactValue::Kind::absent: return Json("<absent>");
    case CompactValue::Kind::null: return nullptr;
    case CompactValue::Kind::boolean: return value.text() == "true";
    case CompactValue::Kind::integer: return *value.integer();
    case CompactValue::Kind::string: return value.string();
    // An array goes to nlohmann as raw text, so objects inside it are not walked through the
    // reader; the recursion follows objects held directly by objects.
    case CompactValue::Kind::array: return Json::parse(value.text());
    case CompactValue::Kind::object: {
      Json out = Json::object();
      const auto members = value.members();
      value.all_members([&](std::string_view key, CompactValue member) {
        EXPECT_EQ(CompactValue::member_of(members, key).text(), member.text()) << key;
        EXPECT_EQ(value.member(key).text(), member.text()) << key;
        out[std::string(key)] = rebuilt(member);
        return true;
      });
      // A key visited twice would collapse in out, and a walk that ended early would leave it
      // short; either makes the counts differ.
      EXPECT_EQ(members.size(), out.size());
      return out;
    }
  }
  return nullptr;
}

TEST(JsonCompactValue, ReadsBackWhatTheDumpWrote) {
  // The length 12 keeps what follows the NUL, down to the byte 0x1f. The strings "]" and "}" in
  // the nested list would end the array too soon for a reader that matched brackets without regard
  // to quotes.
  const std::vector<Json> values = {
      Json::object(),
      {{"a", 1}},
      {{"name", "LOJA"}, {"phone", "2\"22"}, {"note", "tab\there\nnl \\ back"}, {"empty", ""}},
      {{"control", std::string("nul \0 and \x01\x1f", 12)}, {"unicode", "Ação Ótica \xF0\x9F\x98\x80"}},
      {{"nested", {{"document", {{"phone", "3333"}, {"z", {1, 2, {{"deep", "x"}}}}}}, {"list", {"a", "]", "}"}}}},
       {"number", -123456789012345678},
       {"big", 123456789012345678},
       {"zero", 0},
       {"flag", false},
       {"yes", true},
       {"none", nullptr}},
  };
  for (const Json& value : values) {
    const std::string text = value.dump();
    const auto read = CompactValue::read(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(rebuilt(*read), value) << text;
    EXPECT_EQ(read->to_json(), value) << text;
  }
}

TEST(JsonCompactValue, AStringEndsAtItsOwnQuoteWhereverAnEscapeStands) {
  for (const std::string mark : {"\"", "\\", "\\\"", "\xc3\xa9", "\n"}) {
    // The mark starts at 18 successive offsets, from just after the opening quote to just before
    // the closing one, so a scan by blocks of 8 or 16 bytes meets it at each position of a block.
    for (std::size_t at = 0; at <= 17; ++at) {
      const Json value = {{"a", std::string(at, 'x') + mark + std::string(17 - at, 'y')}, {"b", "after"}};
      const std::string text = value.dump();
      const auto read = CompactValue::read(text);
      ASSERT_TRUE(read.has_value()) << text;
      EXPECT_EQ(rebuilt(*read), value) << text;
      EXPECT_EQ(read->member("b").string(), "after") << text;
    }
  }
}

TEST(JsonCompactValue, MembersStringsAndIntegers) {
  const std::string text = R"({"a":"x\"y","b":{"c":"d"},"n":42,"s":"plain"})";
  const auto value = CompactValue::read(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->member("a").string_is("x\"y"));
  // string_is compares the decoded text x"y, so the escaped spelling with its backslash does not
  // match.
  EXPECT_FALSE(value->member("a").string_is(R"(x\"y)"));
  EXPECT_TRUE(value->member("a").string_has_escapes());
  EXPECT_TRUE(value->member("s").string_is("plain"));
  EXPECT_FALSE(value->member("s").string_is("plai"));
  EXPECT_FALSE(value->member("n").string_is("42"));
  EXPECT_EQ(value->member("n").integer(), 42);
  EXPECT_EQ(value->member("s").integer(), std::nullopt);
  EXPECT_EQ(value->member("b").text(), R"({"c":"d"})");
  EXPECT_TRUE(value->member("b").member("c").string_is("d"));
  // Absent: a key it lacks, before, between or after the others, and any member of a non-object.
  for (const char* key : {"", "0", "aa", "c", "z"}) {
    // "" and "0" sort before a, "aa" between a and b, "c" between b and n, "z" after s. "c" also
    // exists inside b, and the lookup must not descend to it.
    EXPECT_FALSE(value->member(key).present()) << key;
    EXPECT_EQ(value->member(key).kind(), CompactValue::Kind::absent) << key;
  }
  EXPECT_FALSE(value->member("s").member("a").present());
  EXPECT_EQ(CompactValue().to_json(), Json());
}

TEST(JsonCompactValue, TextsNotInCompactFormAreLeftToTheParser) {
  // In turn: keys out of byte order, a repeated key, a blank, a fraction (Kind has no case for
  // one), two escapes the dump does not write, a cut UTF-8 sequence, a trailing blank and an empty
  // text.
  const std::vector<std::string> texts = {R"({"b":1,"a":2})", R"({"a":1,"a":2})", R"({ "a":1})",
                                          R"({"a":1.5})",     R"({"a":"\/"})",    R"({"a":"\u00e9"})",
                                          "{\"a\":\"\xC3\"}", "{\"a\":1} ",       ""};
  for (const std::string& text : texts) {
    EXPECT_FALSE(CompactValue::read(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace vexul
