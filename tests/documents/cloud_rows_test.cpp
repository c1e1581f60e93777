/*
 * Checks how cloud rows are read from parsed JSON and how a head is written back. Each table row
 * pairs a JSON text with the exact refusal it must give, and an empty message means the text is
 * accepted. Records may arrive as an object or as an array of their fields in declaration order,
 * and a page is a sequence of such records in either form. Written heads are fed back through the
 * same reader, so a change to field order, defaults or wording shows up here.
 */
#include "documents/cloud_rows.h"

#include <gtest/gtest.h>

#include "read_cases.h"

namespace vexul::cloud_rows {
namespace {

using test_cases::Case;
using test_cases::refusal;

TEST(HeadRead, Cases) {
  // Members that are present are checked before absent ones are looked for, so
  // `{"commercial_number":12.0}` reports the number and not the missing `entity_kind`. When
  // several are absent, the first in declaration order is named. For a short array the reported
  // length is the position of the first required field that ran out: `[]` gives 3, because the
  // three leading fields have defaults and `entity_kind` sits at position 3. Seven elements are
  // enough, since `sync_status` and `sync_error` may be left off.
  const Case cases[] = {
      {"minimal", R"({"entity_kind":"order","entity_id":"e","revision":3,"document":{}})", ""},
      {"lacks kind and revision", R"({"entity_id":"e","document":{}})", "missing field `entity_kind`"},
      {"lacks document", R"({"entity_kind":"order","entity_id":"e","revision":3})", "missing field `document`"},
      {"number 12.0", R"({"commercial_number":12.0})", "invalid type: floating point `12.0`, expected i64"},
      {"number text", R"({"commercial_number":"12"})", "invalid type: string \"12\", expected i64"},
      {"number 2^63", R"({"commercial_number":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"closed null", R"({"cash_session_closed":null})", "invalid type: null, expected a boolean"},
      {"closed 0", R"({"cash_session_closed":0})", "invalid type: integer `0`, expected a boolean"},
      {"sync_status null", R"({"sync_status":null})", "invalid type: null, expected a string"},
      {"document null", R"({"entity_kind":"o","entity_id":"e","revision":1,"document":null})",
       "invalid type: null, expected struct Document"},
      {"document array", R"({"entity_kind":"o","entity_id":"e","revision":1,"document":[]})", ""},
      {"inner failure", R"({"entity_kind":"o","entity_id":"e","revision":1,"document":{"items":[{}]}})",
       "missing field `id`"},
      {"other keys", R"({"Entity_kind":1,"x":[{}],"entity_kind":"o","entity_id":"e","revision":1,"document":{}})", ""},
      {"key order", R"({"cash_session_closed":1,"revision":"r"})", "invalid type: integer `1`, expected a boolean"},
      {"seven elements", R"([null,null,false,"order","e",1,{}])", ""},
      {"six elements", R"([null,null,false,"order","e",1])", "invalid length 6, expected struct Head with 9 elements"},
      {"empty array", "[]", "invalid length 3, expected struct Head with 9 elements"},
      {"four elements", R"([null,null,false,"order"])", "invalid length 4, expected struct Head with 9 elements"},
      {"ten elements", R"([null,null,false,"order","e",1,{},"synced",null,0])",
       "invalid length 10, expected fewer elements in array"},
      {"first element string", R"(["x",null])", "invalid type: string \"x\", expected i64"},
      {"string", "\"h\"", "invalid type: string \"h\", expected struct Head"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(head_from_json_value, c.json), c.message) << c.name;

  // A null optional must equal one that was never sent, and an empty nested document must equal a
  // default one, so the expected head sets just the three required scalars.
  const Head head = head_from_json_value(
      nlohmann::json::parse(R"({"commercial_number":null,"sync_error":null,)"
                            R"("entity_kind":"order","entity_id":"e","revision":3,"document":{}})"));
  Head expected;
  expected.entity_kind = "order";
  expected.entity_id = "e";
  expected.revision = 3;
  EXPECT_EQ(head, expected);
}

TEST(NumberRowAndStockProofRead, Cases) {
  // Neither field has a default here, so the reported length of a short array is simply the number
  // of elements given.
  const Case rows[] = {
      {"array", R"(["id",42])", ""},
      {"empty array", "[]", "invalid length 0, expected struct NumberRow with 2 elements"},
      {"one element", R"(["id"])", "invalid length 1, expected struct NumberRow with 2 elements"},
      {"three elements", R"(["id",42,1])", "invalid length 3, expected fewer elements in array"},
      {"number 42.5", R"({"id":"i","number":42.5})", "invalid type: floating point `42.5`, expected i64"},
      {"number text", R"({"id":"i","number":"42"})", "invalid type: string \"42\", expected i64"},
      {"null", "null", "invalid type: null, expected struct NumberRow"},
  };
  for (const auto& c : rows) EXPECT_EQ(refusal(number_row_from_json_value, c.json), c.message) << c.name;

  // The reader checks types, not ranges: a zero version and a positive delta both pass. With both
  // numbers sent as strings the message quotes "1" and not "7", because parsed objects are visited
  // in byte order of their keys and `delta_milliunits` sorts before `version`.
  const Case proofs[] = {
      {"object", R"({"product_id":"p","version":7,"delta_milliunits":-2000})", ""},
      {"zero version and positive delta", R"({"product_id":"p","version":0,"delta_milliunits":5})", ""},
      {"both strings", R"({"product_id":"p","version":"7","delta_milliunits":"1"})",
       "invalid type: string \"1\", expected i64"},
      {"empty object", "{}", "missing field `product_id`"},
      {"lacks delta", R"({"product_id":"p","version":1})", "missing field `delta_milliunits`"},
      {"two elements", R"(["p",1])", "invalid length 2, expected struct StockProof with 3 elements"},
  };
  for (const auto& c : proofs) EXPECT_EQ(refusal(stock_proof_from_json_value, c.json), c.message) << c.name;
}

TEST(CloudPages, WholePageOrNothing) {
  // One bad row refuses the whole page, and the message does not say which row it was. Array rows
  // and object rows may be mixed in one page.
  const Case pages[] = {
      {"object", "{}", "invalid type: map, expected a sequence"},
      {"string", "\"x\"", "invalid type: string \"x\", expected a sequence"},
      {"null", "null", "invalid type: null, expected a sequence"},
      {"empty", "[]", ""},
      {"third lacks version",
       R"([["a",1,-1],{"product_id":"b","version":2,"delta_milliunits":-1},{"product_id":"c","delta_milliunits":-1}])",
       "missing field `version`"},
  };
  for (const auto& c : pages) EXPECT_EQ(refusal(stock_proofs_from_json_value, c.json), c.message) << c.name;
  const auto rows = number_rows_from_json_value(nlohmann::json::parse(R"([["a",1],{"id":"b","number":2}])"));
  // Stops the test here when the size is wrong, so that the index below stays in range.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], (NumberRow{"b", 2}));
}

TEST(HeadWrite, DeclarationOrderAndRoundTrip) {
  Head head;
  head.commercial_number = 12;
  head.entity_kind = "sale";
  head.entity_id = "e";
  head.revision = 2;
  head.document.total_cents = 100;
  head.sync_status = "synced";
  const auto written = head_to_json(head);
  // Collecting the keys in iteration order lets one comparison check both which members are
  // written and their order.
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  // No cash session and not closed: both left out; no sync error: null.
  EXPECT_EQ(keys, (std::vector<std::string>{"commercial_number", "entity_kind", "entity_id", "revision", "document",
                                            "sync_status", "sync_error"}));
  EXPECT_TRUE(written["sync_error"].is_null());
  EXPECT_EQ(head_from_json_value(nlohmann::json::parse(written.dump())), head);
  // Now the optional members swap roles: the number disappears while the session and the closed
  // flag appear. `sync_error` stays in both shapes as null.
  head.commercial_number.reset();
  head.cash_session_id = "s";
  head.cash_session_closed = true;
  const auto linked = head_to_json(head);
  keys.clear();
  for (auto it = linked.begin(); it != linked.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cash_session_id", "cash_session_closed", "entity_kind", "entity_id",
                                            "revision", "document", "sync_status", "sync_error"}));
  EXPECT_EQ(head_from_json_value(nlohmann::json::parse(head_to_text(head))), head);
  // Parsing sorts the keys, so equal dumps mean that the value form holds the same members as the
  // text, whatever order the text used.
  EXPECT_EQ(head_to_value(head).dump(), nlohmann::json::parse(head_to_text(head)).dump());
  // Positions count from zero, and 9, one past the last field, is the answer for an unknown name.
  // Matching is case-sensitive.
  EXPECT_EQ(head_field_from_name("document"), 6u);
  EXPECT_EQ(head_field_from_name("Document"), 9u);
  EXPECT_EQ(stock_proof_field_from_name("delta_milliunits"), 2u);
}

}  // namespace
}  // namespace vexul::cloud_rows
