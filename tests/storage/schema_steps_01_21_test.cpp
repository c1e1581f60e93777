// The rules that steps 1 to 21 and the every-open tables put on stored rows: every value of each
// CHECK list is accepted and one outside it refused, the stock view, the SKU index and the
// timestamp forms.

#include "common/temp_dir.h"
#include "storage/local_store.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <variant>

namespace vexul::local_store {
namespace {

using Value = std::variant<std::int64_t, std::string>;

// One CHECK list together with a statement that can store any candidate value in it. The other
// columns of the statement must satisfy their own rules, because the test expects a refusal to
// come from a CHECK and not from a key or a missing parent.
struct CheckCase {
  const char* list;    // table.column
  const char* insert;  // ?1 is the value
  // Values the list must accept. The variant matters: flags travel as integers and names as text,
  // so the bound type is the type the column sees.
  std::vector<Value> allowed;
  // One value outside the list. Several are words that a neighbouring list does accept: 'syncing'
  // is refused by local_sale_outbox.state but allowed by pdv_operations.state, so two lists that
  // get mixed up are noticed.
  Value refused;
};

// The statements lean on the rows stored by SetUp. Inserts use keys that SetUp leaves free, such
// as product 'p2' and operation 'op2'. The three local_sale_sync_control cases are updates and
// need the control row of 'sale' to exist: an UPDATE that matches no row succeeds without
// evaluating the CHECK, so the refused value would appear to be accepted.
std::vector<CheckCase> check_cases() {
  const std::vector<Value> flag = {std::int64_t{0}, std::int64_t{1}};
  const Value not_flag = std::int64_t{2};
  // Statements without a column list, such as those for local_payments, pdv_heads and
  // commercial_numbers, must give a value for every column in table order. Adding a column to one
  // of these tables means extending its statement here too.
  return {
      {"installation_identity.singleton",
       "INSERT INTO installation_identity (singleton, installation_id) VALUES (?1, 'other')",
       {std::int64_t{1}},
       std::int64_t{2}},
      {"products.catalog_details_valid",
       "INSERT INTO products (establishment_id, id, internal_code, name, unit, price_cents, status, version, "
       "updated_at,"
       " catalog_details_valid) VALUES ('s', 'p2', '2', 'n', 'un', 1, 'active', 1, 'x', ?1)",
       flag, not_flag},
      {"products.no_stock_control",
       "INSERT INTO products (establishment_id, id, internal_code, name, unit, price_cents, status, version, "
       "updated_at,"
       " no_stock_control) VALUES ('s', 'p2', '2', 'n', 'un', 1, 'active', 1, 'x', ?1)",
       flag, not_flag},
      {"offline_access.role",
       "INSERT INTO offline_access (establishment_id, verifier, operator_id, role) VALUES ('s', 'v', 'o', ?1)",
       {"admin", "operator"},
       "manager"},
      {"local_sales.status",
       "INSERT INTO local_sales (establishment_id, id, terminal_id, operator_id, total_cents, status) VALUES ('s', "
       "'x', 't', 'o', 1, ?1)",
       {"pending", "synced", "error"},
       "conflict"},
      {"local_sale_items.price_override",
       "INSERT INTO local_sale_items (establishment_id, sale_id, id, product_id, quantity_milliunits, unit_price_cents,"
       " catalog_version, stock_at_capture_milliunits, price_override) VALUES ('s', 'sale', 'i', 'p', 1, 1, 1, 0, ?1)",
       flag, not_flag},
      {"local_sale_items.no_stock_control",
       "INSERT INTO local_sale_items (establishment_id, sale_id, id, product_id, quantity_milliunits, unit_price_cents,"
       " catalog_version, stock_at_capture_milliunits, no_stock_control) VALUES ('s', 'sale', 'i', 'p', 1, 1, 1, 0, "
       "?1)",
       flag, not_flag},
      {"local_payments.method",
       "INSERT INTO local_payments VALUES ('s', 'sale', 'pay', ?1, 100, 100)",
       {"cash", "pix", "debit", "credit"},
       "voucher"},
      {"local_sale_outbox.state",
       "INSERT INTO local_sale_outbox (establishment_id, operation_id, terminal_id, state) VALUES ('s', 'sale2', 't', "
       "?1)",
       {"pending", "synced", "error"},
       "syncing"},
      {"local_sale_sync_control.display_state",
       "UPDATE local_sale_sync_control SET display_state = ?1 WHERE operation_id = 'sale'",
       {"pending", "syncing", "synced", "conflict", "error", "excluded"},
       "review"},
      {"local_sale_sync_control.excluded",
       "UPDATE local_sale_sync_control SET excluded = ?1 WHERE operation_id = 'sale'", flag, not_flag},
      {"local_sale_sync_control.requires_review",
       "UPDATE local_sale_sync_control SET requires_review = ?1 WHERE operation_id = 'sale'", flag, not_flag},
      {"pdv_heads.entity_kind",
       "INSERT INTO pdv_heads VALUES ('s', ?1, 'e', 1, '{}')",
       {"sale", "order", "quote"},
       "invoice"},
      {"pdv_operations.state",
       "INSERT INTO pdv_operations (establishment_id, operation_id, terminal_id, operator_id, entity_kind, entity_id,"
       " expected_revision, action, before_document, after_document, state)"
       " VALUES ('s', 'op2', 't', 'o', 'sale', 'e', 0, 'create', '{}', '{}', ?1)",
       {"pending", "syncing", "synced", "error", "conflict"},
       "excluded"},
      {"ux_outbox.state",
       "INSERT INTO ux_outbox (establishment_id, operation, operator, pref_key, expected_revision, document, state)"
       " VALUES ('s', 'u', 'o', 'k', 0, '{}', ?1)",
       {"pending", "synced", "conflict", "error"},
       "syncing"},
      {"product_admin_outbox.state",
       "INSERT INTO product_admin_outbox (establishment_id, operation, operator, terminal, product, expected_revision, "
       "document,"
       " state) VALUES ('s', 'a', 'o', 't', 'p', 0, '{}', ?1)",
       {"pending", "synced", "error", "conflict"},
       "syncing"},
      {"receipt_print_jobs.state",
       "INSERT INTO receipt_print_jobs (establishment_id, sale_id, state, printer_name) VALUES ('s', 'x', ?1, 'P')",
       {"claimed", "spooled", "failed"},
       "printed"},
      {"commercial_numbers.entity_kind",
       "INSERT INTO commercial_numbers VALUES ('s', ?1, 'e', 1)",
       {"sale", "order"},
       "quote"},
      {"cash_closing_bank_intents.applied",
       "INSERT INTO cash_closing_bank_intents (establishment_id, request_id, session_id, operator_id, document, "
       "applied)"
       " VALUES ('s', 'r', 'c', 'o', '{}', ?1)",
       flag, not_flag},
      {"cash_closing_fences.state",
       "INSERT INTO cash_closing_fences VALUES ('s', 'c', 'r', 1, 1, ?1)",
       {"frozen", "aborted", "closed"},
       "open"},
  };
}

// GoogleTest builds a new fixture object for each test, so each one starts from its own directory,
// a newly created store and the SetUp rows. Rows left behind by one test cannot reach another.
class StepsOneToTwentyOne : public ::testing::Test {
 protected:
  // Declared before the connection on purpose: members are destroyed in reverse order, so the
  // database is closed before its directory goes away.
  testing::TempDir dir;
  sqlite::Connection db = open_local_store(dir / "vexul.sqlite3");

  void SetUp() override {
    // The identity row is removed so that the singleton case can insert the value 1 itself without
    // meeting an existing row. The binding of store 's' comes before the product, which is refused
    // without it. Sale 'sale' gets an outbox row and 'sale2' does not, which leaves 'sale2' free
    // for the cases that insert into local_sale_outbox.
    db.exec(R"sql(
      DELETE FROM installation_identity;
      INSERT INTO terminal_bindings (establishment_id, terminal_id, name) VALUES ('s', 't', 'Loja');
      INSERT INTO products (establishment_id, id, internal_code, name, unit, price_cents, status, version, updated_at)
        VALUES ('s', 'p', '1', 'Suco', 'un', 100, 'active', 7, 'x');
      INSERT INTO local_sales (establishment_id, id, terminal_id, operator_id, total_cents) VALUES ('s', 'sale', 't', 'o', 1);
      INSERT INTO local_sales (establishment_id, id, terminal_id, operator_id, total_cents) VALUES ('s', 'sale2', 't', 'o', 1);
      INSERT INTO local_sale_outbox (establishment_id, operation_id, terminal_id) VALUES ('s', 'sale', 't');
    )sql");
  }

  // Runs one statement with the value as its single parameter. Errors from SQLite are left to
  // propagate, since the callers assert on whether and how the statement fails.
  void run(const char* sql, const Value& value) {
    auto stmt = db.prepare(sql);
    // The visitor picks the bind overload by the type held, so 1 is bound as an integer and
    // 'admin' as text.
    std::visit([&](const auto& v) { stmt.bind(1, v); }, value);
    stmt.run();
  }

  // Reads the view's figure for one product of store 's'. A row is expected even when the product
  // has no movements at all, which is the situation of the first stock case.
  std::int64_t available(const char* product = "p") {
    auto stmt = db.prepare(
        "SELECT available_milliunits FROM operational_stock WHERE establishment_id = 's' AND product_id = ?1");
    stmt.bind(1, product);
    EXPECT_TRUE(stmt.step());
    return stmt.column_int64(0);
  }
};

std::string describe(const Value& value) {
  return std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                    : std::to_string(std::get<std::int64_t>(value));
}

// Walks through the whole table of cases in one test. The failure messages carry the list name and
// the value, because the assertion lines are shared by all cases.
TEST_F(StepsOneToTwentyOne, EveryListedValueIsAcceptedAndOneOutsideIsRefused) {
  for (const auto& c : check_cases()) {
    for (const auto& value : c.allowed) {
      // The savepoint lives for one value. The values of a list reuse the same key, for example
      // payment 'pay' for 'cash' and then 'pix', so the row of one value has to be gone before the
      // next is tried.
      sqlite::Savepoint sp(db, "allowed");
      EXPECT_NO_THROW(run(c.insert, value)) << c.list << " = " << describe(value);
    }
    sqlite::Savepoint sp(db, "refused");
    try {
      run(c.insert, c.refused);
      ADD_FAILURE() << c.list << " accepted " << describe(c.refused);
    } catch (const sqlite::Error& error) {
      // The exact extended code is compared. A duplicate key or a missing parent also raises
      // sqlite::Error, and accepting that would let a case pass without its CHECK list being
      // reached.
      EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_CHECK) << c.list << ": " << error.what();
    }
  }
}

// Each refusal is paired with a neighbour that is accepted. Product 'q' fails with the category
// 'missing' and succeeds in the next statement without a category, so the category is what was
// refused. Reusing the id 'q' works because a failed INSERT stores nothing.
TEST_F(StepsOneToTwentyOne, BindingsAndForeignKeysGuardTheCatalog) {
  // A product needs its store's binding; a NULL category needs no category row.
  EXPECT_THROW(
      db.exec("INSERT INTO products (establishment_id, id, internal_code, name, unit, price_cents, status, version,"
              " updated_at) VALUES ('other', 'q', '1', 'n', 'un', 1, 'active', 1, 'x')"),
      sqlite::Error);
  EXPECT_THROW(
      db.exec("INSERT INTO products (establishment_id, id, category_id, internal_code, name, unit, price_cents, status,"
              " version, updated_at) VALUES ('s', 'q', 'missing', '2', 'n', 'un', 1, 'active', 1, 'x')"),
      sqlite::Error);
  EXPECT_NO_THROW(
      db.exec("INSERT INTO products (establishment_id, id, internal_code, name, unit, price_cents, status, version,"
              " updated_at) VALUES ('s', 'q', '2', 'n', 'un', 1, 'active', 1, 'x')"));
  // A queued sale starts pending, not excluded and not under review.
  EXPECT_EQ(sqlite::query_text(db,
                               "SELECT display_state || requires_review || excluded FROM local_sale_sync_control WHERE "
                               "operation_id = 'sale'"),
            "pending00");
  // The boundary is tendered equal to amount: 100 against 100 is accepted by the payment method
  // cases, while 99 against 100 is refused here.
  EXPECT_THROW(db.exec("INSERT INTO local_payments VALUES ('s', 'sale', 'pay', 'cash', 100, 99)"), sqlite::Error)
      << "tendered below the amount";
}

// The view adds unconfirmed movements to the stored stock. With 1000 in stock and a sale of -200,
// a receipt for version 7 settles the movement once the product is at version 7, giving 1000.
// While the product is still at version 6 the figure stays 800. A receipt for -100 does not match
// the movement, so even at version 9 the figure is 800.
TEST_F(StepsOneToTwentyOne, OperationalStockCountsWhatNoTrustedReceiptConfirms) {
  struct Case {
    const char* name;
    const char* setup;
    std::int64_t product_version;
    // Difference from the base stock of 1000, not the figure the view returns.
    std::int64_t expected;
  };
  // For failed or conflicting operations the sign decides: a movement that takes stock still
  // counts and one that gives it back does not. A failed operation thus yields 500 for -500 but
  // 1000 for +500, so stock is not promised on the strength of a change that did not go through.
  // The last case uses the same operation and product ids under store 'x', which shows that the
  // store is part of the match.
  const Case cases[] = {
      {"no movement", "", 7, 0},
      {"local sale movement without receipt", "INSERT INTO local_stock_movements VALUES ('s', 'sale', 'p', -200)", 7,
       -200},
      {"receipt at the product's version confirms it",
       "INSERT INTO local_stock_movements VALUES ('s', 'sale', 'p', -200);"
       "INSERT INTO local_stock_receipts VALUES ('s', 'sale', 'p', 7, -200)",
       7, 0},
      {"receipt of a later version does not yet",
       "INSERT INTO local_stock_movements VALUES ('s', 'sale', 'p', -200);"
       "INSERT INTO local_stock_receipts VALUES ('s', 'sale', 'p', 7, -200)",
       6, -200},
      {"receipt of another delta never does",
       "INSERT INTO local_stock_movements VALUES ('s', 'sale', 'p', -200);"
       "INSERT INTO local_stock_receipts VALUES ('s', 'sale', 'p', 7, -100)",
       9, -200},
      {"failed PDV operation gives back nothing",
       "INSERT INTO pdv_operations (establishment_id, operation_id, terminal_id, operator_id, entity_kind, entity_id,"
       " expected_revision, action, before_document, after_document, state) VALUES ('s', 'op', 't', 'o', 'sale', 'e', "
       "0, 'edit',"
       " '{}', '{}', 'error');"
       "INSERT INTO pdv_stock_movements VALUES ('s', 'op', 'p', 500)",
       7, 0},
      {"failed PDV operation keeps what it took",
       "INSERT INTO pdv_operations (establishment_id, operation_id, terminal_id, operator_id, entity_kind, entity_id,"
       " expected_revision, action, before_document, after_document, state) VALUES ('s', 'op', 't', 'o', 'sale', 'e', "
       "0, 'edit',"
       " '{}', '{}', 'error');"
       "INSERT INTO pdv_stock_movements VALUES ('s', 'op', 'p', -500)",
       7, -500},
      {"pending PDV operation gives back",
       "INSERT INTO pdv_operations (establishment_id, operation_id, terminal_id, operator_id, entity_kind, entity_id,"
       " expected_revision, action, before_document, after_document) VALUES ('s', 'op', 't', 'o', 'sale', 'e', 0, "
       "'edit',"
       " '{}', '{}');"
       "INSERT INTO pdv_stock_movements VALUES ('s', 'op', 'p', 500)",
       7, 500},
      {"conflicting product edit raises nothing",
       "INSERT INTO product_admin_outbox (establishment_id, operation, operator, terminal, product, expected_revision, "
       "document,"
       " state) VALUES ('s', 'a', 'o', 't', 'p', 0, '{}', 'conflict');"
       "INSERT INTO product_admin_movements VALUES ('s', 'a', 'p', 300)",
       7, 0},
      {"conflicting product edit still lowers",
       "INSERT INTO product_admin_outbox (establishment_id, operation, operator, terminal, product, expected_revision, "
       "document,"
       " state) VALUES ('s', 'a', 'o', 't', 'p', 0, '{}', 'conflict');"
       "INSERT INTO product_admin_movements VALUES ('s', 'a', 'p', -300)",
       7, -300},
      {"edit of another store is not counted",
       "INSERT INTO product_admin_outbox (establishment_id, operation, operator, terminal, product, expected_revision, "
       "document)"
       " VALUES ('x', 'a', 'o', 't', 'p', 0, '{}');"
       "INSERT INTO product_admin_movements VALUES ('x', 'a', 'p', -300)",
       7, 0},
  };
  for (const auto& c : cases) {
    sqlite::Savepoint sp(db, "stock");
    db.exec(c.setup);
    // Stock and version are written together for every case, so the expected figures share one
    // base and the receipt is compared with the version the case names.
    db.prepare("UPDATE products SET stock_milliunits = 1000, version = ?1 WHERE id = 'p'")
        .bind(1, c.product_version)
        .run();
    EXPECT_EQ(available(), 1000 + c.expected) << c.name;
  }
}

// Two SKUs are equal when they match after trimming and upper-casing: the stored ' ABC' and the
// new 'abc  ' both become 'ABC' and collide within store 's'. The same SKU in store 't' is
// accepted.
TEST_F(StepsOneToTwentyOne, ExternalSkuIsUniquePerStoreAfterTrimAndUpperCase) {
  struct Case {
    const char* name;
    const char* second;
    bool refused;
  };
  const Case cases[] = {
      {"spaces and case", "('s', 'b', 1, '{\"external_sku\":\"abc  \"}')", true},
      {"another store", "('t', 'b', 1, '{\"external_sku\":\"ABC\"}')", false},
      {"another sku", "('s', 'b', 1, '{\"external_sku\":\"ABD\"}')", false},
      {"no sku", "('s', 'b', 1, '{}')", false},
  };
  db.exec("INSERT INTO product_admin_cache VALUES ('s', 'a', 1, '{\"external_sku\":\" ABC\"}')");
  // The blank and null rows stay in the table for the whole test. They are the first of their
  // kind, against which the last statement adds a second blank and a second null.
  db.exec("INSERT INTO product_admin_cache VALUES ('s', 'blank1', 1, '{\"external_sku\":\"  \"}')");
  db.exec("INSERT INTO product_admin_cache VALUES ('s', 'null1', 1, '{\"external_sku\":null}')");
  for (const auto& c : cases) {
    sqlite::Savepoint sp(db, "sku");
    auto insert = [&] { db.exec(std::string("INSERT INTO product_admin_cache VALUES ") + c.second); };
    if (c.refused) {
      EXPECT_THROW(insert(), sqlite::Error) << c.name;
    } else {
      EXPECT_NO_THROW(insert()) << c.name;
    }
  }
  // Blank, null and absent SKUs do not take part in the uniqueness, so products without a SKU can
  // coexist. The three rows go in as one statement, and a refusal of any of them would fail it as
  // a whole.
  EXPECT_NO_THROW(
      db.exec("INSERT INTO product_admin_cache VALUES ('s', 'blank2', 1, '{\"external_sku\":\"\"}'),"
              " ('s', 'null2', 1, '{\"external_sku\":null}'), ('s', 'none', 1, '{}')"));
}

TEST_F(StepsOneToTwentyOne, TimestampColumnsUseTheirOwnForms) {
  // The inserts leave created_at out, so the values examined below come from the column defaults.
  db.exec(R"sql(
    INSERT INTO catalog_import_jobs (establishment_id, operator, id, plan, backup_path) VALUES ('s', 'o', 'j', '{}', '/b');
    INSERT INTO purchase_previews (establishment_id, id, document) VALUES ('s', 'v', '{}');
    INSERT INTO pricing_audit (establishment_id, operation, before_document, markup_basis_points, affected, changes)
      VALUES ('s', 'op', '{}', 100, 1, '[]');
    INSERT INTO receipt_print_jobs (establishment_id, sale_id, state, printer_name) VALUES ('s', 'x', 'claimed', 'P');
  )sql");
  // In LIKE an underscore stands for exactly one character. The patterns therefore fix the length
  // and the separators but not that the other characters are digits: 19 characters with a space
  // here, 24 with T, a fraction and Z below.
  const char* whole_seconds = "____-__-__ __:__:__";
  const char* milliseconds = "____-__-__T__:__:__.___Z";
  EXPECT_EQ(
      sqlite::query_int64(db, std::string("SELECT created_at LIKE '") + whole_seconds + "' FROM catalog_import_jobs"),
      1);
  EXPECT_EQ(
      sqlite::query_int64(db, std::string("SELECT created_at LIKE '") + whole_seconds + "' FROM purchase_previews"), 1);
  EXPECT_EQ(sqlite::query_int64(db, std::string("SELECT created_at LIKE '") + milliseconds + "' FROM pricing_audit"),
            1);
  EXPECT_EQ(
      sqlite::query_int64(db, std::string("SELECT created_at LIKE '") + milliseconds + "' FROM receipt_print_jobs"), 1);
  // The row examined here was stored by SetUp, which also left bound_at to its default.
  EXPECT_EQ(sqlite::query_int64(db, std::string("SELECT bound_at LIKE '") + milliseconds + "' FROM terminal_bindings"),
            1);
}

TEST_F(StepsOneToTwentyOne, JsonColumnsRefuseTextThatIsNotJson) {
  const char* inserts[] = {
      "INSERT INTO product_admin_cache VALUES ('s', 'x', 1, 'not json')",
      "INSERT INTO catalog_import_mappings VALUES ('s', 'o', 'm', '{')",
      "INSERT INTO product_admin_outbox (establishment_id, operation, operator, terminal, product, expected_revision, "
      "document,"
      " requested_fields) VALUES ('s', 'a', 'o', 't', 'p', 0, '{}', 'x')",
      "INSERT INTO ux_customers (establishment_id, id, name, document) VALUES ('s', 'c', 'Ana', '')",
      "INSERT INTO finance_sync_receipts VALUES ('s', 'op', 1, 'nope')",
  };
  for (const char* sql : inserts) EXPECT_THROW(db.exec(sql), sqlite::Error) << sql;
  // The same operation 'a' was refused above with requested_fields set to 'x'. Accepting it
  // without that column shows that the refusal was about the field's content and that the column
  // is optional.
  EXPECT_NO_THROW(
      db.exec("INSERT INTO product_admin_outbox (establishment_id, operation, operator, terminal, product,"
              " expected_revision, document) VALUES ('s', 'a', 'o', 't', 'p', 0, '{}')"))
      << "requested_fields may stay NULL";
}

}  // namespace
}  // namespace vexul::local_store
