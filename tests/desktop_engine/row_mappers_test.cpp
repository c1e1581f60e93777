// The engine's row readers over their own statements, on a real file: what each row becomes and
// the failure of a row of another kind.
#include "desktop_engine/row_mappers.h"

#include "desktop_engine/sale_json.h"
#include "storage/local_store.h"
#include "support/single_row.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <type_traits>

namespace vexul::row_mappers {
namespace {

using nlohmann::json;

// Feeds rows to the engine's SQL statements in a real store file and checks what the row readers
// make of them. A test inserts the rows it needs, often odd ones, then rows prepares a statement,
// binds its arguments in order and collects one value per row through the reader. The last test
// goes further and compares several statements with each other over generated data, with the stock
// view as the reference. Foreign keys are off throughout, and some tests also switch off the check
// constraints. The sale document's JSON needs no store and is tested without the fixture.
class RowMappersTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // The order of these members matters: the store is opened inside dir, and terminal is read from
  // the open store. On the way out db closes before dir goes.
  sqlite::Connection db = local_store::open_local_store(dir / "vexul.sqlite3");
  std::string terminal = *sqlite::query_text(db, "SELECT installation_id FROM installation_identity");

  void SetUp() override {
    // Rows alone, without the records they would hang from; checks off where a row must be odd.
    db.exec("PRAGMA foreign_keys=OFF");
  }
  // The arguments go to ?1, ?2 and so on in the order given. An error thrown while reading a row
  // leaves this function, so the caller gets no shortened list.
  template <class Reader, class... Args>
  auto rows(std::string_view sql, Reader reader, const Args&... args) {
    auto statement = db.prepare(sql);
    statement.bind_all(args...);
    return collect_rows(statement, reader);
  }
};

TEST_F(RowMappersTest, ImportJobsAreTheOperatorsTenNewest) {
  // Lets the plan of job 11, which is not JSON, into the table.
  db.exec("PRAGMA ignore_check_constraints=ON");
  for (int n = 1; n <= 12; ++n) {
    char at[32];
    // Job 12 takes the date of job 11 to force a tie. The ids run from job-101 to job-112, all of
    // one length, so their order as text is also their numeric order.
    std::snprintf(at, sizeof at, "2026-01-%02d 10:00:00", n == 12 ? 11 : n);
    db.prepare(
          "INSERT INTO catalog_import_jobs(establishment_id,operator,id,plan,backup_path,created_at) "
          "VALUES('s','ana',?1,?2,'/b/' || ?1,?3)")
        .bind_all("job-" + std::to_string(100 + n),
                  n == 11 ? std::string("{nao e json") : "{\"n\":" + std::to_string(n) + "}", std::string(at))
        .run();
  }
  // Newer than the rest but of another operator, so it must neither appear nor take one of the ten
  // places.
  db.exec("INSERT INTO catalog_import_jobs VALUES('s','bia','job-999','{}','/b','2027-01-01 00:00:00')");
  const auto jobs = rows(import_jobs_sql, import_job_row, "s", "ana");
  ASSERT_EQ(jobs.size(), 10u);
  // Jobs 111 and 112 share a date: the greater id first.
  EXPECT_EQ(
      jobs[0],
      (json{{"id", "job-112"}, {"plan", {{"n", 12}}}, {"backup", "/b/job-112"}, {"date", "2026-01-11 10:00:00"}}));
  EXPECT_EQ(jobs[1]["id"], "job-111");
  EXPECT_EQ(jobs[1]["plan"], nullptr) << "a stored plan that is not JSON reads as null";
  // Ten jobs from 112 down end at 103; 102 and 101 are cut off.
  EXPECT_EQ(jobs[9]["id"], "job-103");
}

TEST_F(RowMappersTest, LocalSaleLinesAndPayments) {
  db.exec(
      "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,status,version,updated_at) VALUES"
      "('s','p1','1','Café','kg',100,'active',1,'t');"
      "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
      "discount_cents,catalog_version,stock_at_capture_milliunits,unit,notes) VALUES"
      "('s','v','1','p1',1,250,0,1,0,'kg',''),('s','v','2','gone',2000,100,5,1,0,'un','sem nota');"
      "INSERT INTO local_payments VALUES('s','v','a','cash',4250,5000),('s','v','b','pix',100,100)");
  const auto lines = rows(local_sale_items_sql, local_sale_item_row, "s", "v");
  ASSERT_EQ(lines.size(), 2u);
  // One thousandth of a unit is the smallest stored quantity and reads as 0.001.
  EXPECT_EQ(lines[0], (json{{"id", "1"},
                            {"product_id", "p1"},
                            {"quantity", 0.001},
                            {"unit_price_cents", 250},
                            {"discount_cents", 0},
                            {"notes", ""},
                            {"products", {{"name", "Café"}, {"unit", "kg"}}}}));
  // The line is kept although its product is gone: the name becomes null and the unit is the one
  // stored on the line.
  EXPECT_EQ(lines[1]["products"], (json{{"name", nullptr}, {"unit", "un"}})) << "the product left the catalogue";
  // Compared as text because a JSON 2 and 2.0 are equal as values; the dump shows that a whole
  // quantity is still written as a decimal.
  EXPECT_EQ(lines[1]["quantity"].dump(), "2.0");
  const auto payments = rows(local_payments_sql, local_payment_row, "s", "v");
  // Change is tendered minus amount: 5000 - 4250 = 750, and 100 - 100 = 0 for the exact payment.
  EXPECT_EQ(payments, (std::vector<json>{{{"method", "cash"},
                                          {"amount_cents", 4250},
                                          {"tendered_cents", 5000},
                                          {"change_cents", 750},
                                          {"confirmation", "manual_offline"}},
                                         {{"method", "pix"},
                                          {"amount_cents", 100},
                                          {"tendered_cents", 100},
                                          {"change_cents", 0},
                                          {"confirmation", "manual_offline"}}}));
  // A column of another kind fails the whole list, never a partial one.
  db.exec("PRAGMA ignore_check_constraints=ON");
  // SQLite keeps a text that is no number as text even in an integer column. Payment "a" stays
  // readable, so the error comes from one bad row among good ones.
  db.exec("UPDATE local_payments SET amount_cents='muito' WHERE id='b'");
  try {
    rows(local_payments_sql, local_payment_row, "s", "v");
    FAIL();
  } catch (const sqlite::Error& error) {
    // The index counts from zero, so 1 is the second column of the statement.
    EXPECT_STREQ(error.what(), "Invalid column type Text at index: 1, name: amount_cents");
  }
}

TEST_F(RowMappersTest, TheAuditTrailListsEachOperationOnceInTimeOrder) {
  // The later operation is inserted first, so the expected order cannot come from insertion. Both
  // rows take the terminal from ?1.
  db.prepare(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,created_at,state,last_error) VALUES"
        "('s','op-2',?1,'ana','order','e',1,'edit','{\"a\":1}','{}','2026-01-02','error','revision_conflict'),"
        "('s','op-1',?1,'ana','order','e',0,'create','{}','{}','2026-01-01','pending',NULL)")
      .bind_all(terminal)
      .run();
  // Three remote rows with three fates: op-2 repeats a local operation and is dropped, op-0 shares
  // the date of op-1 and is listed ahead of it, and op-9 belongs to entity "f" and stays out.
  db.exec(
      "INSERT INTO pdv_remote_audit VALUES('s','op-2','e','bia','2026-01-05','edit','x','y'),"
      "('s','op-0','e','bia','2026-01-01','create','{}','{}'),('s','op-9','f','bia','2026-01-01','create','{}','{}')");
  const auto trail = rows(audit_entries_sql, audit_entry_row, "s", "e");
  ASSERT_EQ(trail.size(), 3u);
  // A remote row has no state or error of its own; the reader's answer is "synced" and null.
  EXPECT_EQ(trail[0], (json{{"operation", "op-0"},
                            {"operator", "bia"},
                            {"at", "2026-01-01"},
                            {"action", "create"},
                            {"before", "{}"},
                            {"after", "{}"},
                            {"state", "synced"},
                            {"error", nullptr}}));
  EXPECT_EQ(trail[1]["operation"], "op-1");
  EXPECT_EQ(trail[2]["operation"], "op-2");
  EXPECT_EQ(trail[2]["operator"], "ana") << "the local operation, not its remote copy";
  EXPECT_EQ(trail[2]["before"], "{\"a\":1}") << "the stored text as a JSON string";
  EXPECT_EQ(trail[2]["error"], "revision_conflict");
}

TEST_F(RowMappersTest, RetryCandidatesAreRefusedDirectoryEditsAndThisTerminalsQuotes) {
  // Of the four edits only u1 and u4 qualify: u2 has the same conflict as u1 but concerns a brand,
  // and u3 failed on the network instead of being refused for its content.
  db.exec(
      "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,state,last_error) "
      "VALUES('s','u1','ana','category:c1',3,'{}','conflict','revision_conflict'),"
      "('s','u2','ana','brand:b1',3,'{}','conflict','revision_conflict'),"
      "('s','u3','ana','supplier:s1',1,'{}','error','network'),"
      "('s','u4','ana','supplier:s2',2,'{}','error','invalid_key')");
  // The two quotes differ in id and terminal only; q2 belongs to another terminal and must not be
  // offered here.
  db.prepare(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,state,last_error) VALUES"
        "('s','q1',?1,'ana','quote','quote-1',4,'quote','{}','{}','conflict','invalid_payload'),"
        "('s','q2','outro','ana','quote','quote-2',4,'quote','{}','{}','conflict','invalid_payload')")
      .bind_all(terminal)
      .run();
  const auto candidates = rows(retry_candidates_sql, retry_candidate_row, "s");
  // The fields are the kind, the key or entity, the operation and its expected revision: u1 keeps
  // 3, u4 keeps 2 and q1 keeps 4.
  EXPECT_EQ(candidates, (std::vector<engine_records::RetryCandidate>{{"directory", "category:c1", "u1", 3},
                                                                     {"directory", "supplier:s2", "u4", 2},
                                                                     {"quote", "quote-1", "q1", 4}}));
}

TEST(SaleJson, DocumentLinesAndPayments) {
  // Notes, internal code and storage place are left unset, to see what the JSON gives for them.
  document::Item item;
  item.id = "i1";
  item.product_id = "p1";
  item.quantity_milliunits = 2000;
  item.unit_price_cents = 990;
  item.discount_cents = 10;
  item.name = "Café";
  item.unit = "un";
  const auto views = sale_json::sale_items_from_document(std::vector<document::Item>{item});
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["products"],
            (json{{"name", "Café"}, {"unit", "un"}, {"internal_code", ""}, {"storage_location", ""}}))
      << "absent code and place are empty texts";
  EXPECT_EQ(views[0]["quantity"].dump(), "2.0");
  // The exact text pins what a comparison of values would let pass: the sorted keys, the decimal
  // quantity and the empty notes.
  EXPECT_EQ(
      views[0].dump(),
      R"({"discount_cents":10,"id":"i1","notes":"","product_id":"p1","products":{"internal_code":"","name":"Café","storage_location":"","unit":"un"},"quantity":2.0,"unit_price_cents":990})");
  // Each payment is method, amount and tendered, in that order. The cash one gives 5000 - 4250 =
  // 750 in change.
  const auto payments =
      sale_json::sale_payments_from_document(std::vector<document::Payment>{{"cash", 4250, 5000}, {"pix", 1000, 1000}});
  EXPECT_EQ(payments[0]["change_cents"], 750);
  EXPECT_EQ(payments[1]["change_cents"], 0);
  EXPECT_EQ(payments[1]["confirmation"], "manual_offline");
  EXPECT_EQ(sale_json::quantity_units(1), 0.001);
}

// One product's row with its stock read through the operational_stock view itself.
constexpr std::string_view one_product_through_the_view =
    "SELECT p.id,p.name,p.internal_code,p.barcode,p.unit,p.price_cents,s.available_milliunits,p.storage_location,"
    "p.no_stock_control FROM products p JOIN operational_stock s ON s.establishment_id=p.establishment_id AND "
    "s.product_id=p.id WHERE p.establishment_id=?1 AND p.status='active' AND p.catalog_details_valid=1 AND "
    "p.id=?2 LIMIT 1";

// A page of the sale search read in one statement, and one product read by its id or its code,
// hold for each product what the operational_stock view reads: the stock after every kind of
// movement not yet confirmed, a refused operation's entry left out, a receipt counted once,
// whether it matches the movement and the product's version or not.
TEST_F(RowMappersTest, APageOfSaleProductsReadsEachRowAsTheOneProductQuery) {
  // The seed is fixed and mt19937 is defined by the standard, so the generated rows repeat from
  // run to run. Values are taken with % directly; a standard distribution may differ between
  // libraries.
  std::mt19937 random{20261229};
  // One of the options at random, in their common type. Texts of different lengths work too, since
  // by value they are all const char*.
  const auto pick = [&](auto... options) {
    const std::array<std::common_type_t<decltype(options)...>, sizeof...(options)> all{options...};
    return all[random() % all.size()];
  };
  const std::string store = "store-1";
  std::vector<std::string> ids;
  // The remainders spread the special cases: every 17th product is inactive, every 19th has
  // unconfirmed details, every 23rd has no stock control. Only product 0 is both inactive and
  // unconfirmed.
  for (int n = 0; n < 260; ++n) {
    ids.push_back("p" + std::to_string(n));
    // The id is also bound as the internal code (?2 twice), which lets the search by code below be
    // called with the id.
    db.prepare(
          "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
          "version,updated_at,catalog_details_valid,no_stock_control) VALUES(?1,?2,?2,?3,'un',?4,?5,?6,?7,'t',?8,?9)")
        .bind_all(store, ids.back(), "Produto " + std::to_string(n % 7), static_cast<std::int64_t>(100 + n),
                  static_cast<std::int64_t>(1000 * (n % 5)), n % 17 == 0 ? "inactive" : "active",
                  static_cast<std::int64_t>(1 + n % 3), static_cast<std::int64_t>(n % 19 == 0 ? 0 : 1),
                  static_cast<std::int64_t>(n % 23 == 0 ? 1 : 0))
        .run();
    // The same product in another store, with a movement of its own that no page of ours counts.
    if (n % 9 == 0) {
      db.prepare(
            "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,status,version,updated_at) "
            "VALUES('store-2',?1,?1,'Outro','un',1,'active',1,'t')")
          .bind_all(ids.back())
          .run();
      // A statement that forgot to filter by store would be off by 7000 on this product.
      db.prepare("INSERT INTO local_stock_movements VALUES('store-2','venda-x',?1,-7000)").bind_all(ids.back()).run();
    }
  }
  // Leaves one chance in four of no receipt, one of an amount off by 1, and two of a matching one.
  // The receipt's version runs from 1 to 4 against the products' 1 to 3, so it may be below, equal
  // to or above the product's.
  const auto receipt = [&](const std::string& operation, const std::string& product, std::int64_t delta) {
    switch (random() % 4) {
      case 0: return;             // none yet
      case 1: delta += 1; break;  // another amount than the movement's
      default: break;
    }
    db.prepare("INSERT INTO local_stock_receipts VALUES(?1,?2,?3,?4,?5)")
        .bind_all(store, operation, product, static_cast<std::int64_t>(1 + random() % 4), delta)
        .run();
  };
  // With 500 movements over 260 products many get several, of mixed kinds. The operation id is new
  // on each turn, so the rows do not collide.
  for (int n = 0; n < 500; ++n) {
    const std::string product = ids[random() % ids.size()];
    const std::string operation = "op-" + std::to_string(n);
    const std::int64_t delta = pick(-1000, -250, 3000, 500);
    switch (random() % 3) {
      // A local sale only takes stock out, so the sign is forced: a picked 500 is stored as -500.
      case 0:
        db.prepare("INSERT INTO local_stock_movements VALUES(?1,?2,?3,?4)")
            .bind_all(store, operation, product, -std::abs(delta))
            .run();
        receipt(operation, product, -std::abs(delta));
        break;
      case 1:
        // The operation goes in with a random state, and its movement is written whichever state
        // that is; leaving out the refused ones is the work of the statements under test.
        db.prepare(
              "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
              "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,'t','o','sale','s',0,'a',"
              "'{}','{}',?3)")
            .bind_all(store, operation, pick("pending", "syncing", "synced", "error", "conflict"))
            .run();
        db.prepare("INSERT INTO pdv_stock_movements VALUES(?1,?2,?3,?4)")
            .bind_all(store, operation, product, delta)
            .run();
        receipt(operation, product, delta);
        break;
      default:
        // The same scheme for a product edit, whose states are picked without "syncing".
        db.prepare(
              "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,"
              "expected_revision,document,state) VALUES(?1,?2,'o','t',?3,0,'{}',?4)")
            .bind_all(store, operation, product, pick("pending", "synced", "error", "conflict"))
            .run();
        db.prepare("INSERT INTO product_admin_movements VALUES(?1,?2,?3,?4)")
            .bind_all(store, operation, product, delta)
            .run();
        receipt(operation, product, delta);
    }
  }
  // Mixes the ids so that a page does not hold neighbours, then adds one that no table has, which
  // must come back from none of the queries.
  std::shuffle(ids.begin(), ids.end(), random);
  ids.push_back("absent");
  std::size_t found = 0;
  for (std::size_t first = 0; first < ids.size(); first += sale_product_page_ids) {
    // The last page is usually shorter than the statement's list of ids.
    const std::size_t count = std::min(sale_product_page_ids, ids.size() - first);
    // Prepared anew for each page, so no id of the previous one stays bound. Places past count
    // remain unbound, which SQLite reads as NULL and matches to no id.
    auto page = db.prepare(sale_product_page_sql());
    page.bind(1, store);
    // ?1 is the store, so the first id goes to ?2.
    for (std::size_t n = 0; n < count; ++n) page.bind(static_cast<int>(n + 2), ids[first + n]);
    // Keyed by id because the page's rows need not come in the order the ids were bound.
    std::map<std::string, engine_records::SaleProductRow> read;
    while (page.step()) {
      auto row = sale_product_row(page);
      // The pair builds its key before its value, so row.id is copied while row is still whole.
      read.emplace(row.id, std::move(row));
    }
    for (std::size_t n = 0; n < count; ++n) {
      const std::string& id = ids[first + n];
      const auto one = rows(one_product_through_the_view, sale_product_row, store, id);
      const auto at = read.find(id);
      const auto by_id = rows(sale_product_by_id_sql(), sale_product_row, store, id);
      const auto by_code = rows(sale_products_by_code_sql(), sale_product_row, store, id);
      // The sizes must agree at zero too: an inactive, unconfirmed or absent product is found by
      // none of them.
      ASSERT_EQ(by_id.size(), one.size()) << id;
      ASSERT_EQ(by_code.size(), one.size()) << id;
      if (!one.empty()) {
        EXPECT_TRUE(by_id[0] == one[0]) << id;
        EXPECT_TRUE(by_code[0] == one[0]) << id;
      }
      ASSERT_EQ(at != read.end(), one.size() == 1) << id;
      if (one.empty()) continue;
      ++found;
      // Compared on its own as well, so that a failure prints both stocks and not just that the
      // rows differ.
      EXPECT_EQ(at->second.available_milliunits, one[0].available_milliunits) << id;
      EXPECT_TRUE(at->second == one[0]) << id;
    }
  }
  // Guards against a run that compares nothing. Of 260 products 16 are inactive and 14
  // unconfirmed, with product 0 in both groups, which leaves 231.
  EXPECT_GT(found, 200u) << "most products are active with confirmed details";
  // The stock of every product with movements, read at once, is the one product's.
  std::size_t moved = 0;
  // One statement for the whole store: column 0 is the product and column 1 its stock. It may list
  // products that the reference query filters out, and those are skipped below.
  auto stock = db.prepare(moved_products_stock_sql());
  stock.bind(1, store);
  while (stock.step()) {
    const std::string id = stock.column_text(0);
    const auto one = rows(one_product_through_the_view, sale_product_row, store, id);
    if (one.empty()) continue;  // inactive, or details unconfirmed
    ++moved;
    EXPECT_EQ(stock.column_int64(1), one[0].available_milliunits) << id;
  }
  // 500 draws over 260 products leave roughly one in seven without a movement, so the bound is
  // well below what is expected.
  EXPECT_GT(moved, 150u) << "most products have movements";
}

}  // namespace
}  // namespace vexul::row_mappers
