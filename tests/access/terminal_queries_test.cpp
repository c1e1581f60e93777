#include "access/terminal_queries.h"

#include "access_fixture.h"

namespace vexul {
namespace {

using testing::store_a;
using testing::store_b;

class TerminalQueriesTest : public testing::StoreFixture {};

TEST_F(TerminalQueriesTest, CatalogSyncCompletedTellsFalseFromErrors) {
  {
    auto db = open(store_a);
    EXPECT_ANY_THROW(terminal_queries::catalog_sync_completed(db, store_a));  // no binding
    EXPECT_ANY_THROW(terminal_queries::catalog_sync_completed(db, "nao-e-uuid"));
  }
  bind(store_a);
  bind(store_b, /*completed=*/false);
  auto a = open(store_a);
  auto b = open(store_b);
  EXPECT_TRUE(terminal_queries::catalog_sync_completed(a, store_a));
  EXPECT_FALSE(terminal_queries::catalog_sync_completed(b, store_b));
  b.exec("DELETE FROM catalog_state");
  EXPECT_ANY_THROW(terminal_queries::catalog_sync_completed(b, store_b));
  // A binding to another installation is no binding of this terminal.
  a.exec("UPDATE terminal_bindings SET terminal_id='00000000-0000-4000-8000-000000000000'");
  EXPECT_ANY_THROW(terminal_queries::catalog_sync_completed(a, store_a));
  EXPECT_FALSE(terminal_queries::catalog_sync_ready(a, store_a));
}

TEST_F(TerminalQueriesTest, SingleReadsOfTheBinding) {
  bind(store_a, true, "Balcão 2");
  auto db = open(store_a);
  EXPECT_EQ(terminal_queries::query_terminal_name(db, store_a), "Balcão 2");
  EXPECT_THROW(terminal_queries::query_terminal_name(db, store_b), sqlite::Error);
  EXPECT_FALSE(terminal_queries::query_offline_access_exists(db, store_a));
  EXPECT_THROW(terminal_queries::query_offline_access_operator(db, store_a), sqlite::Error);
  db.prepare("INSERT INTO offline_access(establishment_id,operator_id,verifier) VALUES(?1,?2,'v')")
      .bind_all(store_a, testing::operator_1)
      .run();
  EXPECT_TRUE(terminal_queries::query_offline_access_exists(db, store_a));
  const auto prepared = terminal_queries::query_offline_access_operator(db, store_a);
  EXPECT_EQ(prepared.operator_id, testing::operator_1);
  EXPECT_EQ(prepared.role, "operator");
}

}  // namespace
}  // namespace vexul
