#pragma once

// The product administration tests' establishment: products created and edited through the real
// save, and the rows other modules write (sales, PDV operations, stock receipts, directory
// records, open orders) put in place directly.

#include "catalog/product_admin_save.h"

#include "pricing_fixture.h"

#include <optional>
#include <string>

namespace vexul::testing {

// Operation ids, apart from the product ids: operation(1) < operation(2) < ...
inline std::string operation(int n) { return id(500000 + n); }

// A document the check accepts.
inline nlohmann::json product_document(const std::string& name = "caneta azul") {
  return {{"name", name},      {"barcode", ""}, {"storage_location", ""}, {"notes", ""},          {"price_cents", 1250},
          {"cost_cents", 900}, {"unit", "un"},  {"status", "active"},     {"minimum_quantity", 0}};
}

class ProductAdminFixture : public PricingFixture {
 protected:
  std::string terminal;

  void SetUp() override {
    PricingFixture::SetUp();
    terminal = catalog::read_installation_id(db);
  }

  struct Save {
    int product = 1;
    int operation = 1;
    json document = product_document();
    std::int64_t expected = 0;
    std::int64_t available = 0;
    std::int64_t target = 0;
    std::string operator_id = operator_1;
    std::optional<std::string> product_text = std::nullopt;    // instead of id(product)
    std::optional<std::string> operation_text = std::nullopt;  // instead of operation(operation)
  };
  // The save in a transaction of its own: the refusal text, "" when it saved.
  std::string save(const Save& s) { return save_with(s, product_admin::save_product_admin_transaction); }
  // The save inside the caller's transaction or savepoint, nothing rolled back on a refusal.
  std::string save_within(const Save& s) {
    return save_with(s, [](sqlite::Connection& c, const product_admin::SaveRequest& r) {
      sqlite::errors_as_failure([&] { product_admin::save_product_admin(c, r); });
    });
  }
  template <typename SaveFunction>
  std::string save_with(const Save& s, SaveFunction&& run) {
    const std::string product_id = s.product_text.value_or(id(s.product));
    const std::string operation_id = s.operation_text.value_or(operation(s.operation));
    return error_of([&] {
      run(db, {.store = store_a,
               .operator_id = s.operator_id,
               .terminal = terminal,
               .product = product_id,
               .operation = operation_id,
               .expected = s.expected,
               .available = s.available,
               .target = s.target,
               .document = s.document});
    });
  }
  // Product n created through the save under operation n (cache revision 1 afterwards).
  void create(int n, json document = product_document(), std::int64_t target = 0) {
    document["_creating"] = true;
    ASSERT_EQ(save({.product = n, .operation = n, .document = document, .target = target}), "");
  }

  void put_category(int n, const std::string& name = "Papelaria") {
    db.prepare("INSERT INTO categories VALUES(?1,?2,?3,'2026-01-01T00:00:00.000Z')")
        .bind_all(store_a, id(n), name)
        .run();
  }
  void put_directory(const std::string& key, const json& document, std::int64_t revision = 1) {
    db.prepare("INSERT INTO ux_preferences VALUES(?1,?2,?3,?4)")
        .bind_all(store_a, key, revision, document.dump())
        .run();
  }
  // A local sale of one line of product n, in `display_state` for the sale push.
  void put_sale(int sale, int product, bool price_override, const std::string& display_state = "pending",
                std::int64_t quantity = 1000) {
    db.prepare("INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES(?1,?2,?3,?4,0)")
        .bind_all(store_a, id(sale), terminal, operator_1)
        .run();
    db.prepare(
          "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
          "catalog_version,stock_at_capture_milliunits,price_override) VALUES(?1,?2,?2,?3,?4,0,1,0,?5)")
        .bind_all(store_a, id(sale), id(product), quantity, price_override ? 1 : 0)
        .run();
    db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)")
        .bind_all(store_a, id(sale), terminal)
        .run();
    db.prepare("UPDATE local_sale_sync_control SET display_state=?3 WHERE establishment_id=?1 AND operation_id=?2")
        .bind_all(store_a, id(sale), display_state)
        .run();
  }
  void put_sale_movement(int sale, int product, std::int64_t delta) {
    db.prepare("INSERT INTO local_stock_movements VALUES(?1,?2,?3,?4)")
        .bind_all(store_a, id(sale), id(product), delta)
        .run();
  }
  void put_pdv_operation(const std::string& operation_id, const std::string& state = "pending") {
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,?4,'sale',?2,0,'sale','{}',"
          "'{}',?5)")
        .bind_all(store_a, operation_id, terminal, operator_1, state)
        .run();
  }
  void put_pdv_movement(const std::string& operation_id, int product, std::int64_t delta) {
    db.prepare("INSERT INTO pdv_stock_movements VALUES(?1,?2,?3,?4)")
        .bind_all(store_a, operation_id, id(product), delta)
        .run();
  }
  void put_receipt(const std::string& operation_id, int product, std::int64_t version, std::int64_t delta) {
    db.prepare("INSERT INTO local_stock_receipts VALUES(?1,?2,?3,?4,?5)")
        .bind_all(store_a, operation_id, id(product), version, delta)
        .run();
  }
  // An order or quote head holding `items` ([{product_id, quantity_milliunits}]).
  void put_head(const std::string& kind, int n, const std::string& status, const json& items) {
    db.prepare("INSERT INTO pdv_heads VALUES(?1,?2,?3,1,?4)")
        .bind_all(store_a, kind, id(n), json{{"status", status}, {"items", items}}.dump())
        .run();
  }
  void set_edit_state(int operation_n, const std::string& state) {
    db.prepare("UPDATE product_admin_outbox SET state=?2 WHERE operation=?1")
        .bind_all(operation(operation_n), state)
        .run();
  }

  json cached(int n) { return json::parse(text("SELECT document FROM product_admin_cache WHERE id='" + id(n) + "'")); }
  json edit_record(int operation_n) {
    return json::parse(
        text("SELECT document FROM product_admin_outbox WHERE operation='" + operation(operation_n) + "'"));
  }
  std::int64_t available(int n) {
    return count("SELECT available_milliunits FROM operational_stock WHERE product_id='" + id(n) + "'");
  }
  // Every row the save writes, as one text: equal before and after a save that wrote nothing.
  std::string written() {
    return text(
        "SELECT json_array((SELECT json_group_array(json_array(establishment_id,id,revision,document)) FROM "
        "product_admin_cache),(SELECT json_group_array(json_array(sequence,operation,operator,terminal,product,"
        "expected_revision,document,state,requested_fields)) FROM product_admin_outbox),(SELECT "
        "json_group_array(json_array(operation_id,product_id,delta_milliunits)) FROM product_admin_movements),(SELECT "
        "json_group_array(json_array(id,name,price_cents,cost_cents,supplier_code,unit,status,category_id,barcode,"
        "no_stock_control)) FROM products))");
  }
};

}  // namespace vexul::testing
