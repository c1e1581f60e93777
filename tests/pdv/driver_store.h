/*
 * Seeds a store's database with plain SQL and builds the JSON requests that a driver process is
 * then fed. Constructing a DriverStore writes the rows through a connection of its own; no
 * connection is kept as a member, and each later helper that needs the database opens it again.
 * The fixed ids below tie the rows to the requests, so a sale names the same store, administrator
 * and products that were inserted. The static builders touch no database and send nothing: a test
 * writes their output to the driver, the sign-in first and the commits after it.
 */
#pragma once

// A data folder for runs of vexul-driver: one bound store with a pulled catalogue of five products,
// an open cash session and an administrator who signs in offline; builders for the JSON of
// `pdv_commit` requests; and reads of what a committed sale left in the file.

#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "documents/document.h"
#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

namespace vexul::testing {

inline constexpr const char* driver_store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
inline constexpr const char* driver_admin = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* driver_session = "a1111111-1111-4111-8111-111111111111";

// The buffer holds the 36 characters of a UUID and the terminator, so n must be a single digit: 3
// gives 0a000003-0000-4000-8000-000000000003, while 10 would be cut short.
inline std::string driver_product(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0a00000%d-0000-4000-8000-00000000000%d", n, n);
  return text;
}

class DriverStore {
 public:
  // Declared first because the paths below are initialized from it, in declaration order; for the
  // same reason it is destroyed after them.
  TempDir dir;
  std::filesystem::path data = dir.path() / identifier_folder;
  std::filesystem::path legacy = data / "vexul.sqlite3";
  std::string terminal;

  // The terminal id is read from the opened database before anything else, since the binding, the
  // cash session and the opening movement must all carry it.
  DriverStore() {
    std::filesystem::create_directories(data);
    auto db = open();
    terminal = terminal_queries::read_installation_id(db);
    db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa Frente')")
        .bind_all(driver_store, terminal)
        .run();
    db.prepare("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,'2026-12-01T10:00:00.000Z')")
        .bind_all(driver_store)
        .run();
    nlohmann::json permissions = nlohmann::json::object();
    for (const char* key :
         {"sales.read", "sales.write", "sales.edit", "sales.cancel", "orders.manage", "cash.manage", "reports.read"}) {
      permissions[key] = true;
    }
    const nlohmann::json user = {
        {"name", "Ana"}, {"login", "ana"}, {"role", "admin"}, {"active", true}, {"permissions", permissions}};
    db.prepare("INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,1,?3)")
        .bind_all(driver_store, driver_admin, user.dump())
        .run();
    // The last value is a Unix time in seconds, one minute back, so it is not ahead of the clock
    // when the driver reads it.
    db.prepare("INSERT INTO operational_policy_state VALUES(?1,?2,?3)")
        .bind_all(driver_store, driver_admin, static_cast<std::int64_t>(std::time(nullptr)) - 60)
        .run();
    // The sign-in is stored under the e-mail, not under the "ana" of the user's document; this
    // login and secret must stay equal to the defaults of sign_in().
    offline_access::save_operator_offline_password(db, driver_store, driver_admin, "ana@loja.com", "senha-da-ana");
    // Product 3 gets the code P3, a price of 300 cents and 50000 milliunits, which is 50 units.
    // sale() computes the same price from the number, so the two must change together.
    for (int n = 1; n <= 5; ++n) {
      db.prepare(
            "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
            "version,updated_at,catalog_details_valid) VALUES(?1,?2,?3,?4,'un',?5,50000,'active',2,"
            "'2026-01-01T00:00:00.000Z',1)")
          .bind_all(driver_store, driver_product(n), "P" + std::to_string(n), "produto " + std::to_string(n), 100 * n)
          .run();
    }
    // The status and revision stand both in this document and in the row's own columns below; keep
    // the two in step.
    const nlohmann::json session = {{"id", driver_session},
                                    {"terminal_id", terminal},
                                    {"revision", 1},
                                    {"status", "open"},
                                    {"opened_at", "2026-05-01T09:00:00Z"},
                                    {"configuration_revision", 1}};
    // No columns are named, so the values follow the table's own order and count; a column added
    // to cash_sessions breaks this insert.
    db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',1,?4,'')")
        .bind_all(driver_store, driver_session, terminal, session.dump())
        .run();
    db.prepare(
          "INSERT INTO cash_movements VALUES(?1,'0be00000-0000-4000-8000-000000000001',?2,"
          "'0be00000-0000-4000-8000-000000000001',?3,?4,'open','2026-05-01T09:00:00Z','Abertura',"
          "'{\"cash\":100000}',NULL,0)")
        .bind_all(driver_store, driver_session, terminal, driver_admin)
        .run();
  }

  // Another operator of the store, with its own offline sign-in and only the keys given.
  void add_operator(const char* id, const char* login, const char* secret, const char* role,
                    std::initializer_list<const char*> keys) {
    auto db = open();
    nlohmann::json permissions = nlohmann::json::object();
    // A key that was not given is left out of the object, not written as false.
    for (const char* key : keys) permissions[key] = true;
    const nlohmann::json user = {
        {"name", login}, {"login", login}, {"role", role}, {"active", true}, {"permissions", permissions}};
    db.prepare("INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,1,?3)")
        .bind_all(driver_store, id, user.dump())
        .run();
    db.prepare("INSERT INTO operational_policy_state VALUES(?1,?2,?3)")
        .bind_all(driver_store, id, static_cast<std::int64_t>(std::time(nullptr)) - 60)
        .run();
    offline_access::save_operator_offline_password(db, driver_store, id, login, secret);
  }

  // Each call gives a new connection that the caller owns.
  sqlite::Connection open() { return establishment_storage::open_establishment_database(legacy, driver_store); }

  // An open order of Maria's (motorcycle CG 160) of `total` cents, its head written straight in.
  void add_order_head(const std::string& order, std::int64_t total) {
    // Goes through the document's own writer, so the stored text has the form its reader expects.
    // Only the head is written: the order has a total but no lines.
    document::Document d;
    d.status = "open";
    d.customer = "Maria";
    d.motorcycle = "CG 160";
    d.total_cents = total;
    auto db = open();
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'order',?2,1,?3)")
        .bind_all(driver_store, order, document::document_to_json_text(d))
        .run();
  }
  // Tests add "-journal" or "-wal" to this path to watch SQLite's side files, so it must name the
  // very file that open() works on.
  std::filesystem::path store_file() const { return data / "establishments" / driver_store / "vexul.sqlite3"; }

  static nlohmann::json sign_in(const char* login = "ana@loja.com", const char* secret = "senha-da-ana") {
    return request("open_operator_offline", {{"store", driver_store}, {"login", login}, {"secret", secret}});
  }

  // The `command` of a new sale: one line per (product, units), paid by the payments given as
  // (method, amount, tendered); the total is the lines' sum.
  static nlohmann::json sale(const std::string& operation, const std::vector<std::pair<int, int>>& lines,
                             const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>& payments,
                             const std::string& notes = "") {
    nlohmann::json items = nlohmann::json::array();
    int position = 0;
    for (const auto& [product, units] : lines) {
      char line_id[37];
      // Takes the first eight characters of the operation and numbers the lines from 1, so the
      // second line of an operation starting with 5a1e0000 is
      // 5a1e0000-0000-4000-8000-000000000002. Operations that share those eight characters would
      // get the same line ids.
      std::snprintf(line_id, sizeof line_id, "%.8s-0000-4000-8000-%012d", operation.c_str(), ++position);
      // Two units of product 3 become 2000 milliunits at 300 cents, 600 cents in all.
      items.push_back({{"id", line_id},
                       {"product_id", driver_product(product)},
                       {"quantity_milliunits", 1000 * units},
                       {"unit_price_cents", 100 * product},
                       {"discount_cents", 0}});
    }
    nlohmann::json paid = nlohmann::json::array();
    // The amounts are passed on as given, with no comparison to the lines' sum; a caller that
    // wants a valid sale must make them match.
    for (const auto& [method, amount, tendered] : payments) {
      paid.push_back({{"method", method}, {"amount_cents", amount}, {"tendered_cents", tendered}});
    }
    // The operation's id is also the sale's id, so sending the same command again names the same
    // sale. Expected revision 0 stands for a sale that has no head yet.
    return {{"operation", operation},   {"action", "sale"},
            {"entity", operation},      {"expected_revision", 0},
            {"operator", driver_admin}, {"document", {{"items", items}, {"payments", paid}, {"notes", notes}}}};
  }

  static nlohmann::json commit(const nlohmann::json& command) {
    return request("pdv_commit", {{"store", driver_store}, {"command", command}});
  }
};

}  // namespace vexul::testing
