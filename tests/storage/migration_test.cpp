// A file left at any earlier version migrates to the very schema of a new file and carries its rows
// over as each step says.

#include "common/temp_dir.h"
#include "storage/local_store.h"
#include "storage/schema_steps.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

namespace vexul::local_store {
namespace {

namespace fs = std::filesystem;
using storage_testing::make_file_at_version;
using storage_testing::schema_dump;

// Expected in two places: products_id after a restarted product pull, and deletions_id for every
// start version from 3 on.
constexpr const char* zero_uuid = "00000000-0000-0000-0000-000000000000";
constexpr const char* identity = "6f1c1f9e-1d7a-4b59-9d8e-4f4f0c3a2b10";

// The optional result keeps SQL NULL or no row apart from empty text, so last_completed_at can be
// compared with std::nullopt while a missing unit is compared with empty text.
std::optional<std::string> text(sqlite::Connection& db, const std::string& sql) { return sqlite::query_text(db, sql); }
std::optional<std::int64_t> integer(sqlite::Connection& db, const std::string& sql) {
  return sqlite::query_int64(db, sql);
}

// Rows an older release could have stored at `version`, written with the columns that existed then.
void seed(sqlite::Connection& db, int version) {
  // The blocks add up: a file at version 8 gets the rows of blocks 1, 2, 3, 7 and 8, and a file at
  // version 0 gets none. The early returns of the migration test stop at matching versions, so a
  // new block here needs its expectations placed behind the same number there.
  if (version >= 1) {
    db.exec(std::string("INSERT INTO installation_identity (singleton, installation_id) VALUES (1, '") + identity +
            "')");
    db.exec("INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES ('s', 't', 'Loja')");
  }
  if (version >= 2) {
    // Without a column list SQLite wants one value per column, so this works as long as the table
    // has four columns at every version from 2 on. The same holds for the other inserts below that
    // name no columns.
    db.exec("INSERT INTO categories VALUES ('s', 'c', 'Bebidas', 'x')");
    db.exec(
        "INSERT INTO products (establishment_id, id, category_id, internal_code, barcode, name, unit, price_cents,"
        " stock_milliunits, status, version, updated_at)"
        " VALUES ('s', 'p', 'c', '001', '789', 'Suco', 'kg', 990, 1000, 'active', 7, 'x')");
  }
  if (version >= 3) {
    db.exec(
        "INSERT INTO catalog_state (establishment_id, products_time, products_id, last_completed_at)"
        " VALUES ('s', '2024-05-01T00:00:00.000Z', 'cursor', '2024-05-01T10:00:00.000Z')");
  }
  if (version >= 7)
    db.exec("INSERT INTO offline_access (establishment_id, verifier, operator_id) VALUES ('s', 'v', 'op')");
  if (version >= 8) {
    db.exec(
        "INSERT INTO local_sales (establishment_id, id, terminal_id, operator_id, total_cents) VALUES ('s', 'sale', "
        "'t', 'op', 990)");
    // The unit column of the items exists from version 10 on, and naming it earlier would make the
    // insert fail. The value 'un' differs from the product's 'kg', so the test can tell a unit
    // kept from the row from one copied out of products.
    std::string unit_column = version >= 10 ? ", unit" : "";
    std::string unit_value = version >= 10 ? ", 'un'" : "";
    // Item i1 points to the seeded product p and i2 to a product with no row, which gives the
    // migration one unit to copy and one it cannot find.
    db.exec(
        "INSERT INTO local_sale_items (establishment_id, sale_id, id, product_id, quantity_milliunits, "
        "unit_price_cents,"
        " catalog_version, stock_at_capture_milliunits" +
        unit_column +
        ") VALUES"
        " ('s', 'sale', 'i1', 'p', 200, 990, 7, 5" +
        unit_value +
        "),"
        " ('s', 'sale', 'i2', 'gone', 1000, 10, 1, 0" +
        unit_value + ")");
    db.exec("INSERT INTO local_payments VALUES ('s', 'sale', 'pay', 'cash', 990, 1000)");
    // With product stock at 1000, this movement of -200 makes operational_stock answer 800 for
    // files below version 10. From version 10 on the receipt seeded below covers it, and the
    // answer is 1000.
    db.exec("INSERT INTO local_stock_movements VALUES ('s', 'sale', 'p', -200)");
    db.exec("INSERT INTO local_sale_outbox (establishment_id, operation_id, terminal_id) VALUES ('s', 'sale', 't')");
  }
  // The applied version 7 equals the version seeded for product p. That match is what lets the
  // receipt count as already contained in the product's stock.
  if (version >= 10) db.exec("INSERT INTO local_stock_receipts VALUES ('s', 'sale', 'p', 7, -200)");
  if (version >= 11) {
    db.exec("INSERT INTO pdv_heads VALUES ('s', 'sale', 'e1', 2, '{\"a\":1}'), ('s', 'order', 'e2', 1, '{}')");
    db.exec(
        "INSERT INTO pdv_drafts (establishment_id, operator_id, draft_key, document) VALUES ('s', 'op', 'k', '{}')");
  }
  if (version >= 12) {
    // Active is seeded as 1, 0 and 5 because the expected documents turn 1 into true and both 0
    // and 5 into false. The document column is left out, so a file already at version 15 shows its
    // default of {} instead.
    db.exec(
        "INSERT INTO ux_customers (establishment_id, id, name, phone, active) VALUES"
        " ('s', 'c1', 'Ana', '119', 1), ('s', 'c2', 'Bia', '', 0), ('s', 'c3', 'Caio', '21', 5)");
    db.exec(
        "INSERT INTO ux_outbox (establishment_id, operation, operator, pref_key, expected_revision, document)"
        " VALUES ('s', 'o1', 'op', 'pricing', 0, '{}')");
  }
  if (version >= 14) db.exec("INSERT INTO product_admin_cache VALUES ('s', 'p', 3, '{\"external_sku\":\"SKU\"}')");
}

struct Fresh {
  std::vector<storage_testing::SchemaRow> schema;
};

// The function-local static runs all steps on an empty file once for the whole program. The dump
// is held in memory, so it outlives the temporary folder, which goes when the lambda returns.
const Fresh& fresh_schema() {
  static const Fresh fresh = [] {
    testing::TempDir dir;
    auto db = open_local_store(dir / "fresh.sqlite3");
    return Fresh{schema_dump(db)};
  }();
  return fresh;
}

class MigrationTest : public ::testing::TestWithParam<int> {};

TEST_P(MigrationTest, ReachesTheNewFileSchemaAndCarriesRowsOver) {
  const int from = GetParam();
  testing::TempDir dir;
  fs::path path = dir / "vexul.sqlite3";
  {
    // The inner scope closes this connection before open_local_store opens the same path, so the
    // migration sees just what was stored in the file.
    auto db = make_file_at_version(path, from);
    seed(db, from);
  }
  auto db = open_local_store(path);
  EXPECT_EQ(db.user_version(), schema_steps::current_version);
  EXPECT_EQ(schema_dump(db), fresh_schema().schema);
  EXPECT_EQ(integer(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0) << "no dangling foreign key";

  // Nothing is seeded at version 0, so there is no known id to compare. The count below still
  // expects one row, which means that opening creates an identity when there is none and adds no
  // second one.
  if (from >= 1) {
    EXPECT_EQ(text(db, "SELECT installation_id FROM installation_identity"), identity);
  }
  EXPECT_EQ(integer(db, "SELECT count(*) FROM installation_identity"), 1);
  if (from < 2) return;

  // Products: the later columns arrive with their defaults; step 6 marks details untrusted.
  EXPECT_EQ(
      text(db,
           "SELECT name || '|' || unit || '|' || price_cents || '|' || stock_milliunits || '|' || version || '|' ||"
           " cost_cents || '|' || catalog_details_valid || '|' || storage_location || '|' || supplier_code || '|' ||"
           " no_stock_control FROM products"),
      "Suco|kg|990|1000|7|0|0|||0");
  if (from < 3) return;

  // Step 6 restarts the product pull and clears completion; step 10 restarts it again with a
  // millisecond cursor and leaves completion alone.
  EXPECT_EQ(text(db, "SELECT products_time FROM catalog_state"),
            from < 10 ? "1970-01-01T00:00:00.000Z" : "2024-05-01T00:00:00.000Z");
  EXPECT_EQ(text(db, "SELECT products_id FROM catalog_state"), from < 10 ? zero_uuid : "cursor");
  // A start at 3, 4 or 5 passes through step 6 and loses the time. A start at 6 was seeded after
  // that step, so it keeps the time even though step 10 still resets its cursor.
  EXPECT_EQ(text(db, "SELECT last_completed_at FROM catalog_state"),
            from < 6 ? std::nullopt : std::optional<std::string>("2024-05-01T10:00:00.000Z"));
  EXPECT_EQ(text(db, "SELECT deletions_time || '|' || deletions_id FROM catalog_state"),
            std::string("1970-01-01T00:00:00+00:00|") + zero_uuid);
  if (from < 7) return;

  // The seed names no role, so the value has to come from the schema or a step.
  EXPECT_EQ(text(db, "SELECT role FROM offline_access"), "operator");
  if (from < 8) return;

  // Step 10 copies the product's unit into each item, or empty text when the product is gone.
  EXPECT_EQ(text(db,
                 "SELECT group_concat(id || ':' || unit || ':' || stock_at_capture_milliunits || ':' || notes || ':' ||"
                 " price_override || ':' || no_stock_control, ',') FROM (SELECT * FROM local_sale_items ORDER BY id)"),
            from < 10 ? "i1:kg:5::0:0,i2::0::0:0" : "i1:un:5::0:0,i2:un:0::0:0");
  // Joining text with NULL gives NULL in SQLite, so a nullable column goes through coalesce.
  // Without it one missing session id would blank the whole line.
  EXPECT_EQ(
      text(db,
           "SELECT notes || '|' || total_discount_cents || '|' || coalesce(cash_session_id, 'null') FROM local_sales"),
      "|0|null");
  EXPECT_EQ(integer(db, "SELECT count(*) FROM local_payments"), 1);
  // Sales queued before step 9 wait for review; later ones start pending through the trigger.
  EXPECT_EQ(
      text(db,
           "SELECT display_state || '|' || excluded || '|' || requires_review || '|' || coalesce(last_error, 'null') ||"
           " '|' || lease_until || '|' || coalesce(claim_id, 'null') FROM local_sale_sync_control"),
      from < 9 ? "conflict|0|1|review_required|0|null" : "pending|0|0|null|0|null");
  // The receipt stored from version 10 on confirms the movement at product version 7.
  EXPECT_EQ(integer(db, "SELECT available_milliunits FROM operational_stock WHERE product_id = 'p'"),
            from < 10 ? 800 : 1000);
  if (from < 10) return;

  EXPECT_EQ(
      text(db, "SELECT operation_id || '|' || applied_version || '|' || delta_milliunits FROM local_stock_receipts"),
      "sale|7|-200");
  if (from < 11) return;

  // The inner query fixes the order before group_concat joins the rows, so e1 comes before e2
  // whatever order the table is read in.
  EXPECT_EQ(text(db,
                 "SELECT group_concat(entity_kind || ':' || entity_id || ':' || revision || ':' || document, ',')"
                 " FROM (SELECT * FROM pdv_heads ORDER BY entity_id)"),
            "sale:e1:2:{\"a\":1},order:e2:1:{}");
  if (from < 12) return;

  EXPECT_EQ(
      text(db, "SELECT group_concat(document, ',') FROM (SELECT document FROM ux_customers ORDER BY id)"),
      from < 15
          ? "{\"name\":\"Ana\",\"phone\":\"119\",\"active\":true},{\"name\":\"Bia\",\"phone\":\"\",\"active\":false},"
            "{\"name\":\"Caio\",\"phone\":\"21\",\"active\":false}"
          : "{},{},{}");
  EXPECT_EQ(text(db, "SELECT coalesce(terminal_id, 'null') FROM ux_outbox"), "null");
  if (from < 14) return;

  EXPECT_EQ(text(db, "SELECT document FROM product_admin_cache"), "{\"external_sku\":\"SKU\"}");
}

// Range leaves out its end, so the last case starts one step below the current version. A new step
// adds its own case here without a change.
INSTANTIATE_TEST_SUITE_P(EachStartVersion, MigrationTest, ::testing::Range(0, schema_steps::current_version),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "from_" + std::to_string(info.param);
                         });

TEST(MigrationSteps, StepTableHasEveryStepAndOnlyThoseWithoutStatementsAreEmpty) {
  for (int n = 1; n <= schema_steps::current_version; ++n) {
    // A script counts as blank when it holds nothing but spaces and line breaks, so one with just
    // an SQL comment is not blank.
    bool blank = schema_steps::step_script(n).find_first_not_of(" \n") == std::string_view::npos;
    // The comparison works both ways: a listed step that gains statements fails, and so does any
    // other step that turns out empty. The number is printed to show which one.
    EXPECT_EQ(blank, n == 29 || n == 30 || n == 31 || n == 33) << n;
  }
  EXPECT_THROW(schema_steps::step_script(0), std::out_of_range);
  // This expects 35 to lie past the last step, so the number has to move when a step 35 is added.
  EXPECT_THROW(schema_steps::step_script(35), std::out_of_range);
}

TEST(MigrationSteps, LocalSaleItemsRefuseNegativeCaptureStockOnlyBeforeStep18) {
  // One file is stopped just before the step and one right after it, so the two outcomes differ by
  // step 18 alone.
  for (int version : {17, 18}) {
    SCOPED_TRACE(version);
    testing::TempDir dir;
    auto db = make_file_at_version(dir / "v.sqlite3", version);
    db.exec("INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES ('s', 't', 'Loja')");
    db.exec(
        "INSERT INTO local_sales (establishment_id, id, terminal_id, operator_id, total_cents) VALUES ('s', 'x', 't', "
        "'o', 1)");
    // The stock of -5 is the value under test. The binding and the sale are inserted first,
    // outside the lambda, so an error thrown here belongs to the item row.
    auto insert = [&] {
      db.exec(
          "INSERT INTO local_sale_items (establishment_id, sale_id, id, product_id, quantity_milliunits, "
          "unit_price_cents,"
          " catalog_version, stock_at_capture_milliunits) VALUES ('s', 'x', 'i', 'p', 1, 1, 1, -5)");
    };
    if (version < 18) {
      EXPECT_THROW(insert(), sqlite::Error);
    } else {
      EXPECT_NO_THROW(insert());
    }
  }
}

}  // namespace
}  // namespace vexul::local_store
