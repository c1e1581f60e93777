#pragma once

// The store both import benchmarks start from: 10,000 products with their administration
// documents, each with its own SKU and barcode, and the brand "Boa Vista". Ids are
// "{run:08}-0000-4000-8000-{n:012}", run 0 for the store's own products.

#include "bench_shop.h"
#include "catalog/catalog_store.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace vexul::bench {

inline constexpr int existing_products = 10'000;

inline std::string import_product_id(int run, int n) {
  char id[48];
  std::snprintf(id, sizeof id, "%08d-0000-4000-8000-%012d", run, n);
  return id;
}

inline void add_import_catalogue(sqlite::Connection& db) {
  for (int n = 0; n < existing_products; ++n) {
    const std::string id = import_product_id(0, n);
    catalog::ProductRow row;
    row.id = id;
    row.internal_code = "P" + id.substr(0, 8) + "-" + std::to_string(n);
    row.name = "Produto da loja " + std::to_string(n);
    row.unit = "un";
    row.price_cents = 100 + n % 9000;
    row.cost_cents = 50 + n % 4000;
    row.stock_milliunits = 10'000;
    row.status = "active";
    row.version = 1;
    row.updated_at = "2026-01-01T00:00:00.000Z";
    catalog::upsert_catalog_product(db, store, row);
    const nlohmann::json document = {{"name", row.name},
                                     {"external_sku", "LOJA-" + std::to_string(n)},
                                     {"barcode", std::to_string(7'890'000'000'000LL + n)}};
    db.prepare("INSERT OR REPLACE INTO product_admin_cache VALUES(?1,?2,1,?3)")
        .bind_all(store, id, document.dump())
        .run();
  }
  db.prepare("INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,?2,1,?3)")
      .bind_all(store, "brand:b0000000-0000-4000-8000-000000000001", R"({"name":"Boa Vista","deleted":false})")
      .run();
}

}  // namespace vexul::bench
