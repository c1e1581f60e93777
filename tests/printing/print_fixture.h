/*
 * Seeds the database tables that the print code reads, writing rows directly instead of going
 * through the commercial commands. SetUp binds the store before it opens a connection, then reads
 * the terminal id that add_sale needs and signs the operator in. The helpers each open a
 * connection of their own, so a test can mix them with the code under test without sharing a
 * handle.
 */
#pragma once

// A bound store whose operator is signed in on a DesktopState, the recording print system in
// place, and builders for the sales, orders and quotes that the print paths read.

#include "engine/desktop_state.h"
#include "printing/printer_settings.h"

#include "documents/document.h"
#include "pdv_store/commercial_numbers.h"

#include "access/access_fixture.h"
#include "printing/fake_print_system.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace vexul::testing {

inline constexpr const char* print_sale = "5a1e0000-0000-4000-8000-000000000001";
inline constexpr const char* print_order = "0d000000-0000-4000-8000-000000000001";
inline constexpr const char* print_customer = "c0000000-0000-4000-8000-000000000001";

class PrintFixture : public StoreFixture {
 protected:
  UsingFakePrinters fake;
  // Refers into fake, so fake must stay declared above it: members are initialised in declaration
  // order.
  FakePrintSystem& printer = *fake.system;
  // Built while the fixture is constructed, before SetUp has bound the store or signed the
  // operator in.
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  std::string terminal;

  void SetUp() override {
    bind(store_a);
    auto db = open();
    terminal = terminal_queries::read_installation_id(db);
    stamp_check(operator_1, static_cast<std::int64_t>(std::time(nullptr)) - 60);
    sign_in({"sales.read", "settings.manage"});
  }

  void sign_in(std::initializer_list<const char*> keys, bool admin = false) {
    // The keys go into the stored user document only; the session is given just the admin flag.
    put_user(operator_1, user_document(admin ? "admin" : "operator", keys));
    state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja", operator_1, admin);
    });
  }

  // Starts from the defaults on each call, so nothing carries over from an earlier one. The change
  // runs after the printer name is set and may replace it.
  void settings(const std::function<void(printer_settings::PrinterSettings&)>& change) {
    auto s = printer_settings::default_printer_settings();
    s.printer_name = "Termica";
    change(s);
    auto db = open();
    printer_settings::save_printer_settings(db, store_a, s);
  }

  // Quantity is in thousandths and price in cents: 2000 and 1000 mean 2 units at 10,00. The ids
  // are fixed, so two items built here share them.
  static document::Item item(const char* name, std::int64_t quantity, std::int64_t price) {
    document::Item i;
    i.id = "1e000000-0000-4000-8000-000000000001";
    i.product_id = "0a000001-0000-4000-8000-000000000001";
    i.name = name;
    i.quantity_milliunits = quantity;
    i.unit_price_cents = price;
    i.unit = "un";
    return i;
  }

  // A sale of this terminal with its head: one item of 2 × 10,00 paid in cash.
  document::Document add_sale(const std::string& status = "completed", const std::string& id = print_sale,
                              bool local = true) {
    document::Document d;
    d.items = {item("Oleo", 2000, 1000)};
    // 2 × 1000 cents. The payment below and the literal in the SQL repeat this 2000 and must
    // change with it.
    d.total_cents = 2000;
    d.payments = {{"cash", 2000, 5000}};
    d.customer = "Maria";
    d.customer_id = print_customer;
    d.status = status;
    d.occurred_at = "2026-05-01T10:00:00.000Z";
    auto db = open();
    // With local false only the head is written, which gives a sale this terminal has no record
    // of.
    if (local) {
      db.prepare(
            "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES(?1,?2,?3,?4,2000)")
          .bind_all(store_a, id, terminal, operator_1)
          .run();
    }
    add_head("sale", id, d);
    return d;
  }

  void add_head(const std::string& kind, const std::string& id, const document::Document& d) {
    auto db = open();
    db.prepare(
          "INSERT OR REPLACE INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) "
          "VALUES(?1,?2,?3,1,?4)")
        .bind_all(store_a, kind, id, document::document_to_json_text(d))
        .run();
  }

  void number(const std::string& kind, const std::string& id, std::int64_t n) {
    auto db = open();
    const cloud_rows::NumberRow row{id, n};
    commercial_numbers::store_commercial_numbers(db, store_a, kind, std::span(&row, 1));
  }

  void add_customer_address() {
    auto db = open();
    // Filed under the customer id that add_sale puts on its sales, so calling both gives a sale
    // whose customer has an address.
    db.prepare(
          "INSERT INTO ux_customers(establishment_id,id,name,phone,revision,document,active) "
          "VALUES(?1,?2,'Maria','',1,?3,1)")
        .bind_all(store_a, print_customer,
                  nlohmann::json{{"address", "Rua Sete"}, {"address_number", "12"}, {"city", "Recife"}, {"state", "PE"}}
                      .dump())
        .run();
  }

  std::string text(const std::string& sql) {
    auto db = open();
    auto read = db.prepare(sql);
    // No row and an empty text both come back as an empty string.
    return read.step() ? read.column_text(0) : std::string();
  }
};

}  // namespace vexul::testing
