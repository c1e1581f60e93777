/*
 * Checks the conversion between C++ records and JSON in both directions, down to the wording and
 * position of each expected refusal. Small records describe their members in json_record
 * overloads; the tests push text or parsed values through the readers, or records through the
 * writers, and compare the outcome with literals or with nlohmann's own dump. The refusal helpers
 * turn a thrown error into its message and success into an empty string, so accepted and refused
 * inputs share one table. Later tests cover the nesting limit, messages that keep a part as raw
 * text, and the lookup of command arguments. Tests share no mutable state and can run in any
 * order.
 */
#include "support/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/json_args.h"
#include "support/json_equal.h"
#include "support/json_text.h"

namespace vexul::json_read_test {

using Json = nlohmann::json;

// A record of every kind the framework knows, with each presence class.
struct Kinds {
  std::uint8_t small = 0;
  std::uint16_t width = 0;
  std::int32_t medium = 0;
  std::uint64_t big = 0;
  double ratio = 0;
  // Being a std::map, it is written in key order whatever the order of insertion.
  std::map<std::string, std::string> labels;
  Json free;
  // A JSON null leaves this without a value, while false is a value like any other.
  std::optional<Json> maybe;
  std::optional<std::string> nullable_text;
  // The initial value is not empty, so a member left at its default can be told from one read as
  // an empty string.
  std::string fallback = "padrão";

  // Compares member by member, as the round trip needs; a record whose ratio is NaN would not
  // equal itself.
  bool operator==(const Kinds&) const = default;
};

// The order of the fields is behaviour: it sets the positions of the array form and the order of
// the written text. Adding or moving a field changes expected results below, such as "struct Kinds
// with 10 elements".
constexpr auto json_record(std::type_identity<Kinds>) {
  using namespace json_read;
  // A field with no Presence is required, so `{}` is refused for `small`. A nullable one may be
  // absent from an object, but the array form has to reach its position.
  return record<Kinds>(
      "Kinds", field<&Kinds::small>("small"), field<&Kinds::width>("width"),
      field<&Kinds::medium>("medium", Presence::defaulted), field<&Kinds::big>("big", Presence::defaulted),
      field<&Kinds::ratio>("ratio", Presence::defaulted), field<&Kinds::labels>("labels", Presence::defaulted),
      field<&Kinds::free>("free", Presence::defaulted), field<&Kinds::maybe>("maybe", Presence::optional),
      field<&Kinds::nullable_text>("nullable_text", Presence::nullable),
      field<&Kinds::fallback>("fallback", Presence::defaulted));
}

// Nests itself: each bracket of `[[[...]]]` opens a record or a list.
struct Chain {
  // std::vector may name Chain while the type is still incomplete; a plain member of type Chain
  // could not.
  std::vector<Chain> next;
  bool operator==(const Chain&) const = default;
};

constexpr auto json_record(std::type_identity<Chain>) {
  using namespace json_read;
  // The field must be defaulted for odd depths to read: in `[[[]]]` the brackets are a Chain, its
  // list and a Chain with no elements, whose `next` stays empty.
  return record<Chain>("Chain", field<&Chain::next>("next", Presence::defaulted));
}

// Members left out while empty, declared out of byte order, around a list of every kind.
struct Sparse {
  std::string zeta;
  std::optional<std::string> alpha;
  std::int64_t mid = 0;
  std::vector<Kinds> kinds;
  bool flag = false;
  std::optional<Chain> chain;
  std::string always;

  bool operator==(const Sparse&) const = default;
};

constexpr auto json_record(std::type_identity<Sparse>) {
  using namespace json_read;
  constexpr auto d = Presence::defaulted;
  constexpr auto e = Write::omit_empty;
  // In byte order the keys run Mid, a b, alpha, always, kinds, zeta, ñ: capitals precede small
  // letters, a space precedes letters, and UTF-8 bytes follow ASCII. Declaration order differs, so
  // the two text writers cannot pass for one another. Of these fields, `always` alone has no
  // omit_empty.
  return record<Sparse>("Sparse", field<&Sparse::zeta>("zeta", d, e), field<&Sparse::alpha>("alpha", d, e),
                        field<&Sparse::mid>("Mid", d, e), field<&Sparse::kinds>("kinds", d, e),
                        field<&Sparse::flag>("ñ", d, e), field<&Sparse::chain>("a b", d, e),
                        field<&Sparse::always>("always", d));
}

struct Holder {
  Json any;
};

constexpr auto json_record(std::type_identity<Holder>) {
  using namespace json_read;
  // The field is required, which is why the texts that try an unknown key also carry `"any":1`.
  return record<Holder>("Holder", field<&Holder::any>("any"));
}

// The value form reads what the system's JSON reader made of the text.
std::string value_refusal(const std::string& json) {
  // The record is dropped, as only the refusal counts. Parsing stands inside the try, so a
  // ReadError from the parser would come back as the message too. The return type is std::string,
  // so the message is copied while the exception still exists.
  try {
    json_read::from_value<Kinds>(json_text::parse(json));
    return "";
  } catch (const json_messages::ReadError& e) {
    return e.message();
  }
}

template <class T>
std::string text_refusal(const std::string& text) {
  // T cannot be deduced from the argument, so callers name it. Refusals from text can go on with a
  // line and column, which those of value_refusal do not have in the tables below.
  try {
    json_read::from_json_text<T>(text);
    return "";
  } catch (const json_messages::ReadError& e) {
    return e.message();
  }
}

TEST(JsonRead, KindsAndRanges) {
  // An empty message means the text must be accepted. An integer out of range is an invalid value
  // (256 for u8), while 5.0 for u16 is an invalid type although it is whole. `{"width":"x"}` also
  // lacks `small`, yet the wrong type is what gets reported. Of the array rows, 8 elements stop
  // short of nullable_text, the ninth field; 9 reach it and are enough; 11 exceed the 10 fields.
  struct Case {
    std::string name, json, message;
  } cases[] = {
      {"least", R"({"small":0,"width":0,"nullable_text":null})", ""},
      {"u8 max", R"({"small":255,"width":0})", ""},
      {"u8 over", R"({"small":256,"width":0})", "invalid value: integer `256`, expected u8"},
      {"u8 negative", R"({"small":-1,"width":0})", "invalid value: integer `-1`, expected u8"},
      {"u16 over", R"({"small":0,"width":65536})", "invalid value: integer `65536`, expected u16"},
      {"u16 float", R"({"small":0,"width":5.0})", "invalid type: floating point `5.0`, expected u16"},
      {"i32 over", R"({"small":0,"width":0,"medium":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"i32 under", R"({"small":0,"width":0,"medium":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {"u64 max", R"({"small":0,"width":0,"big":18446744073709551615})", ""},
      {"u64 negative", R"({"small":0,"width":0,"big":-1})", "invalid value: integer `-1`, expected u64"},
      {"f64 takes integers", R"({"small":0,"width":0,"ratio":3})", ""},
      {"f64 refuses text", R"({"small":0,"width":0,"ratio":"3"})", "invalid type: string \"3\", expected f64"},
      {"map", R"({"small":0,"width":0,"labels":{"a":"b"}})", ""},
      {"map value", R"({"small":0,"width":0,"labels":{"a":true}})", "invalid type: boolean `true`, expected a string"},
      {"map as array", R"({"small":0,"width":0,"labels":[]})", "invalid type: sequence, expected a map"},
      {"free takes anything", R"({"small":0,"width":0,"free":[1,{"x":null}],"maybe":false})", ""},
      {"missing in declaration order", R"({"width":"x"})", "invalid type: string \"x\", expected u16"},
      {"missing first", R"({})", "missing field `small`"},
      {"nullable absent from object", R"({"small":1,"width":1})", ""},
      {"array stops before nullable", R"([1,2,0,0,0,{},null,null])",
       "invalid length 8, expected struct Kinds with 10 elements"},
      {"array reaches nullable", R"([1,2,0,0,0,{},null,null,null])", ""},
      {"array short", R"([1])", "invalid length 1, expected struct Kinds with 10 elements"},
      {"array long", R"([1,2,0,0,0,{},null,null,null,"f",1])", "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_refusal(c.json), c.message) << c.name;

  // The table above sees refusals only; these checks look at what was read. An absent defaulted
  // member keeps its initializer.
  const auto read = json_read::from_value<Kinds>(Json::parse(R"({"small":1,"width":2,"free":null,"maybe":null})"));
  EXPECT_EQ(read.fallback, "padrão");
  EXPECT_TRUE(read.free.is_null());
  EXPECT_FALSE(read.maybe.has_value());
  // Nine elements leave out the tenth field, which falls back to its initializer as in the object
  // form.
  const auto array = json_read::from_value<Kinds>(Json::parse(R"([1,2,0,0,0,{},null,null,null])"));
  EXPECT_EQ(array.fallback, "padrão");
}

// -0 is a floating-point number for the JSON reader, so no integer kind reads it, from a parsed
// value or straight from text; 0 and -1 stay integers wherever they stand, and a floating-point
// field or free JSON keeps the sign.
TEST(JsonRead, MinusZeroIsNoInteger) {
  // The -0 is followed here by a comma, a brace, a newline or a bracket, so recognizing it cannot
  // depend on one particular next character. -1 and -10 share its sign or its digit and must stay
  // integers.
  struct Case {
    std::string json, message;
  } cases[] = {
      {R"({"small":-0,"width":0})", "invalid type: floating point `-0.0`, expected u8"},
      {R"({"small":0,"width":-0})", "invalid type: floating point `-0.0`, expected u16"},
      {R"({"small":0,"width":0,"medium":-0})", "invalid type: floating point `-0.0`, expected i32"},
      {"{\"small\":0,\"width\":0,\"big\":-0\n}", "invalid type: floating point `-0.0`, expected u64"},
      {"[0,-0]", "invalid type: floating point `-0.0`, expected u16"},
      {R"({"small":0,"width":0,"medium":-1,"big":0})", ""},
      {R"([0,0,-10,0,0,{},null,null,null])", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_refusal(c.json), c.message) << c.json;
    const std::string text = text_refusal<Kinds>(c.json);
    // The refusal from text may continue with the position, so only its beginning is compared.
    EXPECT_EQ(text.substr(0, c.message.size()), c.message) << c.json;
    // An empty message is a prefix of anything, so without this check a row that expects success
    // would pass on a refusal.
    EXPECT_EQ(text.empty(), c.message.empty()) << c.json;
  }
  const auto read = json_read::from_value<Kinds>(json_text::parse(R"({"small":0,"width":0,"ratio":-0,"free":[-0]})"));
  // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(read.ratio));
  EXPECT_EQ(json_read::compact_text(read.free), "[-0.0]");
  EXPECT_EQ(json_read::from_json_text<Kinds>(R"({"small":0,"width":0,"free":-0})").free.dump(), "-0.0");
  EXPECT_EQ(json_messages::describe(json_text::parse(" -0 ")), "floating point `-0.0`");
}

// Random values of every kind: texts with escapes, accents and invalid UTF-8 (replaced), whole
// and fractional numbers, empty and present members. The text writers give the bytes of the dump of
// the value each builds, in declaration order and in byte order.
TEST(JsonRead, TheTextWritersWriteTheDumpsBytes) {
  // The seed is fixed, so the index printed with a failure leads to the same value on the next
  // run.
  std::mt19937_64 random(20261219);
  // Gives 0 to n - 1; n must not be 0, since the remainder would be undefined.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto text = [&] {
    // No piece begins with a continuation byte, so the cut sequences "\xc3" and "\xe2\x82" stay
    // invalid whatever piece follows. The NUL is built with a length because a literal "\0" would
    // convert to an empty string.
    static const std::vector<std::string> pieces = {
        "a",    "Zé",   "\\",   "\"", "\n",           std::string(1, '\0'), "\x1f",
        "\x7f", "\xc3", "\xff", "€",  "\xed\xa0\x80", "\xf0\x9f\x98\x80",   "\xe2\x82",
        "     "};
    std::string out;
    for (std::size_t n = pick(12); n > 0; --n) out += pieces[pick(pieces.size())];
    return out;
  };
  const auto number = [&] {
    static const std::vector<double> special = {0.0,
                                                -0.0,
                                                1.0,
                                                -3.0,
                                                0.1,
                                                1e15,
                                                1e14,
                                                123456789012345.0,
                                                1e300,
                                                5e-324,
                                                std::numeric_limits<double>::infinity(),
                                                std::nan("")};
    // About one draw in three takes a special value. The rest scale an integer from -50000 to
    // 49999 by a power of two from -40 to 39, which gives whole and fractional numbers: 3 with
    // exponent -1 is 1.5.
    return pick(3) == 0 ? special[pick(special.size())]
                        : std::ldexp(static_cast<double>(random() % 100000) - 50000, static_cast<int>(pick(80)) - 40);
  };
  const auto kinds = [&] {
    Kinds k;
    // The casts keep the low bits of a 64-bit draw, so each integer member can take any value of
    // its type.
    k.small = static_cast<std::uint8_t>(random());
    k.width = static_cast<std::uint16_t>(random());
    k.medium = static_cast<std::int32_t>(random());
    k.big = random();
    k.ratio = number();
    for (std::size_t n = pick(3); n > 0; --n) k.labels[text()] = text();
    // The outer braces hold pairs that start with a string, which nlohmann turns into an object
    // and not an array. The other branch is a null value.
    k.free = pick(2) ? Json{{text(), number()}, {"n", static_cast<std::int64_t>(random())}, {"t", text()}} : Json();
    if (pick(2)) k.maybe = Json::array({text(), pick(2) == 1});
    if (pick(2)) k.nullable_text = text();
    if (pick(2)) k.fallback = text();
    return k;
  };
  for (int i = 0; i < 500; ++i) {
    Sparse v;
    if (pick(2)) v.zeta = text();
    if (pick(2)) v.alpha = text();
    if (pick(2)) v.mid = static_cast<std::int64_t>(random());
    for (std::size_t n = pick(3); n > 0; --n) v.kinds.push_back(kinds());
    v.flag = pick(2) == 1;
    if (pick(2)) v.chain = Chain{{Chain{}, Chain{{Chain{}}}}};
    v.always = text();
    // Under nlohmann's default handler, dump throws on invalid UTF-8; this one writes the
    // replacement character, as the text writers are expected to do.
    const auto replace = nlohmann::ordered_json::error_handler_t::replace;
    // ordered_json keeps insertion order, so its dump is the reference for declaration order; the
    // plain Json behind to_json_value sorts its keys and is the reference for write_sorted_text.
    EXPECT_EQ(json_read::to_json_text(v), json_read::to_ordered_json(v).dump(-1, ' ', false, replace)) << i;
    std::string sorted;
    json_writer::Writer out(sorted);
    json_read::write_sorted_text(v, out);
    EXPECT_EQ(sorted, json_read::compact_text(json_read::to_json_value(v))) << i;
  }
}

TEST(JsonRead, RoundTripKeepsKindsAndOrder) {
  Kinds k;
  k.small = 255;
  k.width = 65535;
  k.medium = -7;
  // This value does not fit a signed 64-bit integer, so a path through int64 would show here.
  k.big = 18446744073709551615u;
  k.ratio = 0.5;
  k.labels = {{"b", "2"}, {"a", "1"}};
  // 2 and 2.0 side by side show that integers and floating-point numbers stay apart in free JSON.
  // Its keys come back sorted, because Json orders them.
  k.free = Json::parse(R"({"z":[2,2.0],"a":"x"})");
  k.maybe = false;
  k.nullable_text = "t";
  const std::string text = json_read::to_json_text(k);
  EXPECT_EQ(
      text,
      R"({"small":255,"width":65535,"medium":-7,"big":18446744073709551615,"ratio":0.5,"labels":{"a":"1","b":"2"},)"
      R"("free":{"a":"x","z":[2,2.0]},"maybe":false,"nullable_text":"t","fallback":"padrão"})");
  EXPECT_EQ(json_read::from_json_text<Kinds>(text), k);
  EXPECT_EQ(json_read::from_value<Kinds>(json_read::to_json_value(k)), k);
  EXPECT_EQ(json_read::to_json_value(k).begin().key(), "big");  // the generic value orders keys by bytes
}

// What the check answers is what writing the value and reading it back gives: the same value, or
// a refusal or another value.
TEST(JsonRead, AValueReadsBackFromItsCompactTextUnlessTheTextLosesSomething) {
  // The first array and the levels - 2 wraps of the loop make levels - 1 arrays, and the object
  // adds the last level: nested(127) is 126 arrays inside an object. Json::array is spelled out
  // because bare braces around a lone Json can copy it instead of wrapping it.
  const auto nested = [](int levels) {
    Json value = Json::array();
    for (int n = 2; n < levels; ++n) value = Json::array({std::move(value)});  // and the object
    return Json{{"deep", std::move(value)}};
  };
  // A text can lose something in two ways. At 128 levels the parser refuses it; the other losing
  // rows parse, but into something else: replaced bytes, null for a number that is not finite, an
  // object for a binary value.
  const struct {
    const char* name;
    Json value;
    bool reads_back;
  } cases[] = {
      {"a product document",
       Json::parse(R"({"name":"CAFÉ ☕ 𝄞","price_cents":1250,"minimum_quantity":0.125,)"
                   R"("images":[],"photo_path":null,"deleted":false,"big":18446744073709551615})"),
       true},
      {"control characters and a NUL in a text", Json{{"name", std::string("a\0b\t\n\x1f\"\\", 8)}}, true},
      {"minus zero", Json{{"x", -0.0}}, true},
      {"127 levels", nested(127), true},
      {"128 levels", nested(128), false},
      {"bytes that are not UTF-8 in a text", Json{{"name", "caf\xC3"}}, false},
      {"bytes that are not UTF-8 in a key", Json{{"caf\xE9", 1}}, false},
      {"a surrogate written as UTF-8", Json{{"name", "\xED\xA0\x80"}}, false},
      {"an overlong form", Json{{"name", "\xC0\xAF"}}, false},
      {"bytes that are not UTF-8 deep inside", Json{{"a", Json::array({Json{{"b", "\xFF"}}})}}, false},
      {"a number that is not finite", Json{{"x", std::nan("")}}, false},
      {"an infinite number", Json::array({1, HUGE_VAL}), false},
      {"a binary value", Json{{"x", Json::binary({1, 2})}}, false},
  };
  for (const auto& c : cases) {
    // Stays false when the parse throws, so a refusal counts as not reading back.
    bool same = false;
    try {
      // same_json is used because nlohmann's == holds 2 and 2.0 to be equal and would miss a
      // change of number type.
      same = json_equal::same_json(json_text::parse(json_read::compact_text(c.value)), c.value);
    } catch (const json_messages::ReadError&) {
    }
    // The real write and read confirm the row first, so a failure on the next line alone points at
    // compact_text_reads_back and not at the table.
    EXPECT_EQ(same, c.reads_back) << c.name << ": the table's own expectation";
    EXPECT_EQ(json_read::compact_text_reads_back(c.value), c.reads_back) << c.name;
  }
}

// The compact text is the dump's, byte for byte, for every kind of value it meets.
TEST(JsonRead, CompactTextIsTheDumpsBytes) {
  // In the escapes row the literal has 13 characters, so the length 14 takes in its closing NUL as
  // well and the text ends in an escaped NUL.
  const struct {
    const char* name;
    Json value;
  } cases[] = {
      {"empty object and array", Json{{"a", Json::object()}, {"b", Json::array()}}},
      {"keys in byte order, nested", Json{{"b", {{"z", 1}, {"a", Json::array({true, false, nullptr})}}}, {"B", "x"}}},
      {"integers at their bounds", Json::array({INT64_MIN, INT64_MAX, UINT64_MAX, 0, -1})},
      {"floats", Json::array({-0.0, 0.1, 1e300, 5e-324, 12.5, 3.0})},
      {"numbers that are not finite", Json::array({std::nan(""), HUGE_VAL, -HUGE_VAL})},
      {"escapes and control characters", Json{{"t\"k", std::string("a\0b\t\n\x1f\x7f\"\\/\b\f\r", 14)}}},
      {"accents and a character past the basic plane", Json{{"ação", "café \xF0\x9F\x98\x80"}}},
      {"bytes that are not UTF-8 in a text and a key", Json{{"caf\xE9", "a\xC3 \xED\xA0\x80 \xC0\xAF \xFF"}}},
      {"a binary value", Json{{"x", Json::binary({1, 2}, 7)}}},
      {"a scalar alone", Json("só")},
      {"null alone", Json()},
  };
  for (const auto& c : cases) {
    // The arguments ask for no indentation, non-ASCII characters as they are, and the replacement
    // character for invalid UTF-8. A change to any of them changes the bytes compact_text has to
    // match.
    EXPECT_EQ(json_read::compact_text(c.value), c.value.dump(-1, ' ', false, Json::error_handler_t::replace)) << c.name;
  }
}

TEST(JsonText, NestingBudget) {
  const auto brackets = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(text_refusal<Chain>(brackets(127)), "");
  // The column is that of the bracket that goes past the limit, the 128th.
  EXPECT_EQ(text_refusal<Chain>(brackets(128)), "recursion limit exceeded at line 1 column 128");
  // The record takes one level, so 126 free arrays fit and 127 do not.
  EXPECT_EQ(text_refusal<Holder>("{\"any\":" + brackets(126) + "}"), "");
  // `{"any":` takes 7 columns, so the 127th bracket, level 128 with the record counted, stands at
  // column 7 + 127 = 134.
  EXPECT_EQ(text_refusal<Holder>("{\"any\":" + brackets(127) + "}"), "recursion limit exceeded at line 1 column 134");
  // A value under a key that names no field is never charged, whatever its depth.
  EXPECT_EQ(text_refusal<Holder>("{\"skip\":" + brackets(200000) + ",\"any\":1}"), "");
  // Json::parse sets no depth limit, so the deep member really exists in the value and has to be
  // passed over.
  EXPECT_NO_THROW(json_read::from_value<Holder>(Json::parse("{\"skip\":" + brackets(200000) + ",\"any\":1}")));

  // From a parsed value the free JSON field copies; past the budget it is refused, not copied.
  EXPECT_NO_THROW(json_read::from_value<Holder>(Json::parse("{\"any\":" + brackets(127) + "}")));
  // Copying a Json recurses once per level, so at such a depth the copy could exhaust the stack;
  // the refusal has to come before it. From a parsed value 127 arrays still pass, one more than
  // from text.
  EXPECT_THROW(json_read::from_value<Holder>(Json::parse("{\"any\":" + brackets(100000) + "}")),
               json_messages::ReadError);

  EXPECT_NO_THROW(json_text::parse(brackets(127)));
  try {
    json_text::parse(brackets(128));
    ADD_FAILURE();
  } catch (const json_messages::ReadError& e) {
    // The message is compared by content here; between two C strings EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(e.message(), "recursion limit exceeded at line 1 column 128");
  }
  // A message parse leaves the bound to the readers: any depth is built and freed.
  const Json deep = json_text::parse_unbounded(brackets(200000));
  EXPECT_TRUE(json_read::nesting_reaches_budget(deep));
  EXPECT_EQ(json_text::parse_unbounded(" [-0,0] ").dump(), "[-0.0,0]");
}

TEST(JsonText, GenericParse) {
  EXPECT_EQ(json_text::parse(" {\"a\":1,\"a\":2.5}\n").dump(), R"({"a":2.5})");  // the last repeated key
  // Where the input ends too soon, the column is the number of characters on the last line: 0 for
  // an empty text, 4 for `[1,2`. A number out of range is reported at its last digit, column 6 in
  // `[1e400]`, and a newline starts the columns afresh.
  const std::pair<std::string, std::string> refused[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1] [", "trailing characters at line 1 column 5"},
      {"nul", "expected value at line 1 column 3"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"\n\n  x", "expected value at line 3 column 3"},
  };
  for (const auto& [text, message] : refused) {
    try {
      json_text::parse(text);
      ADD_FAILURE() << text;
    } catch (const json_messages::ReadError& e) {
      EXPECT_EQ(e.message(), message) << text;
    }
  }
}

// A call message keeps the named arguments as their own bytes, and only when they are an object or
// an array of the command written before them; everything else is the message's parse.
TEST(JsonText, AMessageKeepsTheArgumentsNamedAsTheirText) {
  // Accepts a single pair of command and key, so the same plan under another command or key must
  // come out parsed.
  const json_text::KeepText keep = [](std::string_view command, std::string_view key) {
    return command == "begin" && key == "plan";
  };
  // Uneven blanks, a -0 and an escaped é are details that parsing and dumping again would change,
  // so a rebuilt text could not match this one.
  const std::string plan = R"({ "rows" : [ {"a":-0, "b":"\u00e9"} ],"x":[[]] })";
  struct Case {
    std::string message;
    bool kept;
  };
  // With `cmd` after `args`, the command is not yet known when the plan is met. With a second
  // `cmd` at the end, the plan is not kept although `begin` stood before it: the last repeated key
  // counts, so the command is `other`.
  const Case cases[] = {
      {R"({"cmd":"begin","args":{"store":"s","plan":)" + plan + "}}", true},
      {R"({"cmd":"begin","args":{"plan":)" + plan + R"(,"store":"s"}})", true},
      {R"( {"cmd" : "begin" , "args" : { "plan" : )" + plan + " } } ", true},
      {R"({"cmd":"begin","args":{"plan":[1,{"a":[2]}]}})", true},
      {R"({"cmd":"other","args":{"plan":)" + plan + "}}", false},
      {R"({"cmd":"begin","args":{"store":)" + plan + "}}", false},
      {R"({"cmd":"begin","args":{"plan":"texto"}})", false},
      {R"({"cmd":"begin","args":{"plan":null}})", false},
      {R"({"args":{"plan":)" + plan + R"(},"cmd":"begin"})", false},
      {R"({"cmd":"begin","args":{"plan":)" + plan + R"(},"cmd":"other"})", false},
      {R"({"cmd":1,"args":{"plan":)" + plan + "}}", false},
      {R"({"cmd":"begin","args":[)" + plan + "]}", false},
      {R"({"cmd":"begin","other":{"plan":)" + plan + "}}", false},
      {R"({"cmd":"begin","args":{"deeper":{"plan":)" + plan + "}}}", false},
      {"[" + plan + "]", false},
  };
  for (const auto& c : cases) {
    const Json parsed = json_text::parse_message(c.message, keep);
    const Json whole = json_text::parse_unbounded(c.message);
    if (!c.kept) {
      EXPECT_EQ(parsed, whole) << c.message;
      continue;
    }
    // Kept text travels as a binary value, a type that parsing JSON text does not produce, so it
    // cannot be mistaken for parsed data. Reading a const Json by key needs the key to exist,
    // which holds for the rows marked as kept.
    ASSERT_TRUE(parsed["args"]["plan"].is_binary()) << c.message;
    const std::string_view text = json_text::kept_text(parsed["args"]["plan"]);
    EXPECT_EQ(json_text::parse_unbounded(text), whole["args"]["plan"]) << c.message;
    EXPECT_NE(c.message.find(text), std::string::npos) << "the message's own bytes: " << text;
    // With the plan removed from both sides, the remaining members must be equal, so keeping the
    // text disturbs nothing around it.
    Json rest = parsed;
    rest["args"].erase("plan");
    Json whole_rest = whole;
    whole_rest["args"].erase("plan");
    EXPECT_EQ(rest, whole_rest) << c.message;
  }
  // The search above would accept any fragment of the message that parses alike; this fixes where
  // the kept text begins and ends.
  EXPECT_EQ(json_text::kept_text(json_text::parse_message(cases[0].message, keep)["args"]["plan"]), plan);

  // A fault inside a kept value is the message's fault, as the whole parse finds it.
  for (const std::string broken :
       {R"({"cmd":"begin","args":{"plan":{"rows":[1,]}}})", R"({"cmd":"begin","args":{"plan":{"rows":[1}}})",
        R"({"cmd":"begin","args":{"plan":{"a":"\x"}}})", R"({"cmd":"begin","args":{"plan":{"a":[)"}) {
    // The whole parse supplies the expected message, position included, so columns inside a kept
    // value have to count from the start of the message.
    std::string expected;
    try {
      json_text::parse_unbounded(broken);
    } catch (const json_messages::ReadError& e) {
      expected = e.message();
    }
    // Guards the loop itself: a text that parsed would leave nothing to compare with.
    ASSERT_FALSE(expected.empty()) << broken;
    try {
      json_text::parse_message(broken, keep);
      ADD_FAILURE() << broken;
    } catch (const json_messages::ReadError& e) {
      EXPECT_EQ(e.message(), expected) << broken;
    }
  }
}

TEST(JsonMessages, Descriptions) {
  using namespace json_messages;
  // These rows show plain decimals without an exponent, and a whole number keeps ".0" so that it
  // does not read as an integer.
  const std::pair<double, std::string> floats[] = {
      {5.0, "5.0"},
      {1e3, "1000.0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {-0.0, "-0.0"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000.0"},
      {123456.789, "123456.789"},
  };
  for (const auto& [v, text] : floats) EXPECT_EQ(floating_text(v), text) << v;
  // The system's JSON reader takes -0 as a floating-point number, as it does 5.0 (nlohmann alone
  // would make it the integer 0).
  EXPECT_EQ(describe(json_text::parse("-0")), "floating point `-0.0`");
  EXPECT_EQ(describe(json_text::parse("-0.0")), "floating point `-0.0`");
  EXPECT_EQ(describe(json_text::parse("0")), "integer `0`");
  EXPECT_EQ(describe_string("a\"b\\c\nd\te\x01ção"), "string \"a\\\"b\\\\c\\nd\\te\\u{1}ção\"");
  EXPECT_EQ(describe(Json::parse("[]")), "sequence");
  EXPECT_EQ(describe(Json::parse("{}")), "map");
  EXPECT_EQ(describe(Json::parse("false")), "boolean `false`");
  EXPECT_EQ(describe(Json::parse("-12")), "integer `-12`");
}

// The flag selects the lookup: an optional integer `limit` or a required string `store`. Both
// throw Failure, not ReadError, with the argument and the command named in front of the reason.
std::string argument_refusal(const std::string& args, bool optional) {
  try {
    if (optional) {
      json_args::optional<std::int64_t>(Json::parse(args), "cash_details", "limit");
    } else {
      json_args::required<std::string>(Json::parse(args), "cash_details", "store");
    }
    return "";
  } catch (const Failure& f) {
    return f.message();
  }
}

TEST(JsonArgs, LookupAndMessages) {
  EXPECT_EQ(argument_refusal("{}", false),
            "invalid args `store` for command `cash_details`: command cash_details missing required key store");
  // An array has no named members, so it is answered like an object that lacks the key.
  EXPECT_EQ(argument_refusal("[]", false),
            "invalid args `store` for command `cash_details`: command cash_details missing required key store");
  // A null is a member that is present, so the complaint is about its type and not about a missing
  // key. For the optional lookup further down, null is accepted.
  EXPECT_EQ(argument_refusal(R"({"store":null})", false),
            "invalid args `store` for command `cash_details`: invalid type: null, expected a string");
  EXPECT_EQ(argument_refusal(R"({"store":"s"})", false), "");
  EXPECT_EQ(argument_refusal(R"({"limit":null})", true), "");
  EXPECT_EQ(argument_refusal(R"({"limit":5.0})", true),
            "invalid args `limit` for command `cash_details`: invalid type: floating point `5.0`, expected i64");
  EXPECT_EQ(json_args::optional<std::int64_t>(Json::parse(R"({"limit":7})"), "c", "limit"), 7);
  // This overload hands the member to the given function and returns its result: 3 becomes 6.
  const auto custom =
      json_args::required(Json::parse(R"({"n":3})"), "c", "n", [](const Json& v) { return v.get<int>() * 2; });
  EXPECT_EQ(custom, 6);
}

}  // namespace vexul::json_read_test
