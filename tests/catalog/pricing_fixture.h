/*
 * Writes rows with plain SQL, so that a test can set up states without going through the code it
 * checks. A product's price is held twice, in its catalogue row and in its administration
 * document, and the helpers set the two independently so that a test can make them disagree. Rows
 * are written for store_a, and price_of and document_of read back what the tested code left
 * behind.
 */
#pragma once

// The pricing tests' establishment: catalogue rows with or without an administration document,
// the stored pricing preference, preference-queue rows and audit rows, put in place directly.

#include "catalog_fixture.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vexul::testing {

class PricingFixture : public CatalogFixture {
 protected:
  using json = nlohmann::json;

  // A catalogue row of product id(n) at `price`, with its administration document when given.
  void put_product(int n, std::int64_t price, const std::optional<json>& document = std::nullopt,
                   const std::string& name = "") {
    db.prepare(
          "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,status,version,updated_at) "
          "VALUES(?1,?2,?3,?4,'un',?5,'active',1,'2026-01-01T00:00:00.000Z')")
        .bind_all(store_a, id(n), "P" + std::to_string(n), name.empty() ? "Produto " + std::to_string(n) : name, price)
        .run();
    // Without a document the product has a catalogue row alone, which the plan counts under
    // `mode_missing`.
    if (document) put_document(n, *document);
  }
  void put_document(int n, const json& document) {
    db.prepare("INSERT INTO product_admin_cache VALUES(?1,?2,1,?3)").bind_all(store_a, id(n), document.dump()).run();
  }
  // A document that follows the store markup at `cost`.
  static json linked(const json& cost, std::int64_t price = 0) {
    return {{"use_store_markup", true}, {"cost_cents", cost}, {"price_cents", price}};
  }

  // A second call replaces the row whatever its revision, so a test can change the preference
  // midway or move it backwards. The text is not parsed here.
  void put_pricing(const std::string& document, std::int64_t revision = 1) {
    db.prepare(
          "INSERT INTO ux_preferences VALUES(?1,'pricing',?2,?3) ON CONFLICT(establishment_id,pref_key) DO UPDATE SET "
          "revision=excluded.revision,document=excluded.document")
        .bind_all(store_a, revision, document)
        .run();
  }

  // The defaults describe a pricing change refused with "invalid_key"; a test names what differs.
  // A row in another state keeps that error code unless `last_error` is set to nullopt.
  struct Queued {
    std::string operation;
    std::string key = "pricing";
    std::string document = R"({"markup_basis_points":150})";
    std::string state = "error";
    std::optional<std::string> last_error = "invalid_key";
    std::int64_t expected = 0;
    std::string operator_id = operator_1;
    std::optional<std::string> terminal = std::nullopt;
  };
  void queue(const Queued& row) {
    db.prepare(
          "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,state,"
          "last_error,terminal_id) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)")
        .bind_all(store_a, row.operation, row.operator_id, row.key, row.expected, row.document, row.state,
                  row.last_error, row.terminal)
        .run();
  }
  // `changes` and `before` are stored as given, so malformed text is possible. An absent
  // `created_at` binds as NULL and coalesce puts the fixed time in its place.
  void audit(const std::string& operation, std::int64_t markup, std::int64_t affected,
             const std::string& changes = "[]", const std::optional<std::string>& created_at = std::nullopt,
             const std::string& before = R"({"markup_basis_points":0})") {
    auto insert = db.prepare(
        "INSERT INTO pricing_audit(establishment_id,operation,before_document,markup_basis_points,affected,changes,"
        "created_at) VALUES(?1,?2,?3,?4,?5,?6,coalesce(?7,'2026-01-01T00:00:00.000Z'))");
    insert.bind_all(store_a, operation, before, markup, affected, changes, created_at).run();
  }

  // Looks the product up by id without the store, which suffices while products are written for
  // store_a alone.
  std::int64_t price_of(int n) { return count("SELECT price_cents FROM products WHERE id='" + id(n) + "'"); }
  json document_of(int n) {
    return json::parse(text("SELECT document FROM product_admin_cache WHERE id='" + id(n) + "'"));
  }
};

}  // namespace vexul::testing
