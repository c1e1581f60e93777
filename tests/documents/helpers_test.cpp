/*
 * Pins the exact results of the document helpers, the JSON entry selectors and the row mappers,
 * mostly by comparing dumped JSON or the message of a thrown Failure. Objects dumped from
 * nlohmann::json list their keys alphabetically, so those expected strings do not follow insertion
 * order. The tests share no state and can run in any order; each builds its own input. Messages
 * are compared whole, so rewording one in the code under test fails a case here.
 */
#include <gtest/gtest.h>

#include "documents/document_helpers.h"
#include "documents/json_entries.h"
#include "documents/row_mappers.h"

namespace vexul {
namespace {

using Json = nlohmann::json;

// Sets only the id and the three values the previous-line lookups compare (product, price, unit);
// the rest of the item keeps its defaults.
document::Item line(std::string id, std::string product, std::int64_t price, std::string unit) {
  document::Item item;
  item.id = std::move(id);
  item.product_id = std::move(product);
  item.unit_price_cents = price;
  item.unit = std::move(unit);
  return item;
}

TEST(DocumentHelpers, PreviousLines) {
  using namespace document_helpers;
  // The last two lines share id and product and differ only in price, which gives the lookup by id
  // and product two candidates. The expected &previous[1] shows that the first match wins and that
  // the result points into this vector, so it is valid only while the vector is left unchanged.
  const std::vector<document::Item> previous = {line("a", "p", 100, "un"), line("b", "q", 200, "kg"),
                                                line("b", "q", 300, "kg")};
  EXPECT_FALSE(find_previous_line_same_product({}, "p", 100, "un"));
  EXPECT_TRUE(find_previous_line_same_product(previous, "p", 100, "un"));
  // Product, price and unit must all match: one cent more, or kg in place of un, is already a
  // different line.
  EXPECT_FALSE(find_previous_line_same_product(previous, "p", 101, "un"));
  EXPECT_FALSE(find_previous_line_same_product(previous, "p", 100, "kg"));
  EXPECT_EQ(find_previous_line_same_id_and_product(previous, "b", "q"), &previous[1]);
  EXPECT_EQ(find_previous_line_same_id_and_product(previous, "a", "q"), nullptr);
}

TEST(DocumentHelpers, SyncStateSeverity) {
  using namespace document_helpers;
  EXPECT_FALSE(sync_state_outranks("error", "error"));
  EXPECT_TRUE(sync_state_outranks_or_equal("error", "error"));
  // True here and false in the strict form below means that pending and syncing share one rank.
  EXPECT_TRUE(sync_state_outranks_or_equal("pending", "syncing"));
  EXPECT_FALSE(sync_state_outranks("pending", "syncing"));
  // Text is not normalised: a capitalised Error ranks level with synced, and empty text still gets
  // a rank, 4, instead of failing.
  EXPECT_EQ(sync_state_rank("Error"), sync_state_rank("synced"));
  EXPECT_EQ(sync_state_rank(""), 4);
  // Checks both directions, so excluded is strictly above each listed state, the unknown "x"
  // included.
  for (const char* other : {"conflict", "error", "pending", "syncing", "synced", "x"}) {
    EXPECT_TRUE(sync_state_outranks("excluded", other)) << other;
    EXPECT_FALSE(sync_state_outranks(other, "excluded")) << other;
  }
  EXPECT_TRUE(sync_state_outranks("conflict", "error"));
}

TEST(DocumentHelpers, IdsParseAndWriters) {
  using namespace document_helpers;
  std::set<std::string> ids;
  extend_id_set(ids, {});
  extend_id_set(ids, {});
  EXPECT_TRUE(ids.empty());
  extend_id_set(ids, {{"b", 1}, {"a", 2}});
  // The number paired with an id has no effect on the set: b arrives with 1 and then 5 and is kept
  // once, and c is added despite its 0.
  extend_id_set(ids, {{"b", 5}, {"c", 0}});
  EXPECT_EQ(ids, (std::set<std::string>{"a", "b", "c"}));

  EXPECT_EQ(parse_json_from_owned_text(std::string(" [1]\n")).dump(), "[1]");
  EXPECT_THROW(parse_json_from_owned_text(std::string("")), json_messages::ReadError);
  // Whitespace around the value is accepted, but a second value after the first is an error, as is
  // empty text.
  EXPECT_THROW(parse_json_from_owned_text(std::string("1 2")), json_messages::ReadError);

  // Members come out in the order they are written, so entity_id precedes document here, the
  // reverse of a sorted dump.
  ObjectText head;
  head.member("entity_id", "e");
  document::Document d;
  write_document_field(head, d);
  const std::string text = head.finish();
  EXPECT_EQ(text.substr(0, 30), R"({"entity_id":"e","document":{")");
  // A default document leaves custom_fields out entirely, whereas an empty applied_operations list
  // is still written as [].
  EXPECT_EQ(Json::parse(text)["document"].contains("custom_fields"), false);

  ObjectText product;
  write_applied_operations_field(product, {});
  EXPECT_EQ(product.finish(), R"({"applied_operations":[]})");
  ObjectText fields;
  const std::vector<document::CustomField> custom = {{"field1", "L", "text", "v"}};
  write_custom_fields_field(fields, custom);
  EXPECT_EQ(fields.finish(), R"({"custom_fields":[{"key":"field1","label":"L","kind":"text","value":"v"}]})");
  EXPECT_STREQ(quantity_invalid_error().message(), "Quantidade inválida");
}

TEST(JsonEntries, NewestFirstAndSelections) {
  using namespace json_entries;
  std::vector<Json> entries = {Json{{"created_at", "2026-01-01T00:00:00.000Z"}, {"n", 1}},
                               Json{{"n", 2}},
                               Json{{"created_at", "2026-01-02T00:00:00.000Z"}, {"n", 3}},
                               Json{{"created_at", 5}, {"n", 4}},
                               Json("not an entry"),
                               Json{{"created_at", "2026-01-01T00:00:00.000Z"}, {"n", 6}}};
  // Entry 3 has the latest date. Entries 1 and 6 tie and keep their input order, so the sort must
  // stay stable. Entries with a missing or non-text created_at, and the one that is no object,
  // follow in input order.
  sort_newest_first(entries);
  std::vector<Json> order;
  // Indexing a JSON string by key would throw, so the non-object entry is marked with "x".
  for (const auto& e : entries) order.push_back(e.is_object() ? e["n"] : Json("x"));
  EXPECT_EQ(Json(order).dump(), R"([3,1,6,2,4,"x"])");

  const std::vector<Json> history = {Json{{"customer_id", ""}, {"customer", "Ana"}}, Json{{"customer", " ANA "}},
                                     Json{{"customer_id", "c1"}}, Json{{"customer_id", 7}, {"customer", "Bia"}}};
  std::vector<std::string> seen;
  // The callback gets an id whenever customer_id is text, even empty text, so the name Ana is not
  // used for the first entry. A missing or numeric id falls back to the name, passed untrimmed as
  // " ANA ".
  const auto selected =
      select_customer_entries(history, [&](std::optional<std::string_view> id, std::string_view name) {
        seen.push_back(id ? "id:" + std::string(*id) : "name:" + std::string(name));
        return id.has_value() && *id == "c1";
      });
  EXPECT_EQ(seen, (std::vector<std::string>{"id:", "name: ANA ", "id:c1", "name:Bia"}));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], history[2]);

  const std::vector<Json> events = {Json{{"sync_state", "Synced"}}, Json{{"sync_state", "synced"}, {"n", 1}},
                                    Json{{"sync_state", "pending"}}, Json{{"sync_state", "synced"}, {"n", 2}}};
  // The cursor remembers its position: each search resumes after the last hit, giving 1, then 2,
  // then nothing. The capitalised "Synced" does not count.
  SyncedEntries synced(events);
  EXPECT_EQ(find_synced_entry(synced)->at("n"), 1);
  EXPECT_EQ(find_synced_entry(synced)->at("n"), 2);
  EXPECT_FALSE(find_synced_entry(synced).has_value());
  SyncedEntries none(std::span<const Json>{});
  EXPECT_FALSE(none.next().has_value());
}

// Returns the message of a Failure, or empty text if f finishes normally. Other exception types
// pass through and fail the test.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
    return "";
  } catch (const Failure& e) {
    return e.message();
  }
}

TEST(RowMappers, ParsedRowsAndMessages) {
  using namespace row_mappers;
  EXPECT_EQ(parse_finance_queue_event("{\"a\":1}\n ").dump(), R"({"a":1})");
  EXPECT_EQ(failure_of([] { parse_finance_queue_event("{} x"); }), "Fila financeira inválida");
  EXPECT_EQ(failure_of([] { parse_finance_queue_event(""); }), "Fila financeira inválida");

  // Row columns win over members of the same name in the payload, so "old" becomes "o" while x
  // survives. A null payload counts as an empty object.
  EXPECT_EQ(operational_push_event_from_row("o", "t", R"({"operation":"old","x":1})").dump(),
            R"({"operation":"o","terminal":"t","x":1})");
  EXPECT_EQ(operational_push_event_from_row("o", "t", "null").dump(), R"({"operation":"o","terminal":"t"})");
  EXPECT_EQ(failure_of([] { operational_push_event_from_row("o", "t", "{"); }), "Evento inválido");

  // Only a JSON true marks a supplier as deleted, so 1 yields false. A missing name or tax_id is
  // written as null.
  EXPECT_EQ(supplier_entry_from_preference_row("s1", R"({"name":"N","deleted":1})").dump(),
            R"({"deleted":false,"id":"s1","name":"N","tax_id":null})");
  EXPECT_EQ(supplier_entry_from_preference_row("s1", R"({"deleted":true,"tax_id":"1"})").dump(),
            R"({"deleted":true,"id":"s1","name":null,"tax_id":"1"})");
  EXPECT_EQ(failure_of([] { supplier_entry_from_preference_row("s", "x"); }), "Fornecedor inválido");

  EXPECT_EQ(support_message_event_from_row("o", R"({"store":"old","body":"b"})", "s", "u", "t").dump(),
            R"({"body":"b","operation":"o","operator":"u","store":"s","terminal":"t"})");
  EXPECT_EQ(failure_of([] { support_message_event_from_row("o", "[", "s", "u", "t"); }), "Mensagem inválida");

  // Starts as "-" so that the empty text expected later proves the callback ran: the numeric
  // operation 5 is passed to it as empty text.
  std::string asked = "-";
  // The callback's answer becomes resolution_pending, and the state argument replaces the stored
  // "x".
  const auto entry = advance_history_entry_from_row(R"({"operation":5,"sync_state":"x"})", "pending", std::nullopt,
                                                    [&](std::string_view op) { return asked = op, true; });
  EXPECT_EQ(asked, "");
  EXPECT_EQ(entry.dump(), R"({"operation":5,"resolution_pending":true,"sync_error":null,"sync_state":"pending"})");
  // The callback throws a different message, so getting the history message proves that the row is
  // parsed before the callback is asked.
  EXPECT_EQ(failure_of([] {
              advance_history_entry_from_row("nope", "synced", std::nullopt, [](std::string_view) -> bool {
                throw Failure("consulta não deveria rodar");
              });
            }),
            "Histórico financeiro inválido");

  // With no stored sync row values, the status falls back to synced and the error to null; a given
  // status is kept.
  EXPECT_EQ(operational_record_entry_from_row("user", "u1", 3, R"({"a":1})", std::nullopt, std::nullopt).dump(),
            R"({"document":{"a":1},"id":"u1","kind":"user","revision":3,"sync_error":null,"sync_status":"synced"})");
  EXPECT_EQ(operational_record_entry_from_row("user", "u1", 3, "{}", std::string("falhou"),
                                              std::string("pending"))["sync_status"],
            "pending");
  EXPECT_EQ(failure_of([] { operational_record_entry_from_row("user", "u1", 3, "{,}", std::nullopt, std::nullopt); }),
            "Cadastro inválido");
}

TEST(RowMappers, CategoryOptions) {
  // The lowercase "category:" prefix is stripped repeatedly, so "category:category:8" gives id 8,
  // and a bare prefix gives an empty id. Only a boolean true in deleted drops an entry; the text
  // "true" does not. A name of any type is passed on unchanged, so 3 stays a number.
  const std::vector<Json> directory = {
      Json{{"key", "category:7"}, {"revision", 1}, {"document", {{"name", "Peças"}}}},
      Json{{"key", "category:category:8"}, {"document", {{"name", 3}, {"deleted", "true"}}}},
      Json{{"key", "category:"}},
      Json{{"key", "Category:9"}, {"document", {{"name", "x"}}}},
      Json{{"key", "category9"}},
      Json{{"key", "supplier:1"}, {"document", {{"name", "x"}}}},
      Json{{"key", "category:10"}, {"document", {{"deleted", true}}}},
      Json{{"key", 5}},
  };
  EXPECT_EQ(Json(row_mappers::category_options_from_directory(directory)).dump(),
            R"([{"id":"7","name":"Peças"},{"id":"8","name":3},{"id":"","name":null}])");
  EXPECT_TRUE(row_mappers::category_options_from_directory({}).empty());
}

}  // namespace
}  // namespace vexul
