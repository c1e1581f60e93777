/*
 * Fills an open database with rows computed from their row number, so the same sizes, ids and `at`
 * give the same rows. Products, customers and the cash session are written first; each sale then
 * rebuilds the ids it refers to from the same number formulas instead of reading them back. One
 * prepared statement per table serves its whole loop, reset before each new binding.
 */
#pragma once

// A shop's history as the reports read it: `products` catalogue products, `customers` customers, one
// open cash session and `sales` local sales of this terminal (two items and one cash payment
// each, queued for sending, and the cash movement of each), the sale `s` at `at(s)`. Written in
// the caller's transaction.

#include "support/sqlite.h"

#include "bench_shop.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace vexul::bench {

// A count of 0 writes no such rows, but `products` must be at least 1 when `sales` is not 0: each
// sale picks its products by a remainder of that count.
struct ReportHistory {
  int sales = 50'000;
  int products = 20'000;
  int customers = 2'000;
};

constexpr const char* history_session = "a1111111-1111-4111-8111-111111111111";

template <class At>
void add_report_history(sqlite::Connection& db, const std::string& terminal, const std::string& seller,
                        const ReportHistory& size, At at) {
  auto product = db.prepare(
      "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
      "version,updated_at,cost_cents,catalog_details_valid,storage_location) "
      "VALUES(?1,?2,?3,?4,'un',?5,?6,'active',1,'2026-01-01T00:00:00.000Z',?7,1,?8)");
  // Price runs from 100 to 999 cents and stock from 0 to 49 units. Product 950 costs the buyer 150
  // cents and has no stock, as 950 % 50 is 0.
  for (int p = 1; p <= size.products; ++p) {
    product.reset();
    product
        .bind_all(store, uuid("9d000000", p), "P" + std::to_string(p), "Produto " + std::to_string(p), 100 + p % 900,
                  1000 * (p % 50), 50 + p % 400, "Corredor " + std::to_string(p % 30))
        .run();
  }
  auto customer = db.prepare(
      "INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) "
      "VALUES(?1,?2,?3,'11987654321',1,1,'{}')");
  // No sale below names a customer, so these rows lengthen only the customer list.
  for (int c = 1; c <= size.customers; ++c) {
    customer.reset();
    customer.bind_all(store, uuid("c0000000", c), "CLIENTE " + std::to_string(c)).run();
  }
  db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',1,'{}','')")
      .bind_all(store, history_session, terminal)
      .run();
  auto sale = db.prepare(
      "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,created_at,notes,"
      "total_discount_cents,cash_session_id) VALUES(?1,?2,?3,?4,?5,?6,'',0,?7)");
  auto outbox = db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)");
  auto item = db.prepare(
      "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
      "discount_cents,catalog_version,stock_at_capture_milliunits,unit,notes) "
      "VALUES(?1,?2,?3,?4,1000,?5,0,1,0,'un','')");
  // These two inserts name no columns, so their values must follow the tables' column order.
  auto payment = db.prepare("INSERT INTO local_payments VALUES(?1,?2,?3,'cash',?4,?4)");
  auto movement = db.prepare("INSERT INTO cash_movements VALUES(?1,?2,?3,?2,?4,?5,'sale',?6,'',?7,?8,0)");
  for (int s = 1; s <= size.sales; ++s) {
    const std::string sale_id = uuid("5a1e0000", s);
    const std::string when = at(s);
    const int first = 1 + s % size.products;
    const int second = 1 + (s * 7) % size.products;
    // Must equal the two item prices bound below, each 100 + p % 900 for one unit without
    // discount. With 20,000 products, sale 1 takes products 2 and 8: 102 + 108 = 210.
    const std::int64_t total = 200 + first % 900 + second % 900;
    sale.reset();
    sale.bind_all(store, sale_id, terminal, seller, total, when, history_session).run();
    outbox.reset();
    outbox.bind_all(store, sale_id, terminal).run();
    for (const auto& [n, p] : {std::pair{1, first}, std::pair{2, second}}) {
      item.reset();
      // 2 * s + n keeps item ids distinct across sales: sale 1 has 3 and 4, sale 2 has 5 and 6.
      item.bind_all(store, sale_id, uuid("1e000000", 2 * s + n), uuid("9d000000", p), 100 + p % 900).run();
    }
    payment.reset();
    payment.bind_all(store, sale_id, uuid("9a000000", s), total).run();
    movement.reset();
    movement
        .bind_all(store, uuid("0e000000", s), history_session, terminal, seller, when,
                  nlohmann::json{{"cash", total}}.dump(), sale_id)
        .run();
  }
}

}  // namespace vexul::bench
