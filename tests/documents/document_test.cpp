/*
 * Checks reading, writing and line arithmetic for the document record and its items, payments and
 * custom fields. The value entry works on parsed JSON, where keys are already sorted and repeats
 * are gone; the text entry reads members as written and adds line and column to its messages.
 * Tables pair an input with its exact refusal, empty for acceptance. Round trips, with fixed and
 * with random documents, tie the writer to both readers, so defaults, omission rules and field
 * order have to change together.
 */
#include "documents/document.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "read_cases.h"

namespace vexul::document {
namespace {

using test_cases::Case;
using test_cases::refusal;
using test_cases::text_refusal;

// The five members that an item cannot do without, kept without braces so that tests can add more.
constexpr const char* kLine =
    R"("id":"l1","product_id":"p1","quantity_milliunits":1000,"unit_price_cents":250,"discount_cents":0)";

// A non-empty `extra` must start with a comma, because it is placed straight after the last
// required member.
std::string line(const std::string& extra) { return std::string("{") + kLine + extra + "}"; }

TEST(DocumentRead, ValueFormCases) {
  // Twenty-four valid elements and one surplus. Everything before the last must be acceptable, or
  // the refusal would be about that element and not about the length.
  const std::string long_array =
      "[0,null,\"\",0,[],[],\"\",\"\",null,[],\"\",\"\",\"s\",0,0,\"\",\"\",null,null,null,\"\",null,null,null,1]";
  // Each field of a document has a default, so `{}` and `[]` both pass, yet null is accepted just
  // for optional fields such as `seller_id`. An integer field refuses floating point even when it
  // is whole, as in 5.0 or 1e3. How a large number is refused follows from how it was parsed: 2^63
  // still fits an unsigned integer and is an invalid value, while 2^64 and anything below the
  // signed minimum become floating point and are an invalid type.
  const Case cases[] = {
      {"empty object", "{}", ""},
      {"empty array", "[]", ""},
      {"null", "null", "invalid type: null, expected struct Document"},
      {"string", "\"doc\"", "invalid type: string \"doc\", expected struct Document"},
      {"number", "5", "invalid type: integer `5`, expected struct Document"},
      {"boolean", "true", "invalid type: boolean `true`, expected struct Document"},
      {"status null", R"({"status":null})", "invalid type: null, expected a string"},
      {"seller_name null", R"({"seller_name":null})", "invalid type: null, expected a string"},
      {"items null", R"({"items":null})", "invalid type: null, expected a sequence"},
      {"items element null", R"({"items":[null]})", "invalid type: null, expected struct Item"},
      {"items as number", R"({"items":5})", "invalid type: integer `5`, expected a sequence"},
      {"seller_id null", R"({"seller_id":null})", ""},
      {"seller_id number", R"({"seller_id":3})", "invalid type: integer `3`, expected a string"},
      {"total 1.0", R"({"total_cents":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {"total 5.0", R"({"total_cents":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {"total 1e3", R"({"total_cents":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {"total 12.5", R"({"total_cents":12.5})", "invalid type: floating point `12.5`, expected i64"},
      {"total -0", R"({"total_cents":-0})", "invalid type: floating point `-0.0`, expected i64"},
      {"total 0", R"({"total_cents":0})", ""},
      {"total digits", R"({"total_cents":"100"})", "invalid type: string \"100\", expected i64"},
      {"total max", R"({"total_cents":9223372036854775807})", ""},
      {"total min", R"({"total_cents":-9223372036854775808})", ""},
      {"total 2^63", R"({"total_cents":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"total 2^64-1", R"({"total_cents":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"total 2^64", R"({"total_cents":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected i64"},
      {"total below min", R"({"total_cents":-9223372036854775809})",
       "invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {"unknown keys skipped", R"({"extra":{"a":[1,{"b":null}]},"Status":5,"":[]})", ""},
      // Members come in byte order of their keys: `items` sorts before `total_cents`.
      {"first in key order", R"({"total_cents":"x","items":5})", "invalid type: integer `5`, expected a sequence"},
      {"array 24",
       "[0,null,\"\",0,[],[],\"\",\"\",null,[],\"\",\"\",\"s\",0,0,\"\",\"\",null,null,null,\"\",null,null,null]", ""},
      {"array 25", long_array, "invalid length 25, expected fewer elements in array"},
      {"array position 1 null", "[0,null]", ""},
      {"array position 2 null", "[0,null,null]", "invalid type: null, expected a string"},
      {"third line fails", ("{\"items\":[" + line("") + "," + line("") + ",{\"id\":\"x\"}]}"),
       "missing field `product_id`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(document_from_json_value, c.json), c.message) << c.name;
  }
}

TEST(DocumentRead, DefaultsAndPresence) {
  // An absent status becomes "completed", not an empty text, so the default document is not all
  // blanks.
  const Document empty = document_from_json_value(nlohmann::json::object());
  EXPECT_EQ(empty, Document{});
  EXPECT_EQ(empty.status, "completed");
  EXPECT_FALSE(empty.seller_id.has_value());

  // Defaults apply to absence alone: a status sent as an empty text stays empty, and an empty
  // `seller_id` stays present, distinct from null.
  EXPECT_EQ(document_from_json_value(nlohmann::json::parse(R"({"status":""})")).status, "");
  EXPECT_EQ(document_from_json_value(nlohmann::json::parse(R"({"seller_id":""})")).seller_id,
            std::optional<std::string>(""));

  // Twelve elements fill positions 0 to 11, ending with `plate`. `status` is position 12, so it
  // and everything after it take their defaults.
  const auto twelve = document_from_json_value(nlohmann::json::parse(R"([1,"s","n",0,[],[],"","",null,[],"",""])"));
  EXPECT_EQ(twelve.stock_commitment_version, 1);
  EXPECT_EQ(twelve.seller_id, std::optional<std::string>("s"));
  EXPECT_EQ(twelve.status, "completed");

  // Members that were not sent must not disturb the rest: the expected document is a default one
  // with a single payment added.
  const auto payments_only = document_from_json_value(
      nlohmann::json::parse(R"({"payments":[{"method":"cash","amount_cents":1500,"tendered_cents":2000}]})"));
  Document expected;
  expected.payments.push_back({"cash", 1500, 2000});
  EXPECT_EQ(payments_only, expected);
}

TEST(ItemRead, Cases) {
  // Present members are checked first, so `{"notes":5}` complains about the number and not about
  // the missing `id`. With two wrong members the value entry reports the one that sorts first:
  // `brand` is 2 and `unit` is 1, and the message names 2. The two leading fields have defaults,
  // so `[]` reports length 2, the position of `id`. Negative amounts pass, because the reader
  // checks the type and not the range.
  const Case cases[] = {
      {"required only", line(""), ""},
      {"lacks id and discount", R"({"product_id":"p","quantity_milliunits":1,"unit_price_cents":1})",
       "missing field `id`"},
      {"lacks price and discount", R"({"id":"i","product_id":"p","quantity_milliunits":1})",
       "missing field `unit_price_cents`"},
      {"ID is not id", R"({"ID":"i","product_id":"p","quantity_milliunits":1,"unit_price_cents":1,"discount_cents":0})",
       "missing field `id`"},
      {"price_edited skipped", line(R"(,"price_edited":true)"), ""},
      {"bad member before missing", R"({"notes":5})", "invalid type: integer `5`, expected a string"},
      {"unit and brand numbers", line(R"(,"unit":1,"brand":2)"), "invalid type: integer `2`, expected a string"},
      {"no_stock_control text", line(R"(,"no_stock_control":"true")"),
       "invalid type: string \"true\", expected a boolean"},
      {"quantity 1000.0", R"({"id":"i","product_id":"p","quantity_milliunits":1000.0})",
       "invalid type: floating point `1000.0`, expected i64"},
      {"notes null", line(R"(,"notes":null)"), "invalid type: null, expected a string"},
      {"negative read",
       R"({"id":"i","product_id":"p","quantity_milliunits":-1,"unit_price_cents":-2,"discount_cents":-3})", ""},
      {"empty array", "[]", "invalid length 2, expected struct Item with 15 elements"},
      {"only true", "[true]", "invalid length 2, expected struct Item with 15 elements"},
      {"four elements", R"([false,0,"i","p"])", "invalid length 4, expected struct Item with 15 elements"},
      {"seven elements", R"([false,0,"i","p",1,2,3])", ""},
      {"fifteen elements", R"([true,3,"i","p",1,2,3,"n","a","c","u","s","b","percent","12,5"])", ""},
      {"sixteen elements", R"([true,3,"i","p",1,2,3,"n","a","c","u","s","b","percent","12,5",0])",
       "invalid length 16, expected fewer elements in array"},
      {"string", "\"x\"", "invalid type: string \"x\", expected struct Item"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(item_from_json_value, c.json), c.message) << c.name;
  }
  // Seven elements end with `discount_cents`, the last required field. The eight texts after it
  // default to empty.
  const Item seven = item_from_json_value(nlohmann::json::parse(R"([false,0,"i","p",1,2,3])"));
  EXPECT_EQ(seven.id, "i");
  EXPECT_TRUE(seven.notes.empty() && seven.discount_percent.empty());
}

TEST(PaymentAndCustomFieldRead, Cases) {
  // All three fields are required, so the reported length of a short array equals its size.
  // Unknown members are skipped whatever they hold, and `Method` counts as unknown because names
  // are case-sensitive. In the last row `tendered_cents` is written first, but `method` sorts
  // before it and is the one reported.
  const Case payments[] = {
      {"object", R"({"method":"cash","amount_cents":1500,"tendered_cents":2000})", ""},
      {"array", R"(["cash",1500,2000])", ""},
      {"no tendered", R"({"method":"cash","amount_cents":1500})", "missing field `tendered_cents`"},
      {"empty object", "{}", "missing field `method`"},
      {"method null", R"({"method":null,"amount_cents":1,"tendered_cents":1})",
       "invalid type: null, expected a string"},
      {"amount 12.5", R"(["cash",12.5,1])", "invalid type: floating point `12.5`, expected i64"},
      {"amount -0", R"(["cash",-0,1])", "invalid type: floating point `-0.0`, expected i64"},
      {"tendered -0", R"({"method":"cash","amount_cents":0,"tendered_cents":-0})",
       "invalid type: floating point `-0.0`, expected i64"},
      {"amount digits", R"(["cash","1250",1])", "invalid type: string \"1250\", expected i64"},
      {"amount 2^63", R"(["cash",9223372036854775808,1])",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"amount -5", R"(["cash",-5,1])", ""},
      {"extra members", R"({"Method":1,"x":{"y":[]},"method":"pix","amount_cents":1,"tendered_cents":1})", ""},
      {"two elements", R"(["cash",1])", "invalid length 2, expected struct Payment with 3 elements"},
      {"empty array", "[]", "invalid length 0, expected struct Payment with 3 elements"},
      {"four elements", R"(["cash",1,1,1])", "invalid length 4, expected fewer elements in array"},
      {"boolean", "false", "invalid type: boolean `false`, expected struct Payment"},
      {"key order", R"({"tendered_cents":"x","method":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : payments) EXPECT_EQ(refusal(payment_from_json_value, c.json), c.message) << c.name;

  // The value must be sent even when it is empty. An entry with just key, label and kind is
  // refused, and so is a null value.
  const Case fields[] = {
      {"lacks label and value", R"({"key":"field1","kind":"text"})", "missing field `label`"},
      {"definition shape", R"({"key":"field1","label":"L","kind":"text"})", "missing field `value`"},
      {"empty value", R"({"key":"field1","label":"L","kind":"text","value":""})", ""},
      {"value null", R"({"key":"field1","label":"L","kind":"text","value":null})",
       "invalid type: null, expected a string"},
      {"three elements", R"(["a","b","c"])", "invalid length 3, expected struct CustomField with 4 elements"},
      {"number", "7", "invalid type: integer `7`, expected struct CustomField"},
  };
  for (const auto& c : fields) EXPECT_EQ(refusal(custom_field_from_json_value, c.json), c.message) << c.name;
}

// The text entry reads members in the order written and sees repeated keys.
TEST(DocumentText, Cases) {
  // Three hundred nested lists under an unknown key: skipping a value must cope with this depth
  // instead of refusing it.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // Columns count from one and point at the byte where reading stopped. A repeated key is reported
  // at its closing quote, and a null first value still counts as seen; unknown keys may repeat. A
  // refused number is reported one past its last digit: in `{"total_cents":-0}` the digits end at
  // column 17 and the message says 18. `unit` is reported before `brand` here, since members are
  // taken in written order. Surplus array elements give "trailing characters" instead of the
  // length message of the value entry.
  const Case cases[] = {
      {"object",
       R"({"notes":"a","items":[)"
       "{\"id\":\"i\",\"product_id\":\"p\",\"quantity_milliunits\":1,\"unit_price_cents\":2,\"discount_cents\":0}]}",
       ""},
      {"whitespace after", "{}\n \t\r", ""},
      {"trailing character", "{} x", "trailing characters at line 1 column 4"},
      {"second value", "{}{}", "trailing characters at line 1 column 3"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"whitespace only", "  ", "EOF while parsing a value at line 1 column 2"},
      {"not a record", "\"x\"", "invalid type: string \"x\", expected struct Document at line 1 column 3"},
      {"notes twice", R"({"notes":"a","notes":"a"})", "duplicate field `notes` at line 1 column 20"},
      {"seller_id twice after null", R"({"seller_id":null,"seller_id":"s"})",
       "duplicate field `seller_id` at line 1 column 29"},
      {"unknown key twice", R"({"x":1,"x":2})", ""},
      {"unit first in text", R"({"items":[{"unit":1,"brand":2}]})",
       "invalid type: integer `1`, expected a string at line 1 column 20"},
      {"deep skipped value", ("{\"skip\":" + deep + "}"), ""},
      {"item duplicate id", R"({"items":[{"id":"a","id":"a"}]})", "duplicate field `id` at line 1 column 24"},
      {"item sixteen", R"({"items":[[true,3,"i","p",1,2,3,"n","a","c","u","s","b","m","d",0]]})",
       "trailing characters at line 1 column 66"},
      {"item trailing comma", R"({"items":[[true,3,"i","p",1,2,3,"n","a","c","u","s","b","m","d",]]})",
       "trailing comma at line 1 column 65"},
      {"payment four", R"({"payments":[["cash",1,1,1]]})", "trailing characters at line 1 column 27"},
      {"syntax: open object", R"({"notes":"a")", "EOF while parsing an object at line 1 column 12"},
      {"syntax: open list", R"({"items":[)", "EOF while parsing a list at line 1 column 10"},
      {"syntax: open string", R"({"notes":"a)", "EOF while parsing a string at line 1 column 11"},
      {"syntax: key", R"({1:2})", "key must be a string at line 1 column 2"},
      {"syntax: object trailing comma", R"({"notes":"a",})", "trailing comma at line 1 column 14"},
      {"syntax: escape", R"({"notes":"\q"})", "invalid escape at line 1 column 12"},
      {"syntax: number", R"({"total_cents":-})", "invalid number at line 1 column 17"},
      {"syntax: control", "{\"notes\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"byte order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"total -0", R"({"total_cents":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 18"},
      {"payment -0", R"({"payments":[["cash",-0 ,1]]})",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 24"},
      {"line count", "{\n\"total_cents\":\n1.5}",
       "invalid type: floating point `1.5`, expected i64 at line 3 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_refusal(document_from_json_text, c.json), c.message) << c.name;
  }
}

// Empty text, broken syntax, a wrong type and a repeated key must all end in the same message, so
// callers of the stored form never see reader details or positions.
TEST(DocumentText, StoredTextFailsWithOneMessage) {
  EXPECT_EQ(stored_document_from_text(R"({"status":"open"})").status, "open");
  for (const char* bad : {"", "{} x", R"({"notes":1})", "[", R"({"notes":"a","notes":"b"})"}) {
    try {
      stored_document_from_text(bad);
      // Reached only when the bad text was accepted.
      ADD_FAILURE() << bad;
    } catch (const json_messages::ReadError&) {
      ADD_FAILURE() << "reader message escaped for " << bad;
    } catch (const Failure& f) {
      EXPECT_STREQ(f.message(), "Registro local inválido");
    }
  }
}

// Builds a document with values that are easy to lose on the way: an empty status that must not
// turn back into "completed", a negative total, accents and quotes in a name. Several optionals
// stay unset, so that absence is covered too.
Document full_document() {
  Document d;
  d.stock_commitment_version = 1;
  d.seller_id = "s1";
  d.seller_name = "Ana";
  d.seller_commission_bps = 250;
  Item item;
  item.id = "l1";
  item.product_id = "p1";
  item.quantity_milliunits = 1500;
  item.unit_price_cents = 999;
  item.discount_cents = 10;
  item.name = "Óleo \"20W\"";
  item.unit = "un";
  d.items.push_back(item);
  // The list holds a copy of the first line, so changing `item` again leaves that copy alone. The
  // second line differs from it just in these three members, which the first leaves at their
  // defaults.
  item.no_stock_control = true;
  item.stock_policy_version = 4;
  item.brand = "Marca";
  d.items.push_back(item);
  d.payments.push_back({"pix", 500, 500});
  d.custom_fields.push_back({"field3", "Telefone", "phone", "+55"});
  d.status = "";
  d.total_cents = -5;
  d.occurred_at = "2026-01-02T03:04:05.678Z";
  d.cancelled_terminal = "t";
  return d;
}

TEST(DocumentWrite, RoundTripInBothEntries) {
  // The default document exercises the omitted members and the full one the written ones. Each
  // text goes through both entries, so writer, text reader and value reader have to agree.
  for (const Document& d : {Document{}, full_document()}) {
    const std::string text = document_to_json_text(d);
    EXPECT_EQ(document_from_json_text(text), d) << text;
    EXPECT_EQ(document_from_json_value(nlohmann::json::parse(text)), d) << text;
  }
}

// Random documents, every text of them made of escapes, controls, accents, four-byte characters,
// U+FFFD itself and invalid bytes: the stored text reads back as the document it was written from
// whenever reads_back_as_written says so, which it does for every document of well-formed texts
// without U+FFFD and for none holding an invalid byte.
TEST(DocumentWrite, AStoredTextReadsBackAsWrittenUnlessBytesWereReplaced) {
  // The fixed seed makes each run draw the same documents, so a failure can be repeated.
  std::mt19937_64 random(424242);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  enum Texts { well_formed, with_replacement_char, with_invalid_byte };
  // Captured by reference in `text` below, so changing it in the loop switches what later texts
  // may contain.
  Texts kind = well_formed;
  // Joins zero to four pieces, then, for the two special kinds, adds the special bytes to about
  // one text in four. Many texts of those kinds therefore stay ordinary.
  const auto text = [&] {
    // The zero byte needs the count constructor, because a string literal would end at it and
    // yield an empty piece.
    static const std::vector<std::string> pieces = {
        "a", "Óleo \"20W\"", "\\", "\n\t", std::string(1, '\0'), "\x01\x1f\x7f", "ç€", "\xf0\x9f\x98\x80", " ", "/"};
    std::string out;
    for (std::size_t n = pick(5); n > 0; --n) out += pieces[pick(pieces.size())];
    if (kind == with_replacement_char && pick(4) == 0) out += "\xef\xbf\xbd";
    // Two ways of being invalid UTF-8: a lead byte with nothing after it, and the three-byte
    // encoding of a surrogate.
    if (kind == with_invalid_byte && pick(4) == 0) out += pick(2) ? "\xc3" : "\xed\xa0\x80";
    return out;
  };
  // Empty about one time in three. A present value can still be an empty text, which must not be
  // confused with absence after the round trip.
  const auto maybe = [&]() -> std::optional<std::string> {
    if (pick(3) == 0) return std::nullopt;
    return text();
  };
  // Half of the draws come from the edges, zero and both limits among them, since zero may be
  // omitted on writing and the limits must survive as exact integers.
  const auto integer = [&]() -> std::int64_t {
    static const std::vector<std::int64_t> special = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max()};
    return pick(2) ? special[pick(special.size())] : static_cast<std::int64_t>(random());
  };
  int fast = 0;
  for (int i = 0; i < 600; ++i) {
    // Cycles through the kinds, so 600 rounds give 200 documents of each.
    kind = static_cast<Texts>(i % 3);
    Document d;
    d.stock_commitment_version = integer();
    d.seller_id = maybe();
    d.seller_name = text();
    d.seller_commission_bps = integer();
    for (std::size_t n = pick(4); n > 0; --n) {
      // Fifteen values in declaration order of the item. Evaluation inside braces runs left to
      // right, so the drawn sequence does not depend on the compiler.
      d.items.push_back({pick(2) == 1, integer(), text(), text(), integer(), integer(), integer(), text(), text(),
                         text(), text(), text(), text(), text(), text()});
    }
    for (std::size_t n = pick(3); n > 0; --n) d.payments.push_back({text(), integer(), integer()});
    d.notes = text();
    d.customer = text();
    d.customer_id = maybe();
    for (std::size_t n = pick(3); n > 0; --n) d.custom_fields.push_back({text(), text(), text(), text()});
    d.motorcycle = text();
    d.plate = text();
    d.status = text();
    d.total_cents = integer();
    d.total_discount_cents = integer();
    d.occurred_at = text();
    d.sale_operator_id = text();
    d.converted_sale_id = maybe();
    d.converted_order_id = maybe();
    d.original_quote_id = maybe();
    d.cancellation_reason = text();
    d.cancelled_at = maybe();
    d.cancelled_by = maybe();
    d.cancelled_terminal = maybe();

    const std::string stored = document_to_json_text(d);
    // Looks in the written text, not in the document: an invalid byte is replaced by U+FFFD on
    // writing, so this finds replaced bytes and characters that were there from the start alike.
    const bool has_fffd = stored.find("\xef\xbf\xbd") != std::string::npos;
    if (kind == well_formed) EXPECT_TRUE(reads_back_as_written(stored)) << stored;
    // The check cannot tell an original U+FFFD from a replacement, so it has to answer no for
    // both. A document of the invalid kind that happened to draw no bad byte has none in its text
    // and must answer yes.
    if (has_fffd || kind == with_invalid_byte) EXPECT_EQ(reads_back_as_written(stored), !has_fffd) << stored;
    // The promise under test: when the answer is yes, reading the stored text gives back an equal
    // document. When it is no, nothing is claimed about the result.
    if (reads_back_as_written(stored)) {
      EXPECT_EQ(stored_document_from_text(stored), d) << stored;
      ++fast;
    }
  }
  // Guards against a check that nearly always says no. The 200 well-formed documents must all
  // count, so exceeding 200 also takes at least one document from the other two kinds.
  EXPECT_GT(fast, 200);
}

TEST(DocumentWrite, StoredFormIsCompactInDeclarationOrder) {
  // Defaults are left out but for the always-written members; converted_sale_id is null.
  EXPECT_EQ(document_to_json_text(Document{}),
            R"({"items":[],"payments":[],"notes":"","customer":"","motorcycle":"","plate":"","status":"completed",)"
            R"("total_cents":0,"occurred_at":"","sale_operator_id":"","converted_sale_id":null,)"
            R"("cancellation_reason":""})");
  // A default sent and an omitted member write alike; so the value forms compare equal.
  Document sent = document_from_json_value(nlohmann::json::parse(
      R"({"total_discount_cents":0,"seller_name":"","seller_id":null,"stock_commitment_version":0})"));
  EXPECT_EQ(document_to_value(sent), document_to_value(Document{}));
  // Sets the members that a default document leaves out, apart from `custom_fields`, to show where
  // each one appears among those that are always written. Still empty, `custom_fields` stays out
  // of this text.
  Document present;
  present.seller_id = "s";
  present.seller_name = "Bia";
  present.seller_commission_bps = 250;
  present.stock_commitment_version = 1;
  present.customer_id = "c";
  present.total_discount_cents = 5;
  present.converted_order_id = "o";
  present.original_quote_id = "q";
  present.cancelled_at = "a";
  present.cancelled_by = "b";
  present.cancelled_terminal = "t";
  EXPECT_EQ(document_to_json_text(present),
            R"({"stock_commitment_version":1,"seller_id":"s","seller_name":"Bia","seller_commission_bps":250,)"
            R"("items":[],"payments":[],"notes":"","customer":"","customer_id":"c","motorcycle":"","plate":"",)"
            R"("status":"completed","total_cents":0,"total_discount_cents":5,"occurred_at":"","sale_operator_id":"",)"
            R"("converted_sale_id":null,"converted_order_id":"o","original_quote_id":"q","cancellation_reason":"",)"
            R"("cancelled_at":"a","cancelled_by":"b","cancelled_terminal":"t"})");
  // The value form holds the same members with keys in byte order.
  EXPECT_EQ(document_to_value(present).dump(), nlohmann::json::parse(document_to_json_text(present)).dump());
  // An item with default values still writes its numbers and most of its texts. Only the stock
  // flag, the policy version and the brand are left out.
  Item item;
  item.id = "i";
  item.product_id = "p";
  EXPECT_EQ(
      item_to_json(item).dump(),
      R"({"id":"i","product_id":"p","quantity_milliunits":0,"unit_price_cents":0,"discount_cents":0,)"
      R"("notes":"","name":"","code":"","unit":"","storage_location":"","discount_mode":"","discount_percent":""})");
  // With values set, the three omitted members appear, and the flag takes its declared place at
  // the front, ahead of `id`.
  item.no_stock_control = true;
  item.stock_policy_version = 2;
  item.brand = "b";
  const auto written = item_to_json(item);
  EXPECT_EQ(written.begin().key(), "no_stock_control");
  EXPECT_EQ(written["brand"], "b");
  // Completes the omission rules: the list is written as soon as it holds an entry.
  EXPECT_TRUE(document_to_json(full_document()).contains("custom_fields"));
}

TEST(DocumentFields, NamesToPositions) {
  // These positions are the array positions used by the readers, so `status` at 12 matches the
  // twelve-element case above. A name that matches nothing gives the field count, 24 for a
  // document and 15 for an item; wrong case, a mere prefix and an empty name all count as unknown.
  EXPECT_EQ(document_field_from_name("stock_commitment_version"), 0u);
  EXPECT_EQ(document_field_from_name("status"), 12u);
  EXPECT_EQ(document_field_from_name("cancelled_terminal"), 23u);
  EXPECT_EQ(document_field_from_name("Status"), 24u);
  EXPECT_EQ(item_field_from_name("discount_percent"), 14u);
  EXPECT_EQ(item_field_from_name("i"), 15u);
  EXPECT_EQ(item_field_from_name(""), 15u);
  EXPECT_EQ(payment_field_from_name("tendered_cents"), 2u);
  EXPECT_EQ(custom_field_field_from_name("value"), 3u);
}

TEST(DocumentLine, SubtotalIsExactAndRefusesOverflow) {
  // Quantities are in thousandths, so the subtotal is quantity times price divided by 1000. For
  // 1500 and 333 that is 499500 / 1000 = 499.5, which gives 500.
  Item item;
  item.quantity_milliunits = 1500;
  item.unit_price_cents = 333;
  EXPECT_EQ(line_subtotal_cents(item), 500);  // 499.5 rounds up
  // What must fit is the result, not the intermediate product. Here 9e18 times 1000 is far beyond
  // 64 bits, yet dividing by 1000 returns 9e18, just below the signed maximum of about 9.22e18.
  item.quantity_milliunits = 9'000'000'000'000'000'000;
  item.unit_price_cents = 1000;
  EXPECT_EQ(line_subtotal_cents(item), 9'000'000'000'000'000'000);  // the product alone overflows 64 bits
  // Doubling the price makes the result itself 1.8e19, which no longer fits. The answer is then
  // empty instead of a wrapped or clamped amount, so callers have to handle the absence.
  item.unit_price_cents = 2000;
  EXPECT_EQ(line_subtotal_cents(item), std::nullopt);
}

}  // namespace
}  // namespace vexul::document
