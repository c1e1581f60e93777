/*
 * Prepares a store with six products and an open cash session, and builds in memory the commands
 * that tests commit against it. The builders stack up: lines go into sale_document, which works
 * out the total and a matching payment, then into sale_command, which change_command adapts for a
 * later operation on the same sale. Building a command doesn't touch the database; only the
 * fixture's methods do. Quantities and stock are in thousandths of a unit and money is in cents
 * throughout.
 */
#pragma once

// A bound store with an open cash session (float 100,00), a small catalogue written as the
// catalogue pull leaves it, and builders for sale documents and PDV commands.

#include "documents/cloud_rows.h"
#include "documents/pdv_command.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vexul::testing {

// Products: a unit product, a second one, one sold by "kg", one without stock control, one
// inactive, and one whose catalogue details are not complete.
inline constexpr const char* product_a = "0a000001-0000-4000-8000-000000000001";
inline constexpr const char* product_b = "0a000002-0000-4000-8000-000000000002";
// Priced per whole kilogram: at 4000 cents, a quantity of 1500 is 1.5 kg and costs 6000.
inline constexpr const char* product_kg = "0a000003-0000-4000-8000-000000000003";
inline constexpr const char* product_free = "0a000004-0000-4000-8000-000000000004";
inline constexpr const char* product_off = "0a000005-0000-4000-8000-000000000005";
inline constexpr const char* product_raw = "0a000006-0000-4000-8000-000000000006";

// Whole seconds since the Unix epoch, not milliseconds.
inline constexpr std::int64_t commit_time = 1'777'000'000;  // 2026-04-24T03:06:40Z

// Line ids 1, 2, ... in order.
inline std::string line_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "1e000000-0000-4000-8000-%012d", n);
  return text;
}

// Operation (and sale) ids 1, 2, ... in order.
inline std::string op_id(int n) {
  char text[37];
  // The first group differs from the one in line_id, so a line and an operation with the same
  // number still have different ids.
  std::snprintf(text, sizeof text, "5a1e0000-0000-4000-8000-%012d", n);
  return text;
}

inline document::Item line(int n, const char* product, std::int64_t quantity, std::int64_t price,
                           std::int64_t discount = 0) {
  // The price is for a whole unit, that is 1000 milliunits, and the discount is for the line as a
  // whole, not per unit.
  document::Item item;
  item.id = line_id(n);
  item.product_id = product;
  item.quantity_milliunits = quantity;
  item.unit_price_cents = price;
  item.discount_cents = discount;
  return item;
}

// A document of `items` paid in full by one `method` payment.
inline document::Document sale_document(std::vector<document::Item> items, const char* method = "cash") {
  document::Document d;
  d.items = std::move(items);
  std::int64_t total = 0;
  // Each line is rounded half up to a cent before summing. With a quantity of 250 at 250 cents,
  // 62500 plus 500, divided by 1000, gives 63; two such lines total 126, where rounding the sum
  // would give 125.
  for (const auto& item : d.items) total += (item.quantity_milliunits * item.unit_price_cents + 500) / 1000;
  // Discounts come off after the rounding, as whole cents.
  for (const auto& item : d.items) total -= item.discount_cents;
  d.total_cents = total;
  // Amount and tendered are both the total, so there is no change to give. A test about change or
  // split payments has to replace this entry.
  d.payments.push_back({method, total, total});
  return d;
}

inline pdv_command::Command sale_command(const std::string& operation, document::Document document,
                                         const char* operator_id = operator_1) {
  pdv_command::Command command;
  command.operation = operation;
  command.action = "sale";
  // A new sale takes its operation id as its own id, and expects revision 0 because it has no head
  // yet.
  command.entity = operation;
  command.expected_revision = 0;
  command.operator_ = operator_id;
  command.document = std::move(document);
  return command;
}

inline pdv_command::Command change_command(const std::string& operation, const char* action, const std::string& sale,
                                           std::int64_t expected_revision, document::Document document,
                                           const char* operator_id = operator_1) {
  // The operation id must be a fresh one, while `sale` is the id of the sale being changed. The
  // first edit of sale 1 would be op_id(2), "edit", op_id(1) and expected revision 1. A refund or
  // a reason is left to the caller.
  pdv_command::Command command = sale_command(operation, std::move(document), operator_id);
  command.action = action;
  command.entity = sale;
  command.expected_revision = expected_revision;
  return command;
}

class PdvFixture : public CashFixture {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the inserts below use its database.
    CashFixture::SetUp();
    add_product(product_a, "Parafuso", "un", 1000, 5000);
    add_product(product_b, "porca sextavada", "un", 250, 8000);
    add_product(product_kg, "Graxa", "kg", 4000, 2000);
    // Stock is zero on purpose: with stock control off, the product can be told apart from one
    // that has simply run out.
    add_product(product_free, "Serviço", "un", 3000, 0, "active", /*no_stock=*/true);
    add_product(product_off, "Antigo", "un", 500, 100, "inactive");
    add_product(product_raw, "Sem cadastro", "un", 700, 100, "active", false, /*details_valid=*/false);
    open_session();
  }

  void add_product(const char* id, const char* name, const char* unit, std::int64_t price, std::int64_t stock,
                   const char* status = "active", bool no_stock = false, bool details_valid = true,
                   std::int64_t version = 3) {
    auto insert = db.prepare(
        "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
        "version,updated_at,storage_location,catalog_details_valid,no_stock_control) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,"
        "?9,'2026-01-01T00:00:00.000Z',?10,?11,?12)");
    // Values are bound by position. The update time is a literal in the SQL, so ?10 is the storage
    // location, and details_valid comes before no_stock here although the parameters are the other
    // way round. The character at index 7 of the id gives the code and the aisle: 0a000003 becomes
    // "C-3" and "Corredor 3".
    insert.bind_all(store_a, id, std::string("C-") + std::string(id).substr(7, 1), name, unit, price, stock, status,
                    version, std::string("Corredor ") + std::string(id).substr(7, 1), details_valid, no_stock);
    insert.run();
  }

  void add_customer(const std::string& id, const std::string& name, const std::string& phone = "", bool active = true,
                    const std::string& document = "{}") {
    auto insert = db.prepare(
        "INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) "
        "VALUES(?1,?2,?3,?4,?5,1,?6)");
    // The revision is fixed at 1 in the SQL, so the six values bound here skip that column.
    insert.bind_all(store_a, id, name, phone, active, document);
    insert.run();
  }

  // Uses operator_1, the default operator of the command builders, so session and command name the
  // same person unless a test changes one.
  local_session::LocalSession admin() { return session_of(operator_1, /*admin=*/true); }

  // The counts of every table a commit writes, to see that a refusal or a replay writes nothing.
  std::string written() {
    // One statement reads all ten counts, to be compared as a string before and after. Only row
    // counts show up, so a value updated in place needs a check of its own.
    return text(
        "SELECT (SELECT count(*) FROM pdv_operations)||'/'||(SELECT count(*) FROM pdv_heads)||'/'||(SELECT count(*) "
        "FROM pdv_stock_movements)||'/'||(SELECT count(*) FROM local_sales)||'/'||(SELECT count(*) FROM "
        "local_sale_items)||'/'||(SELECT count(*) FROM local_payments)||'/'||(SELECT count(*) FROM "
        "local_stock_movements)||'/'||(SELECT count(*) FROM local_sale_outbox)||'/'||(SELECT count(*) FROM "
        "cash_movements)||'/'||(SELECT count(*) FROM cash_financial_context)");
  }
};

}  // namespace vexul::testing
