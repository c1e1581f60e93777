// The search index answers exactly as the plain queries do, on random catalogues and random terms,
// and stays so through writes made on its own connection and by a plain SQLite client; the rows it
// keeps for the sale screen are the rows the one-product query reads, through the same writes and
// those of prices, stock figures and stock movements.
#include "catalog/catalog_search_index.h"

#include "catalog/catalog_search.h"
#include "catalog/catalog_store.h"
#include "catalog/product_admin_read.h"
#include "support/single_row.h"

#include "catalog_fixture.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <utility>

#include <nlohmann/json.hpp>

namespace vexul::catalog {
namespace {

using testing::id;
using testing::product;
using testing::store_a;

// The sale screen's filter, as its plain query reads it: the product's own texts or its admin
// document's supplier code and external SKU.
constexpr std::string_view sale_reference_sql =
    "SELECT p.id FROM products p WHERE p.establishment_id=?1 AND p.status='active' AND p.catalog_details_valid=1 AND "
    "(vexul_search(p.name) LIKE ?2 ESCAPE '\\' OR p.internal_code LIKE ?2 ESCAPE '\\' OR "
    "vexul_search(p.storage_location) LIKE ?2 ESCAPE '\\' OR p.barcode LIKE ?2 ESCAPE '\\' OR "
    "vexul_search(p.supplier_code) LIKE ?2 ESCAPE '\\' OR EXISTS(SELECT 1 FROM product_admin_cache a WHERE "
    "a.establishment_id=p.establishment_id AND a.id=p.id AND "
    "(vexul_search(coalesce(json_extract(a.document,'$.supplier_code'),'')) LIKE ?2 ESCAPE '\\' OR "
    "vexul_search(coalesce(json_extract(a.document,'$.external_sku'),'')) LIKE ?2 ESCAPE '\\'))) ORDER BY "
    "p.name,p.id LIMIT 200 OFFSET ?3";

// The sale screen's row of one product as its one-product query reads it, the stock through the
// operational_stock view.
constexpr std::string_view sale_row_reference_sql =
    "SELECT p.id,p.name,p.internal_code,p.barcode,p.unit,p.price_cents,s.available_milliunits,p.storage_location,"
    "p.no_stock_control,(SELECT a.document FROM product_admin_cache a WHERE a.establishment_id=p.establishment_id "
    "AND a.id=p.id) FROM products p JOIN operational_stock s ON s.establishment_id=p.establishment_id AND "
    "s.product_id=p.id WHERE p.establishment_id=?1 AND p.id=?2";

// The stock of every product of the store, as the sale screen's row reads it.
constexpr std::string_view stock_sql =
    "SELECT product_id,available_milliunits FROM operational_stock WHERE establishment_id=?1";

const std::vector<std::string> pieces = {"Arroz", "ARROZ", "arroz", "Açúcar", "acucar", "Feijão", "FEIJAO", "Pão",
                                         "pao",   "Ítem",  "item",  "50%",    "5_0",    "a\\b",   " ",      "-",
                                         "É",     "ß",     "Ǆ",     "x",      "7891",   "00",     "Ñ",      "ñandu"};

class SearchIndexProperty : public testing::CatalogFixture {
 protected:
  void SetUp() override { bind(store_a, /*completed=*/true); }

  std::mt19937 random{20261217};
  int next_id = 1;

  std::string pick() { return pieces[random() % pieces.size()]; }
  std::string words(int most) {
    std::string out;
    for (int n = 1 + static_cast<int>(random() % most); n > 0; --n) out += pick();
    return out;
  }

  ProductRow random_product() {
    auto row = product(next_id++, words(3));
    if (random() % 3 == 0) row.barcode = std::to_string(7891000000000 + random() % 1000);
    if (random() % 4 == 0) row.storage_location = words(2);
    if (random() % 4 == 0) row.supplier_code = words(2);
    if (random() % 5 == 0) row.internal_code = words(2) + std::to_string(row.id.back());
    row.internal_code += "#" + std::to_string(next_id);  // unique within the store
    if (random() % 8 == 0) row.status = "inactive";
    return row;
  }

  void add_products(int count) {
    std::vector<ProductRow> rows;
    for (int n = 0; n < count; ++n) rows.push_back(random_product());
    apply_product_reconciliation_page(db, store_a, rows);
  }

  // Unconfirmed details, admin documents, NULL barcodes, written straight into the table.
  void scribble(sqlite::Connection& writer, int count) {
    for (int n = 0; n < count; ++n) {
      const std::string target = id(1 + static_cast<int>(random() % (next_id - 1)));
      auto statement = writer.prepare([&]() -> std::string {
        switch (random() % 9) {
          case 0: return "UPDATE products SET catalog_details_valid=1-catalog_details_valid WHERE id=?1";
          case 1: return "UPDATE products SET name=?2 WHERE id=?1";
          case 2: return "UPDATE products SET barcode=NULL WHERE id=?1";
          case 3:  // the SKU is unique per store: a REPLACE may take another product's document away
            return "INSERT OR REPLACE INTO product_admin_cache (establishment_id,id,revision,document) VALUES "
                   "('" +
                   std::string(store_a) + "',?1,1,json_object('supplier_code',?2,'external_sku',?2))";
          case 4: return "DELETE FROM product_admin_cache WHERE id=?1 AND ?2 IS NOT NULL";
          case 5: return "DELETE FROM products WHERE id=?1 AND ?2 IS NOT NULL";
          case 6: return "UPDATE products SET id=id||'-' WHERE id=?1";  // the row keeps its rowid
          case 7:  // the code is unique per store: the REPLACE deletes the product that held it
            return "UPDATE OR REPLACE products SET internal_code=(SELECT internal_code FROM products WHERE id<>?1 "
                   "ORDER BY internal_code LIMIT 1) WHERE id=?1 AND ?2 IS NOT NULL";
          default:
            return "UPDATE products SET status=CASE status WHEN 'active' THEN 'inactive' ELSE 'active' END "
                   "WHERE id=?1";
        }
      }());
      statement.bind(1, target);
      if (sqlite3_bind_parameter_count(statement.handle()) >= 2) statement.bind(2, words(2));
      statement.run();
    }
  }

  // A sale's stock movement of `target`, its operation pending or refused.
  void add_sale_movement(sqlite::Connection& writer, const std::string& target, const std::string& operation) {
    writer
        .prepare(
            "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,"
            "entity_id,expected_revision,action,before_document,after_document,state) VALUES(?1,?2,(SELECT "
            "terminal_id FROM terminal_bindings WHERE establishment_id=?1),'o',"
            "'sale',?2,0,'create','{}','{}',?3)")
        .bind_all(store_a, operation, random() % 3 == 0 ? "error" : "pending")
        .run();
    writer.prepare("INSERT INTO pdv_stock_movements VALUES(?1,?2,?3,?4)")
        .bind_all(store_a, operation, target, static_cast<std::int64_t>(random() % 2 ? -1000 : 3000))
        .run();
  }

  // What the sale row reads besides the texts: unit, price, stock figure, stock control, and stock
  // movements of sales and of product edits, added and taken away.
  void scribble_rows(sqlite::Connection& writer, int count, bool movements_only = false) {
    for (int n = 0; n < count; ++n) {
      const std::string target = id(1 + static_cast<int>(random() % (next_id - 1)));
      const std::string operation = "op-" + std::to_string(next_operation++);
      switch (movements_only ? 5 + random() % 3 : random() % 9) {
        case 0:
          writer.prepare("UPDATE products SET price_cents=price_cents+1 WHERE id=?1").bind_all(target).run();
          break;
        case 1:
          writer.prepare("UPDATE products SET stock_milliunits=stock_milliunits-250 WHERE id=?1")
              .bind_all(target)
              .run();
          break;
        case 2: writer.prepare("UPDATE products SET unit=?2 WHERE id=?1").bind_all(target, pick()).run(); break;
        case 3:
          writer.prepare("UPDATE products SET no_stock_control=1-no_stock_control WHERE id=?1").bind_all(target).run();
          break;
        case 4:
          writer.prepare("UPDATE products SET stock_milliunits=?2 WHERE id=?1")
              .bind_all(target, static_cast<std::int64_t>(random() % 5000))
              .run();
          break;
        case 5: add_sale_movement(writer, target, operation); break;
        case 6:
          writer
              .prepare(
                  "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,"
                  "expected_revision,document,state) VALUES(?1,?2,'o','t',?3,0,'{}','pending')")
              .bind_all(store_a, operation, target)
              .run();
          writer.prepare("INSERT INTO product_admin_movements VALUES(?1,?2,?3,-500)")
              .bind_all(store_a, operation, target)
              .run();
          break;
        case 8:  // pictures, some not texts, and at times a brand, whose name the page statement looks up
          writer
              .prepare(
                  "INSERT OR REPLACE INTO product_admin_cache (establishment_id,id,revision,document) VALUES (?1,?2,1,"
                  "json_object('images',json_array(?3,7,?3||'.jpg'),'brand_id',CASE WHEN ?4 THEN ?3 ELSE 5 END))")
              .bind_all(store_a, target, pick(), static_cast<std::int64_t>(random() % 3 == 0))
              .run();
          break;
        default:
          writer.prepare("DELETE FROM pdv_stock_movements WHERE rowid=(SELECT min(rowid) FROM pdv_stock_movements)")
              .run();
          writer.prepare("DELETE FROM product_admin_movements WHERE product_id=?1").bind_all(target).run();
      }
    }
  }

  // What the stock of a product with movements is worked out from, its movements left as they are:
  // its stored figure and version, the state of a sale's operation, the cloud's receipt of a
  // movement (matching it or not); or the stock figure and price of any product.
  void scribble_stock(sqlite::Connection& writer) {
    constexpr std::string_view some_movement =
        "(SELECT rowid FROM pdv_stock_movements ORDER BY rowid LIMIT 1 OFFSET ?1 % (SELECT max(1,count(*)) FROM "
        "pdv_stock_movements))";
    const auto pick_movement = static_cast<std::int64_t>(random() % 1000);
    switch (random() % 5) {
      case 4:  // any product's, as a sale's own stock write or a price change leaves its texts
        writer
            .prepare(
                "UPDATE products SET stock_milliunits=stock_milliunits-1000,price_cents=price_cents+?2 WHERE id=?1")
            .bind_all(id(1 + static_cast<int>(random() % (next_id - 1))), static_cast<std::int64_t>(random() % 2))
            .run();
        break;
      case 0:
        writer
            .prepare(
                "UPDATE products SET stock_milliunits=stock_milliunits-250,version=version+?2 WHERE id=(SELECT "
                "product_id FROM pdv_stock_movements WHERE rowid=" +
                std::string(some_movement) + ")")
            .bind_all(pick_movement, static_cast<std::int64_t>(random() % 2))
            .run();
        break;
      case 1:
        writer
            .prepare(
                "UPDATE pdv_operations SET state=CASE state WHEN 'error' THEN 'pending' ELSE 'error' END WHERE "
                "operation_id=(SELECT operation_id FROM pdv_stock_movements WHERE rowid=" +
                std::string(some_movement) + ")")
            .bind_all(pick_movement)
            .run();
        break;
      default:
        writer
            .prepare(
                "INSERT OR REPLACE INTO local_stock_receipts SELECT establishment_id,operation_id,product_id,1,"
                "delta_milliunits+?2 FROM pdv_stock_movements WHERE rowid=" +
                std::string(some_movement))
            .bind_all(pick_movement, static_cast<std::int64_t>(random() % 2))
            .run();
    }
  }

  // The sale search's hits from `offset` are the plain query's ids, and every row it keeps is the
  // product's row as its one-product query reads it, of a product with no admin document.
  void expect_same_rows(const char* when, const std::string& term, std::size_t offset) {
    const auto hits = indexed_sale_search(db, store_a, term, offset, 200, stock_sql);
    ASSERT_TRUE(hits) << when;
    std::vector<std::string> ids;
    for (const auto& hit : *hits) {
      ids.emplace_back(hit.id);
      if (!hit.row) continue;
      ++kept_rows_compared;
      auto reference = db.prepare(sale_row_reference_sql);
      reference.bind(1, store_a).bind(2, std::string(hit.id));
      ASSERT_TRUE(reference.step()) << when << ": " << hit.id;
      try {
        const auto values = sqlite::read_current_row(reference, reference_kinds);
        std::vector<std::string> images;
        if (const auto& document = std::get<std::optional<std::string>>(values[9])) {
          const auto parsed = nlohmann::json::parse(*document);
          EXPECT_FALSE(parsed.contains("brand_id") && parsed["brand_id"].is_string())
              << when << ": " << hit.id << " is kept but its brand is to be looked up";
          for (const auto& image : parsed.value("images", nlohmann::json::array())) {
            if (image.is_string()) images.push_back(image);
          }
        }
        const KeptSaleRow expected{std::get<std::string>(values[1]),
                                   std::get<std::string>(values[2]),
                                   std::get<std::optional<std::string>>(values[3]),
                                   std::get<std::string>(values[4]),
                                   std::get<std::int64_t>(values[5]),
                                   std::get<std::int64_t>(values[6]),
                                   std::get<std::string>(values[7]),
                                   std::get<bool>(values[8]),
                                   images};
        const auto& kept = *hit.row;
        const KeptSaleRow row{std::string(kept.name),
                              std::string(kept.internal_code),
                              kept.barcode ? std::optional<std::string>(*kept.barcode) : std::nullopt,
                              std::string(kept.unit),
                              kept.price_cents,
                              kept.available_milliunits,
                              std::string(kept.storage_location),
                              kept.no_stock_control,
                              {kept.images.begin(), kept.images.end()}};
        EXPECT_TRUE(row == expected) << when << ": " << hit.id;
      } catch (const sqlite::Error& error) {
        ADD_FAILURE() << when << ": " << hit.id << " is kept but its row is refused: " << error.what();
      }
    }
    EXPECT_EQ(ids, reference_ids(term, offset)) << when << ": '" << term << "' from " << offset;
  }

  static constexpr std::array<sqlite::ColumnKind, 10> reference_kinds = {
      sqlite::ColumnKind::text,         sqlite::ColumnKind::text, sqlite::ColumnKind::text,
      sqlite::ColumnKind::text_or_null, sqlite::ColumnKind::text, sqlite::ColumnKind::integer,
      sqlite::ColumnKind::integer,      sqlite::ColumnKind::text, sqlite::ColumnKind::flag,
      sqlite::ColumnKind::text_or_null};
  int next_operation = 1;
  std::size_t kept_rows_compared = 0;

  std::string random_term() {
    switch (random() % 6) {
      case 0: return "";
      case 1: return pick();
      case 2: return words(2);
      case 3: return std::string(1, "%_\\aeiou0"[random() % 9]);
      case 4: {  // a piece of some text, cased another way
        std::string term = pick();
        for (char& c : term)
          if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return " " + term.substr(0, 1 + random() % term.size()) + " ";
      }
      default: return std::string("rroz\0zz", 7);  // LIKE stops at the NUL
    }
  }

  // The sale screen's ids for `term` from `offset`, as the plain query reads them.
  std::vector<std::string> reference_ids(const std::string& term, std::size_t offset) {
    std::vector<std::string> expected;
    auto reference = db.prepare(sale_reference_sql);
    reference.bind(1, store_a).bind(2, search_pattern(term)).bind(3, static_cast<std::int64_t>(offset));
    while (reference.step()) expected.push_back(reference.column_text(0));
    return expected;
  }

  // `writer`, when given, writes a few rows before each search, as a sync run does between keystrokes.
  void expect_same_answers(const char* when, bool indexed_answers = true, sqlite::Connection* writer = nullptr) {
    for (int n = 0; n < 60; ++n) {
      if (writer != nullptr) {
        scribble(*writer, 3);
        scribble_rows(*writer, 3);
      }
      const std::string term = random_term();
      EXPECT_EQ(search_catalog_products(db, store_a, term), query_catalog_products(db, store_a, term))
          << when << ": '" << term << "'";
      const std::size_t offset = random() % 3 == 0 ? 0 : random() % 40;
      const auto expected = reference_ids(term, offset);
      const auto indexed = indexed_search(db, store_a, term, SearchFields::with_admin_documents, offset, 200);
      if (indexed_answers) {
        EXPECT_EQ(indexed, expected) << when << ": '" << term << "' from " << offset;
        expect_same_pages(when, term);
        expect_same_rows(when, term, offset);
      } else {
        EXPECT_FALSE(indexed) << when << ": what the transaction wrote may still be undone";
      }
    }
  }

  // The pages of a term fetched one after another until a short one, as the sale screen fetches
  // them, hold the plain query's ids in order.
  void expect_same_pages(const char* when, const std::string& term) {
    const std::size_t page = 1 + random() % 9;
    std::vector<std::string> pages;
    while (pages.size() < 200) {
      const auto next = indexed_search(db, store_a, term, SearchFields::with_admin_documents, pages.size(), page);
      ASSERT_TRUE(next);
      pages.insert(pages.end(), next->begin(), next->end());
      if (next->size() < page) break;
    }
    // The reference reads at most 200 ids: the pages are compared as far as it reads.
    pages.resize(std::min<std::size_t>(pages.size(), 200));
    auto expected = reference_ids(term, 0);
    expected.resize(std::min(expected.size(), pages.size()));
    EXPECT_EQ(pages, expected) << when << ": '" << term << "' in pages of " << page;
  }
};

TEST_F(SearchIndexProperty, AnswersAsThePlainQueriesThroughEveryKindOfWrite) {
  add_products(400);
  scribble(db, 150);
  scribble_rows(db, 150);
  expect_same_answers("first search");
  add_products(200);  // a catalogue page after the index was built
  expect_same_answers("after a page");
  scribble(db, 80);
  scribble_rows(db, 80);
  expect_same_answers("after writes on the same connection");
  for (int n = 0; n < 60; ++n) {
    add_sale_movement(db, id(1 + static_cast<int>(random() % (next_id - 1))), "op-" + std::to_string(next_operation++));
  }
  for (int n = 0; n < 60; ++n) {
    // Past a first page, where the stock of every product with movements is kept.
    scribble_stock(db);
    expect_same_rows("after a stock write on the same connection", random_term(), 1 + random() % 40);
  }
  for (int n = 0; n < 30; ++n) {
    // A new name or admin document alone lays the index out again, the stock kept as it was.
    db.prepare(n % 2
                   ? "UPDATE products SET name=?2 WHERE id=?1"
                   : "INSERT OR REPLACE INTO product_admin_cache (establishment_id,id,revision,document) VALUES "
                     "((SELECT establishment_id FROM products WHERE id=?1),?1,1,json_object('images',json_array(?2)))")
        .bind_all(id(1 + static_cast<int>(random() % (next_id - 1))), words(2))
        .run();
    expect_same_rows("after a text write on the same connection", random_term(), 1 + random() % 40);
  }
  {
    // A client that knows none of this program's functions.
    auto plain = sqlite::Connection::open(sqlite3_db_filename(db.handle(), "main"));
    scribble(plain, 80);
    scribble_rows(plain, 80);
    plain.exec("PRAGMA foreign_keys=OFF");
    plain.exec("DELETE FROM products WHERE rowid % 17 = 0");
  }
  expect_same_answers("after another client wrote");
  {
    auto plain = sqlite::Connection::open(sqlite3_db_filename(db.handle(), "main"));
    expect_same_answers("with another client writing between searches", true, &plain);
    // A commit that writes no product, as an idle sync run makes.
    plain.exec("UPDATE catalog_state SET last_completed_at=last_completed_at");
    expect_same_answers("after another client's commit of no product");
    // The file put back as it was before a few writes, in place, as a restore does.
    const auto earlier = std::filesystem::path(sqlite3_db_filename(db.handle(), "main")).string() + ".earlier";
    plain.prepare("VACUUM INTO ?1").bind_all(earlier).run();
    scribble(plain, 30);
    expect_same_answers("before the file is put back");
    auto copy = sqlite::Connection::open(earlier);
    sqlite3_backup* backup = sqlite3_backup_init(plain.handle(), "main", copy.handle(), "main");
    ASSERT_NE(backup, nullptr);
    ASSERT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    ASSERT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  }
  expect_same_answers("after the file was put back");
  {
    // The command frame's transaction, before and after it writes; rolled back after a search.
    sqlite::Transaction transaction(db);
    expect_same_answers("inside a transaction that wrote nothing");
    scribble(db, 40);
    expect_same_answers("inside a transaction that wrote", /*indexed_answers=*/false);
  }
  {
    // A transaction that wrote stock movements alone keeps the index answering, every row read by
    // the page statement until it settles; then rolled back.
    sqlite::Transaction transaction(db);
    expect_same_answers("inside a transaction before it wrote movements");
    scribble_rows(db, 20, /*movements_only=*/true);
    for (const std::string term : {"", "a", "arroz"}) {
      const auto hits = indexed_sale_search(db, store_a, term, 1, 200, stock_sql);
      ASSERT_TRUE(hits);
      for (const auto& hit : *hits) EXPECT_FALSE(hit.row) << "a movement written may still be undone";
    }
  }
  expect_same_answers("after a rollback");
  {
    // A savepoint undone inside a transaction that is then committed.
    sqlite::Transaction transaction(db);
    db.exec("SAVEPOINT s");
    scribble(db, 40);
    scribble_rows(db, 40);
    db.exec("ROLLBACK TO s");
    scribble(db, 20);
    db.exec("RELEASE s");
    transaction.commit();
  }
  expect_same_answers("after a savepoint undone");
  add_products(3000);  // more rows than are followed one by one: the store is read again
  expect_same_answers("after a whole catalogue");
  EXPECT_GT(kept_rows_compared, 1000u) << "most products have no admin document and no movement";
}

// The stock of the products with movements comes from the sums the connection keeps, from the first
// page on: through sales, their cancellation, the stock deltas of product edits, the cloud's
// receipts of them, a plain SQLite client's movements and writes undone by a rollback, every page
// is the plain query's and every kept row the one-product query's, and the product list's stock
// the view's; a stock that is not an integer is read by the page statement, as before.
TEST_F(SearchIndexProperty, KeptStockAnswersAsTheViewThroughEveryWriteOfAStock) {
  add_products(300);
  for (int n = 0; n < 40; ++n) {
    db.prepare(
          "INSERT OR REPLACE INTO product_admin_cache (establishment_id,id,revision,document) VALUES (?1,?2,1,"
          "json_object('name',?3))")
        .bind_all(store_a, id(1 + static_cast<int>(random() % (next_id - 1))), words(2))
        .run();
  }
  auto plain = sqlite::Connection::open(sqlite3_db_filename(db.handle(), "main"));
  const auto some_product = [&] { return id(1 + static_cast<int>(random() % (next_id - 1))); };
  const auto some_operation = [&](sqlite::Connection& on) {
    return sqlite::query_text(on, "SELECT operation_id FROM pdv_stock_movements ORDER BY random() LIMIT 1")
        .value_or("none");
  };
  std::size_t moved_rows_kept = 0;
  const auto expect_same_everywhere = [&](const std::string& when) {
    for (const std::size_t offset : {std::size_t{0}, static_cast<std::size_t>(1 + random() % 40)}) {
      const std::string term = random_term();
      expect_same_rows(when.c_str(), term, offset);
      const auto hits = indexed_sale_search(db, store_a, term, offset, 200, stock_sql);
      ASSERT_TRUE(hits) << when;
      for (const auto& hit : *hits) {
        if (hit.row && *sqlite::query_int64(db, "SELECT count(*) FROM pdv_stock_movements WHERE product_id='" +
                                                    std::string(hit.id) + "'") > 0) {
          ++moved_rows_kept;
        }
      }
    }
    std::map<std::string, double> view;
    auto rows = db.prepare("SELECT product_id,available_milliunits FROM operational_stock WHERE establishment_id=?1");
    rows.bind(1, store_a);
    while (rows.step()) view[rows.column_text(0)] = static_cast<double>(rows.column_int64(1)) / 1000.0;
    for (const auto& entry : product_admin::list_product_admin_cache(db, store_a)) {
      EXPECT_EQ(entry["stock_quantity"].get<double>(), view.at(entry["id"].get<std::string>())) << when;
    }
  };
  // Each write as the program's own connection or a plain client makes it.
  const std::vector<std::pair<const char*, std::function<void(sqlite::Connection&)>>> writes = {
      {"a sale",
       [&](sqlite::Connection& on) {
         add_sale_movement(on, some_product(), "op-" + std::to_string(next_operation++));
       }},
      {"a sale's cancellation, its stock given back",
       [&](sqlite::Connection& on) {
         const std::string sale = some_operation(on);
         const std::string cancel = "op-" + std::to_string(next_operation++);
         on.prepare(
               "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,"
               "entity_id,expected_revision,action,before_document,after_document,state) VALUES(?1,?2,(SELECT "
               "terminal_id FROM terminal_bindings WHERE establishment_id=?1),'o','sale',?3,1,'cancel','{}','{}',"
               "'pending')")
             .bind_all(store_a, cancel, sale)
             .run();
         on.prepare(
               "INSERT INTO pdv_stock_movements SELECT establishment_id,?2,product_id,-delta_milliunits FROM "
               "pdv_stock_movements WHERE operation_id=?1")
             .bind_all(sale, cancel)
             .run();
       }},
      {"a sale refused by the cloud, and taken again",
       [&](sqlite::Connection& on) {
         on.prepare(
               "UPDATE pdv_operations SET state=CASE state WHEN 'error' THEN 'pending' ELSE 'error' END WHERE "
               "operation_id=?1")
             .bind_all(some_operation(on))
             .run();
       }},
      {"an edit's stock delta",
       [&](sqlite::Connection& on) {
         const std::string operation = "op-" + std::to_string(next_operation++);
         const std::string target = some_product();
         on.prepare(
               "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,"
               "expected_revision,document,state) VALUES(?1,?2,'o','t',?3,0,'{}','pending')")
             .bind_all(store_a, operation, target)
             .run();
         on.prepare("INSERT INTO product_admin_movements VALUES(?1,?2,?3,?4)")
             .bind_all(store_a, operation, target, static_cast<std::int64_t>(random() % 2 ? -750 : 2000))
             .run();
       }},
      {"the cloud's receipt of a sale's movement, the confirmed stock moved with the version",
       [&](sqlite::Connection& on) {
         const std::string operation = some_operation(on);
         on.prepare(
               "INSERT OR REPLACE INTO local_stock_receipts SELECT establishment_id,operation_id,product_id,"
               "(SELECT version FROM products p WHERE p.id=m.product_id)+1,delta_milliunits FROM pdv_stock_movements "
               "m WHERE operation_id=?1")
             .bind_all(operation)
             .run();
         on.prepare(
               "UPDATE products SET version=version+1,stock_milliunits=stock_milliunits+(SELECT delta_milliunits FROM "
               "pdv_stock_movements m WHERE m.operation_id=?1 AND m.product_id=products.id) WHERE id IN(SELECT "
               "product_id FROM pdv_stock_movements WHERE operation_id=?1)")
             .bind_all(operation)
             .run();
       }},
      {"every kind of stock write", [&](sqlite::Connection& on) { scribble_stock(on); }},
  };
  expect_same_everywhere("first search");
  for (int round = 0; round < 120; ++round) {
    const auto& [what, write] = writes[random() % writes.size()];
    const bool by_plain = random() % 3 == 0;
    write(by_plain ? plain : db);
    expect_same_everywhere(std::string("after ") + what + (by_plain ? " by a plain client" : ""));
    if (round % 10 == 9) {
      // Written and undone, on either connection: the sums of before stand.
      auto& on = by_plain ? db : plain;
      sqlite::Transaction transaction(on);
      for (int n = 0; n < 3; ++n) writes[random() % writes.size()].second(on);
      if (&on == &db) {
        // None where it wrote a product (the plain query answers), else no row with movements kept.
        const auto hits = indexed_sale_search(db, store_a, "", 0, 200, stock_sql);
        for (const auto& hit : hits.value_or(std::vector<SaleSearchHit>{})) {
          if (hit.row) {
            EXPECT_EQ(*sqlite::query_int64(db, "SELECT count(*) FROM pdv_stock_movements WHERE product_id='" +
                                                   std::string(hit.id) + "'"),
                      0)
                << "a movement written may still be undone";
          }
        }
      }
      transaction.rollback();
      expect_same_everywhere(std::string("after a rolled back ") + (by_plain ? "write" : "plain client's write"));
    }
  }
  EXPECT_GT(moved_rows_kept, 200u) << "the rows of products with movements are kept from the first page on";
  // A stock that is not an integer, of a product the product list does not hold (the list refuses
  // it): its row, and every kept stock, read as before.
  const std::string fraction = *sqlite::query_text(
      db, "SELECT id FROM products WHERE id NOT IN(SELECT id FROM product_admin_cache) ORDER BY id LIMIT 1");
  add_sale_movement(plain, fraction, "op-fraction");
  plain.exec("UPDATE pdv_stock_movements SET delta_milliunits=-1500.5 WHERE operation_id='op-fraction'");
  expect_same_everywhere("after a movement of a fraction of a milliunit");
  plain.exec("UPDATE pdv_stock_movements SET delta_milliunits=-1000 WHERE operation_id='op-fraction'");
  expect_same_everywhere("after that movement was taken away");
}

// Another connection's commits, each a page of writes as a catalogue pull, the back office or a
// plain client makes: the index reads again just the products each one noted and puts them in
// their new places (or, past 2,000 of them, the whole store), and answers as the plain queries do.
TEST_F(SearchIndexProperty, AnswersAsThePlainQueriesAfterAnotherConnectionsPagesOfWrites) {
  add_products(900);
  expect_same_answers("first search");
  auto plain = sqlite::Connection::open(sqlite3_db_filename(db.handle(), "main"));
  const auto some_product = [&] { return id(1 + static_cast<int>(random() % (next_id - 1))); };
  const auto rename = [&](const std::string& product, const std::string& name) {
    plain.prepare("UPDATE products SET name=?2 WHERE id=?1").bind_all(product, name).run();
  };
  // Copies of every `nth` product under new ids and codes, written as a plain client inserts.
  const auto copies = [&](int nth, const std::string& suffix) {
    plain.prepare("CREATE TEMP TABLE copies AS SELECT * FROM products WHERE rowid % ?1 = 0").bind_all(nth).run();
    plain.prepare("UPDATE copies SET id=id||?1,internal_code=internal_code||?1,name=name||?1").bind_all(suffix).run();
    plain.exec("INSERT INTO products SELECT * FROM copies; DROP TABLE copies");
  };
  const std::vector<std::pair<const char*, std::function<void()>>> pages = {
      {"after many products renamed, each elsewhere in the order",
       [&] {
         for (int n = 0; n < 300; ++n) rename(some_product(), words(3));
       }},
      {"after many products renamed into one place of the order",
       [&] {
         for (int n = 0; n < 260; ++n) rename(some_product(), "Arroz " + std::to_string(n % 40));
       }},
      {"after products renamed to another's name, and names swapped",
       [&] {
         for (int n = 0; n < 120; ++n) {
           const std::string a = some_product();
           const std::string b = some_product();
           plain
               .prepare(
                   "UPDATE products SET name=CASE id WHEN ?1 THEN (SELECT name FROM products WHERE id=?2) ELSE "
                   "(SELECT name FROM products WHERE id=?1) END WHERE id IN (?1,?2) AND ?3")
               .bind_all(a, b, static_cast<std::int64_t>(n % 2))
               .run();
           plain.prepare("UPDATE products SET name=(SELECT name FROM products WHERE id=?2) WHERE id=?1")
               .bind_all(a, b)
               .run();
         }
       }},
      {"after the first products in the order were deleted",
       [&] {
         plain.exec("PRAGMA foreign_keys=OFF");
         plain.exec("DELETE FROM products WHERE rowid IN (SELECT rowid FROM products ORDER BY name,id LIMIT 150)");
       }},
      {"after products were inserted by a plain client", [&] { copies(6, "-c"); }},
      {"after prices, stock figures and movements", [&] { scribble_rows(plain, 200); }},
      {"after a page of every kind of write", [&] { scribble(plain, 200); }},
      {"after a rename, a price and a deletion of a product each",
       [&] {
         rename(some_product(), words(2));
         plain.prepare("UPDATE products SET price_cents=price_cents+7 WHERE id=?1").bind_all(some_product()).run();
         plain.prepare("DELETE FROM products WHERE id=?1").bind_all(some_product()).run();
       }},
      {"after more than 2,000 products were inserted", [&] { copies(1, "-d"); }},
      {"after more than 2,000 products were renamed", [&] { plain.exec("UPDATE products SET name=name||'x'"); }},
  };
  for (const auto& [when, write] : pages) {
    {
      sqlite::Transaction transaction(plain);
      write();
      transaction.commit();
    }
    expect_same_answers(when);
  }
}

}  // namespace
}  // namespace vexul::catalog
