// The stock figures a connection keeps for the reports against the view they stand for: after
// every kind of write that moves a product's stock (a sale, an edit, a cancellation, a sync that
// confirms them, a catalogue import, an edit of the product administration), made by the kept
// connection or by a plain SQLite client on the same file, undone by a rollback, or a REPLACE
// that removes another row unannounced, each product's kept sum plus its confirmed stock is its
// `operational_stock` row, read again whole; and a connection opened afresh, which sums every
// product anew, or one whose sums were read ahead before the write, finds the same sums.

#include "printing/report_stock.h"
#include "catalog/stock_figures.h"
#include "printing/reports.h"
#include "storage/local_store.h"
#include "support/read_ahead.h"
#include "support/sqlite.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vexul::report_stock_test {
namespace {

using nlohmann::json;

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* other = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e02";
constexpr const char* terminal = "7e000000-0000-4000-8000-000000000001";
constexpr const char* other_terminal = "7e000000-0000-4000-8000-000000000002";

std::string product(int n) { return "9d000000-0000-4000-8000-00000000000" + std::to_string(n); }

class ReportStock : public ::testing::Test {
 protected:
  testing::TempDir dir;
  sqlite::Connection kept = local_store::open_local_store(dir / "vexul.sqlite3");
  // Another client on the same file, which knows nothing of the kept sums.
  sqlite::Connection plain = sqlite::Connection::open(dir / "vexul.sqlite3");

  void SetUp() override {
    for (const auto& [owner, bound] : {std::pair{store, terminal}, std::pair{other, other_terminal}}) {
      kept.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa')")
          .bind_all(owner, bound)
          .run();
    }
    for (int n = 1; n <= 4; ++n) add_product(kept, store, n, 10000 * n);
    add_product(kept, other, 1, 500);
  }

  static void add_product(sqlite::Connection& db, const char* owner, int n, int stock) {
    db.prepare(
          "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
          "version,updated_at) VALUES(?1,?2,?3,?4,'un',100,?5,'active',1,'2026-01-01T00:00:00.000Z')")
        .bind_all(owner, product(n), "P" + std::to_string(n), "Produto " + std::to_string(n), stock)
        .run();
  }

  // Each product's kept figure (confirmed stock plus kept sum) and the view's, read in one snapshot
  // of the kept connection.
  void expect_kept_equals_view(const std::string& after) {
    sqlite::Transaction read(kept, sqlite::Transaction::Mode::Deferred);
    const auto sums = report_stock::pending_stock(kept, store);
    ASSERT_TRUE(sums) << after;
    const json kept_sums = json::parse(*sums);
    std::map<std::string, std::int64_t> figures;
    auto confirmed = kept.prepare("SELECT id,stock_milliunits FROM products WHERE establishment_id=?1");
    confirmed.bind(1, store);
    while (confirmed.step()) {
      const std::string id = confirmed.column_text(0);
      ASSERT_TRUE(kept_sums.contains(id)) << after << ": " << id;
      figures[id] = confirmed.column_int64(1) + kept_sums[id].get<std::int64_t>();
    }
    EXPECT_EQ(kept_sums.size(), figures.size()) << after;
    std::map<std::string, std::int64_t> view;
    auto rows = kept.prepare("SELECT product_id,available_milliunits FROM operational_stock WHERE establishment_id=?1");
    rows.bind(1, store);
    while (rows.step()) view[rows.column_text(0)] = rows.column_int64(1);
    EXPECT_EQ(figures, view) << after;
    read.rollback();
    // The program opened again: its sums, made anew in one pass, are the ones the kept connection
    // brought up to date.
    auto fresh = local_store::open_local_store(dir / "vexul.sqlite3");
    const auto fresh_sums = report_stock::pending_stock(fresh, store);
    ASSERT_TRUE(fresh_sums) << after << ", opened again";
    EXPECT_EQ(json::parse(*fresh_sums), kept_sums) << after << ", opened again";
  }

  static void run(sqlite::Connection& db, const std::string& sql) { db.exec(sql); }
};

// The writes, in order, each as SQL on one connection: every figure must move with them.
struct Write {
  const char* what;
  bool by_plain_client;
  std::string sql;
};

std::string sale(const std::string& id, int first, int second) {
  const std::string s = store;
  return "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES('" + s + "','" + id +
         "','" + terminal + "','op',100);INSERT INTO local_stock_movements VALUES('" + s + "','" + id + "','" +
         product(first) + "',-1000);INSERT INTO local_stock_movements VALUES('" + s + "','" + id + "','" +
         product(second) + "',-2500);";
}

std::string operation(const std::string& id, const char* action, int item, int delta, const char* state = "pending") {
  return "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
         "expected_revision,action,before_document,after_document,state) VALUES('" +
         std::string(store) + "','" + id + "','" + terminal + "','op','sale','s1',1,'" + action + "','{}','{}','" +
         state + "');INSERT INTO pdv_stock_movements VALUES('" + store + "','" + id + "','" + product(item) + "'," +
         std::to_string(delta) + ");";
}

TEST_F(ReportStock, KeptFiguresEqualTheViewAfterEveryKindOfWrite) {
  const std::string s = store;
  const std::vector<Write> writes = {
      {"a sale", false, sale("5a1e0000-0000-4000-8000-000000000001", 1, 2)},
      {"a sale by another client", true, sale("5a1e0000-0000-4000-8000-000000000002", 2, 3)},
      {"a sale of another establishment", true,
       "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES('" +
           std::string(other) + "','5a1e0000-0000-4000-8000-000000000003','" + other_terminal +
           "','op',100);INSERT INTO local_stock_movements VALUES('" + other +
           "','5a1e0000-0000-4000-8000-000000000003','" + product(1) + "',-4000)"},
      {"an edit giving stock back", false, operation("0ed00000-0000-4000-8000-000000000001", "edit", 2, 1000)},
      {"a cancellation", true, operation("0ca00000-0000-4000-8000-000000000001", "cancel", 1, 1000)},
      {"the cancellation refused", true,
       "UPDATE pdv_operations SET state='error' WHERE operation_id='0ca00000-0000-4000-8000-000000000001'"},
      {"the edit's second product, both noted already", false,
       "INSERT INTO pdv_stock_movements VALUES('" + s + "','0ed00000-0000-4000-8000-000000000001','" + product(3) +
           "',400)"},
      {"the edit refused by the plain client", true,
       "UPDATE pdv_operations SET state='conflict' WHERE operation_id='0ed00000-0000-4000-8000-000000000001'"},
      {"the sync confirming the first sale", false,
       "INSERT INTO local_stock_receipts VALUES('" + s + "','5a1e0000-0000-4000-8000-000000000001','" + product(1) +
           "',2,-1000);INSERT INTO local_stock_receipts VALUES('" + s + "','5a1e0000-0000-4000-8000-000000000001','" +
           product(2) + "',2,-2500);"},
      {"the catalogue pull bringing the confirmed stock and version", false,
       "UPDATE products SET stock_milliunits=stock_milliunits-1000,version=2 WHERE establishment_id='" + s +
           "' AND id='" + product(1) +
           "';UPDATE products SET stock_milliunits=stock_milliunits-2500,version=2 WHERE "
           "establishment_id='" +
           s + "' AND id='" + product(2) + "'"},
      {"a receipt that no longer matches its movement", true,
       "UPDATE local_stock_receipts SET delta_milliunits=-900 WHERE product_id='" + product(2) + "'"},
      {"a catalogue import of a new product and a version", true,
       "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,version,"
       "updated_at) VALUES('" +
           s + "','" + product(5) +
           "','P5','Produto 5','un',100,700,'active',1,'2026-01-02T00:00:00.000Z');UPDATE products SET version=1 "
           "WHERE establishment_id='" +
           s + "' AND id='" + product(1) + "'"},
      {"a stock adjustment of the product administration", false,
       "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
       "document,state) VALUES('" +
           s + "','0ad00000-0000-4000-8000-000000000001','op','" + terminal + "','" + product(5) +
           "',1,'{}','pending');INSERT INTO product_admin_movements VALUES('" + s +
           "','0ad00000-0000-4000-8000-000000000001','" + product(5) + "',300)"},
      {"the adjustment refused", true,
       "UPDATE product_admin_outbox SET state='conflict' WHERE operation='0ad00000-0000-4000-8000-000000000001'"},
      {"a movement moved to another product", true,
       "UPDATE local_stock_movements SET product_id='" + product(4) +
           "' WHERE sale_id='5a1e0000-0000-4000-8000-000000000002' AND product_id='" + product(3) + "'"},
      {"a movement removed", false,
       "DELETE FROM local_stock_movements WHERE sale_id='5a1e0000-0000-4000-8000-000000000002' AND product_id='" +
           product(2) + "'"},
      {"an edit taking stock", false, operation("0ee00000-0000-4000-8000-000000000001", "edit", 4, -700)},
      {"an operation replaced by one of the same id in another establishment", true,
       "PRAGMA foreign_keys=OFF;INSERT OR REPLACE INTO pdv_operations(establishment_id,operation_id,terminal_id,"
       "operator_id,entity_kind,entity_id,expected_revision,action,before_document,after_document) VALUES('" +
           std::string(other) + "','0ee00000-0000-4000-8000-000000000001','" + other_terminal +
           "','op','sale','s1',1,'cancel','{}','{}')"},
      {"a product removed and made again at another version", false,
       "PRAGMA foreign_keys=OFF;DELETE FROM products WHERE establishment_id='" + s + "' AND id='" + product(3) +
           "';INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
           "version,updated_at) VALUES('" +
           s + "','" + product(3) + "','P3','Produto 3','un',100,30000,'active',7,'2026-01-03T00:00:00.000Z')"},
      {"a receipt of a later version than the product's", true,
       "INSERT INTO local_stock_receipts VALUES('" + s + "','5a1e0000-0000-4000-8000-000000000002','" + product(3) +
           "',9,-2500)"},
      {"movements whose magnitudes pass 64 bits though their sum does not", true,
       operation("0ff00000-0000-4000-8000-000000000001", "edit", 4, 1) +
           "UPDATE pdv_stock_movements SET delta_milliunits=9000000000000000000 WHERE "
           "operation_id='0ff00000-0000-4000-8000-000000000001';" +
           operation("0ff00000-0000-4000-8000-000000000002", "edit", 4, -1) +
           "UPDATE pdv_stock_movements SET delta_milliunits=-9000000000000000000 WHERE "
           "operation_id='0ff00000-0000-4000-8000-000000000002';"},
  };
  expect_kept_equals_view("the first read");
  for (const auto& write : writes) {
    // The program opened again just before the write, its sums read ahead: the write lands after
    // their snapshot, and the first use brings them up to date through what it noted.
    auto ahead = local_store::open_local_store(dir / "vexul.sqlite3");
    stock_figures::read_ahead(ahead, store);
    read_ahead::wait_all(ahead);
    run(write.by_plain_client ? plain : kept, write.sql);
    expect_kept_equals_view(write.what);
    const auto ahead_sums = report_stock::pending_stock(ahead, store);
    ASSERT_TRUE(ahead_sums) << write.what << ", read ahead";
    EXPECT_EQ(read_ahead::handed_over(ahead), 1u) << write.what;
    EXPECT_EQ(json::parse(*ahead_sums), json::parse(*report_stock::pending_stock(kept, store)))
        << write.what << ", read ahead";
  }
}

// One statement noting several products again (an operation of several products changing state,
// as a sync's answer or a refusal does) is written, and each product follows it. A file whose
// triggers an earlier build made, noting the products alone in stock_figure_changes, has them made
// again on open over the log, and that table goes.
TEST_F(ReportStock, AnOperationOfSeveralProductsNotedAgainIsWritten) {
  const std::string id = "0ca00000-0000-4000-8000-000000000007";
  run(kept, operation(id, "cancel", 1, 1000) + "INSERT INTO pdv_stock_movements VALUES('" + std::string(store) + "','" +
                id + "','" + product(2) + "',2000);INSERT INTO pdv_stock_movements VALUES('" + store + "','" + id +
                "','" + product(3) + "',-3000);");
  for (const char* state : {"syncing", "error", "pending"}) {
    run(plain, "UPDATE pdv_operations SET state='" + std::string(state) + "' WHERE operation_id='" + id + "'");
    expect_kept_equals_view(state);
  }
  const auto definition = [&] {
    return sqlite::query_text(plain, "SELECT sql FROM sqlite_master WHERE name='stock_figure_operation_update'")
        .value_or("");
  };
  run(plain,
      "CREATE TABLE stock_figure_changes(sequence INTEGER PRIMARY KEY,establishment_id TEXT NOT NULL,product_id TEXT "
      "NOT NULL,UNIQUE(establishment_id,product_id));DROP TRIGGER stock_figure_operation_update;CREATE TRIGGER "
      "stock_figure_operation_update AFTER UPDATE OF establishment_id,operation_id,state ON pdv_operations BEGIN "
      "INSERT INTO stock_figure_changes(establishment_id,product_id) SELECT establishment_id,product_id FROM "
      "pdv_stock_movements WHERE establishment_id=NEW.establishment_id AND operation_id=NEW.operation_id ON "
      "CONFLICT(establishment_id,product_id) DO UPDATE SET sequence=(SELECT max(sequence)+1 FROM stock_figure_changes "
      "WHERE excluded.product_id=excluded.product_id); END");
  auto reopened = local_store::open_local_store(dir / "vexul.sqlite3");
  EXPECT_EQ(definition().find("stock_figure_changes"), std::string::npos) << definition();
  EXPECT_EQ(sqlite::query_int64(plain, "SELECT count(*) FROM sqlite_master WHERE name='stock_figure_changes'"), 0);
  run(plain, "UPDATE pdv_operations SET state='error' WHERE operation_id='" + id + "'");
  expect_kept_equals_view("after the triggers were made again");
}

TEST_F(ReportStock, AWriteUndoneLeavesTheFiguresItFound) {
  expect_kept_equals_view("the first read");
  int n = 0;
  for (auto* db : {&kept, &plain}) {
    const auto id = [&](const char* kind, int k) {
      return std::string(kind) + "-0000-4000-8000-00000000000" + std::to_string(k + n);
    };
    n += 4;
    {
      sqlite::Transaction undone(*db);
      run(*db, sale(id("5a1e0000", 1), 1, 2));
      run(*db, operation(id("0ed00000", 1), "edit", 3, 1000));
      undone.rollback();
    }
    expect_kept_equals_view("a rolled-back write");
    // A savepoint undone inside a transaction that commits.
    {
      sqlite::Transaction kept_part(*db);
      run(*db, sale(id("5a1e0000", 2), 3, 4));
      run(*db, "SAVEPOINT step;" + sale(id("5a1e0000", 3), 1, 4) + "ROLLBACK TO step;RELEASE step;");
      kept_part.commit();
    }
    expect_kept_equals_view("a savepoint undone");
  }
}

// The stock movements of the local sales are made from plain passes and put in the order of the
// plan of the join: the same rows in the same order as SQLite's own objects of that join.
TEST_F(ReportStock, TheStockMovementsAreTheJoinsRowsInItsOrder) {
  const std::string s = store;
  // Sales whose ids, rows and products come in different orders; a movement of no sale; a sale of
  // another establishment; an edit and an adjustment after them.
  run(kept, sale("5a1e0000-0000-4000-8000-000000000009", 3, 1) + sale("5a1e0000-0000-4000-8000-000000000002", 1, 4) +
                sale("5a1e0000-0000-4000-8000-000000000005", 2, 3) +
                "PRAGMA foreign_keys=OFF;INSERT INTO local_stock_movements VALUES('" + s +
                "','5a1e0000-0000-4000-8000-0000000000ff','" + product(2) + "',-7)");
  run(kept,
      "UPDATE local_sales SET status='synced',created_at='2026-12-01T08:00:00.000Z' WHERE "
      "id='5a1e0000-0000-4000-8000-000000000002'");
  run(kept, operation("0ed00000-0000-4000-8000-000000000001", "edit", 2, 1500));
  const std::string reference =
      "SELECT json_object('id',m.sale_id,'product_id',m.product_id,'delta',m.delta_milliunits/1000.0,'occurred_at',"
      "s.created_at,'terminal_id',s.terminal_id,'operator_id',s.operator_id,'kind','Venda','state',s.status) FROM "
      "local_stock_movements m JOIN local_sales s ON s.establishment_id=m.establishment_id AND s.id=m.sale_id WHERE "
      "m.establishment_id=?1 UNION ALL SELECT json_object('id',m.operation_id,'product_id',m.product_id,'delta',"
      "m.delta_milliunits/1000.0,'occurred_at',o.created_at,'terminal_id',o.terminal_id,'operator_id',o.operator_id,"
      "'kind',o.action,'state',o.state) FROM pdv_stock_movements m JOIN pdv_operations o USING "
      "(establishment_id,operation_id) WHERE m.establishment_id=?1";
  sqlite::Transaction read(kept, sqlite::Transaction::Mode::Deferred);
  std::string text;
  reports::collect_report_data(kept, store).stock_movements.append_to(text);
  const json rows = json::parse(text);
  EXPECT_EQ(rows, reports::report_json_rows(kept, store, reference));
  EXPECT_EQ(text, reports::report_json_rows(kept, store, reference).dump());
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0]["product_id"], product(1));
  EXPECT_EQ(rows[6]["kind"], "edit");
  read.rollback();
}

// The notes are a log of the latest 100,000: a connection whose last read is older than the oldest
// kept cannot tell what it missed, and sums every product again.
TEST_F(ReportStock, AWriteWhoseNotesLeftTheLogIsFoundAllTheSame) {
  expect_kept_equals_view("the first read");
  run(plain, sale("5a1e0000-0000-4000-8000-000000000001", 1, 2));
  // Another establishment's writes, enough to push the sale's notes out of the log.
  run(plain,
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<100000) INSERT INTO "
      "stock_figure_notes(establishment_id,product_id,operation_id) SELECT '" +
          std::string(other) + "','" + product(1) + "','op-'||k FROM n");
  EXPECT_EQ(sqlite::query_int64(plain, "SELECT count(*) FROM stock_figure_notes"), 100000);
  EXPECT_EQ(sqlite::query_int64(
                plain, "SELECT count(*) FROM stock_figure_notes WHERE establishment_id='" + std::string(store) + "'"),
            0);
  expect_kept_equals_view("a sale whose notes left the log");
  run(plain, sale("5a1e0000-0000-4000-8000-000000000002", 2, 3));
  expect_kept_equals_view("a sale after it");
}

// A connection keeps the part of at most 100,000 operations: a product past that (here a store that
// never synced its sales) is summed whole again on each change, and its figures stay the view's.
TEST_F(ReportStock, AProductPastTheKeptOperationsIsSummedWhole) {
  expect_kept_equals_view("the first read");
  run(plain,
      "PRAGMA foreign_keys=OFF;WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<100001) "
      "INSERT INTO local_stock_movements SELECT '" +
          std::string(store) + "','5a1e0000-0000-4000-8000-'||printf('%012d',k),'" + product(1) + "',-1 FROM n");
  expect_kept_equals_view("100,001 operations of one product");
  run(kept, sale("5a1e0000-0000-4000-8000-100000000001", 1, 2));
  expect_kept_equals_view("a sale of it and of another");
  run(plain, "DELETE FROM local_stock_movements WHERE sale_id='5a1e0000-0000-4000-8000-000000000007'");
  expect_kept_equals_view("one of its operations gone");
}

TEST_F(ReportStock, AFileWithoutTheNotesIsReadThroughTheView) {
  run(plain, "DROP TABLE stock_figure_origin");
  sqlite::Transaction read(kept, sqlite::Transaction::Mode::Deferred);
  EXPECT_FALSE(report_stock::pending_stock(kept, store));
}

}  // namespace
}  // namespace vexul::report_stock_test
