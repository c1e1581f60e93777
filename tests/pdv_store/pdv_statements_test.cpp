// The point of sale's named statements: each prepares with the parameters its callers bind, the
// two whose parameters come in opposite orders, and the answers the callers rely on when no row or
// an unusual row exists.

#include "pdv_store/pdv_statements.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace vexul::pdv_statements_test {
namespace {

namespace q = pdv_statements;
using testing::store_a;

// Has neither a head nor an operation until a test inserts one, so the test without rows can ask
// for it directly.
const std::string entity = "e0000001-0000-4000-8000-000000000001";

class PdvStatements : public testing::PdvFixture {};

// Compares what SQLite says about the prepared statement with what the query's type declares.
// Preparing alone already fails on a table or column that the fixture's schema lacks. SQLite
// reports the highest parameter number, so a ?1 used twice counts once.
template <class Query>
void prepares(sqlite::Connection& db, const char* name, const Query& query) {
  auto prepared = db.prepare(query.sql);
  EXPECT_EQ(static_cast<std::size_t>(sqlite3_bind_parameter_count(prepared.handle())), Query::parameters) << name;
  EXPECT_EQ(static_cast<std::size_t>(prepared.column_count()), Query::columns.size()) << name;
}
// #q turns the argument into text as it is written, so a failed check names the statement.
#define PREPARES(q) prepares(db, #q, q)

// The list is kept by hand: a new statement is checked here once it has a line of its own.
TEST_F(PdvStatements, EveryOnePrepares) {
  PREPARES(q::query_iso_time_millis_from_unix);
  PREPARES(q::query_first_order_operation_time);
  PREPARES(q::query_cash_movement_components);
  PREPARES(q::query_local_sale_notes_and_total);
  PREPARES(q::query_local_sale_total_discount);
  PREPARES(q::query_local_sale_created_at);
  PREPARES(q::query_local_sale_operator);
  PREPARES(q::query_catalog_product_row);
  PREPARES(q::query_pdv_head_row);
  PREPARES(q::query_own_unsynced_state);
  PREPARES(q::query_pending_quote_conversion_state);
  PREPARES(q::query_local_sale_sync_state);
  PREPARES(q::query_order_cash_link);
  PREPARES(q::query_stock_receipt);
  PREPARES(q::query_operation_used_elsewhere);
  PREPARES(q::query_entity_has_failed_operation);
  PREPARES(q::query_pdv_head_exists);
  PREPARES(q::query_customer_exists);
  PREPARES(q::query_local_sale_exists);
  PREPARES(q::query_pdv_operation_exists);
  PREPARES(q::query_pdv_draft_document);
}
#undef PREPARES

// One head and one failed operation of the same order are enough to tell the argument orders
// apart.
TEST_F(PdvStatements, ParametersInTheirOrder) {
  db.prepare("INSERT INTO pdv_heads VALUES(?1,'order',?2,1,'{}')").bind_all(store_a, entity).run();
  db.prepare(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,'o','order',?4,1,'order',"
        "'{}','{}','error')")
      .bind_all(store_a, testing::op_id(1), terminal, entity)
      .run();
  // The head test takes the entity before the kind; the failed-operation test the kind first.
  EXPECT_TRUE(sqlite::read_single_row(db, q::query_pdv_head_exists, store_a, entity, "order"));
  // Arguments in the wrong order raise no error, since both are texts; they match no row and the
  // answer is a plain false. A caller that mixed them up would take an existing head for a missing
  // one.
  EXPECT_FALSE(sqlite::read_single_row(db, q::query_pdv_head_exists, store_a, "order", entity));
  EXPECT_TRUE(sqlite::read_single_row(db, q::query_entity_has_failed_operation, store_a, "order", entity));
  EXPECT_FALSE(sqlite::read_single_row(db, q::query_entity_has_failed_operation, store_a, entity, "order"));
  // The operation still exists but is pending, and pending does not count as failed.
  db.exec("UPDATE pdv_operations SET state='pending'");
  EXPECT_FALSE(sqlite::read_single_row(db, q::query_entity_has_failed_operation, store_a, "order", entity));
  EXPECT_TRUE(sqlite::read_single_row(db, q::query_pdv_operation_exists, store_a, testing::op_id(1)));
  // The same operation id under another store is not found: the answer depends on the
  // establishment as well.
  EXPECT_FALSE(sqlite::read_single_row(db, q::query_pdv_operation_exists, testing::store_b, testing::op_id(1)));
}

// Statements differ in what they do without a match, and callers must read them accordingly: the
// first order time gives an empty text, the stock receipt no value through the optional read, and
// the cash movement throws NoRows.
TEST_F(PdvStatements, AnswersWithoutARow) {
  // Zero seconds gives the start of Unix time and shows the exact format: three digits of
  // milliseconds and a final Z.
  EXPECT_EQ(sqlite::read_single_row(db, q::query_iso_time_millis_from_unix, 0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(sqlite::read_single_row(db, q::query_first_order_operation_time, store_a, entity), "");
  EXPECT_EQ(sqlite::read_optional_row(db, q::query_stock_receipt, store_a, entity, testing::product_a), std::nullopt);
  EXPECT_THROW(sqlite::read_single_row(db, q::query_cash_movement_components, store_a, entity), sqlite::NoRows);
  // A product whose catalogue details are incomplete is no row at all.
  EXPECT_THROW(sqlite::read_single_row(db, q::query_catalog_product_row, store_a, testing::product_raw),
               sqlite::NoRows);
  // An inactive customer still exists for the document check.
  add_customer("c0000001-0000-4000-8000-000000000001", "Ana", "", /*active=*/false);
  EXPECT_TRUE(sqlite::read_single_row(db, q::query_customer_exists, store_a, "c0000001-0000-4000-8000-000000000001"));
  // The customer was added to store_a, so store_b must not see it.
  EXPECT_FALSE(
      sqlite::read_single_row(db, q::query_customer_exists, testing::store_b, "c0000001-0000-4000-8000-000000000001"));
}

}  // namespace
}  // namespace vexul::pdv_statements_test
