// The sync state a head reads from the log, against the plain sorted statements it replaces, on
// random logs: every state, ties of severity and of expected revision, operation ids out of rowid
// order, unreadable last errors, documents that are not JSON and rows of another store.

#include "pdv_store/pdv_heads.h"
#include "pdv_store/pdv_statements.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

namespace vexul::unsynced_states_test {
namespace {

using testing::store_a;

const std::string entity = "e0000001-0000-4000-8000-000000000001";
const std::string other = "e0000002-0000-4000-8000-000000000002";

// The statements as they were, one IN list of the unsynced states sorted by severity.
constexpr sqlite::RowQuery<3, sqlite::Text, sqlite::TextOrNull> sorted_own_state{
    "SELECT state,last_error FROM pdv_operations WHERE establishment_id=?1 AND entity_kind=?2 AND entity_id=?3 "
    "AND state IN('pending','syncing','error','conflict') ORDER BY CASE state WHEN 'conflict' THEN 0 WHEN 'error' "
    "THEN 1 ELSE 2 END,expected_revision,operation_id LIMIT 1"};
constexpr sqlite::RowQuery<3, sqlite::Text, sqlite::TextOrNull> sorted_quote_conversion{
    "SELECT state,last_error FROM pdv_operations WHERE establishment_id=?1 AND ((action='quote_order' AND "
    "json_extract(after_document,'$.converted_order_id')=?2 AND ?3='order') OR (action='quote_sale' AND "
    "json_extract(after_document,'$.converted_sale_id')=?2 AND ?3='sale')) AND "
    "state IN('pending','syncing','error','conflict') ORDER BY CASE state WHEN 'conflict' THEN 0 WHEN 'error' THEN 1 "
    "ELSE 2 END LIMIT 1"};
constexpr sqlite::RowQuery<3, sqlite::Flag> failed_operation_in_list{
    "SELECT EXISTS(SELECT 1 FROM pdv_operations WHERE establishment_id=?1 AND entity_kind=?2 AND entity_id=?3 AND "
    "state IN ('error','conflict'))"};

constexpr sqlite::RowQuery<2, sqlite::Count> unsynced_order_conversions{
    "SELECT count(*) FROM pdv_operations WHERE establishment_id=?1 AND action='quote_order' AND "
    "json_valid(after_document) AND json_extract(after_document,'$.converted_order_id')=?2 AND state<>'synced'"};
constexpr sqlite::RowQuery<3, sqlite::Count> unsynced_count{
    "SELECT count(*) FROM pdv_operations WHERE establishment_id=?1 AND entity_kind=?2 AND entity_id=?3 AND "
    "state<>'synced'"};

// "state/last error", or the failure's text.
template <class Read>
std::string outcome(Read&& read) {
  try {
    const auto row = read();
    if (!row) return "none";
    return std::get<0>(*row) + "/" + std::get<1>(*row).value_or("-");
  } catch (const std::exception& failure) {
    return std::string("throws: ") + failure.what();
  }
}

class UnsyncedStates : public testing::PdvFixture {
 protected:
  std::mt19937 random{20261219};

  template <std::size_t N>
  const char* pick(const std::array<const char*, N>& choices) {
    return choices[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
  }

  // A log of up to twelve rows about the entity, another entity and two quotes, of both stores.
  void random_log() {
    static constexpr std::array<const char*, 5> states = {"pending", "syncing", "synced", "error", "conflict"};
    static constexpr std::array<const char*, 4> actions = {"edit", "quote_order", "quote_sale", "quote_order"};
    // Two texts that tie on severity, an empty one, no text, and three a Text column cannot give.
    static constexpr std::array<const char*, 7> errors = {
        "'a'", "'b'", "''", "NULL", "X'00'", "7", "CAST(X'FF' AS TEXT)"};
    const std::string converts_order = R"({"converted_order_id":")" + entity + R"("})";
    const std::string converts_sale = R"({"converted_sale_id":")" + entity + R"("})";
    const std::string converts_other = R"({"converted_order_id":")" + other + R"("})";
    const std::array<const char*, 6> documents = {converts_order.c_str(),
                                                  converts_order.c_str(),
                                                  converts_sale.c_str(),
                                                  converts_other.c_str(),
                                                  "{}",
                                                  "not json"};
    const std::array<const char*, 4> entities = {entity.c_str(), other.c_str(), "a0000001-0000-4000-8000-000000000001",
                                                 "a0000002-0000-4000-8000-000000000002"};
    const int rows = std::uniform_int_distribution<int>(0, 12)(random);
    std::array<int, 12> ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::shuffle(ids.begin(), ids.end(), random);
    for (int i = 0; i < rows; ++i) {
      const bool conversion = std::uniform_int_distribution<int>(0, 1)(random) == 0;
      // Most rows about the entity itself, and half of them a quote's, so that a head often has
      // several to choose among.
      const char* entity_id =
          conversion ? entities[2 + i % 2] : pick(std::array{entities[0], entities[0], entities[1]});
      const char* kind = conversion ? "quote" : pick(std::array<const char*, 4>{"quote", "quote", "order", "sale"});
      const std::string in_store = std::uniform_int_distribution<int>(0, 9)(random) == 0 ? testing::store_b : store_a;
      auto insert = db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,state,last_error) "
          "VALUES(?1,?2,?3,'o',?4,?5,?6,?7,'{}',?8,?9," +
          std::string(pick(errors)) + ")");
      insert.bind_all(in_store, testing::op_id(ids[static_cast<std::size_t>(i)]), terminal, kind, entity_id,
                      std::uniform_int_distribution<int>(0, 2)(random), conversion ? pick(actions) : "edit",
                      conversion ? pick(documents) : "{}", pick(states));
      insert.run();
    }
  }
};

TEST_F(UnsyncedStates, AnswerAsTheSortedStatementsOnRandomLogs) {
  db.exec("PRAGMA foreign_keys=OFF");  // rows of another store, as a plain client may write them
  for (const char* kind : {"order", "quote", "sale"}) {
    db.prepare("INSERT INTO pdv_heads VALUES(?1,?2,?3,1,'{}')").bind_all(store_a, kind, entity).run();
  }
  int several = 0;
  int several_conversions = 0;
  int failures = 0;
  for (int run = 0; run < 3000; ++run) {
    db.exec("SAVEPOINT arrange");
    random_log();
    for (const char* kind : {"order", "quote", "sale"}) {
      const std::string expected =
          outcome([&] { return sqlite::read_optional_row(db, sorted_own_state, store_a, kind, entity); });
      // A quote's head takes its state from its own operations alone.
      if (std::string_view(kind) == "quote") {
        const std::string read = outcome([&] {
          const auto head = pdv_operations::read_pdv_head(db, store_a, kind, entity);
          using Row = std::tuple<std::string, std::optional<std::string>>;
          return head.sync_status == "synced" ? std::optional<Row>()
                                              : std::optional<Row>(Row{head.sync_status, head.sync_error});
        });
        EXPECT_EQ(read, expected) << "own state of a quote, run " << run;
        several += sqlite::read_single_row(db, unsynced_count, store_a, kind, entity) > 1;
      }
      EXPECT_EQ(outcome([&] {
                  return sqlite::read_first_of_all_rows(db, pdv_statements::query_pending_quote_conversion_state,
                                                        store_a, entity, kind);
                }),
                outcome([&] { return sqlite::read_optional_row(db, sorted_quote_conversion, store_a, entity, kind); }))
          << "quote conversion for " << kind << ", run " << run;
      EXPECT_EQ(sqlite::read_single_row(db, pdv_statements::query_entity_has_failed_operation, store_a, kind, entity),
                sqlite::read_single_row(db, failed_operation_in_list, store_a, kind, entity))
          << kind << ", run " << run;
      failures += expected.starts_with("throws");
      if (std::string_view(kind) == "order") {
        several_conversions += sqlite::read_single_row(db, unsynced_order_conversions, store_a, entity) > 1;
      }
    }
    db.exec("ROLLBACK TO arrange; RELEASE arrange");
  }
  // The logs reached the cases that matter: several candidates to sort, and unreadable rows.
  EXPECT_GT(several, 300);
  EXPECT_GT(several_conversions, 150);
  EXPECT_GT(failures, 300);
}

}  // namespace
}  // namespace vexul::unsynced_states_test
