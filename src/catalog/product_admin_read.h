#pragma once

// The read side of the product administration cache: the edit view of one product (what the
// product editor opens, what a save checks before it writes, what the import loads), the whole
// cache with each product's available stock, the stock open orders hold, and whether a sale's
// manually priced lines wait for an unconfirmed product edit. Everything reads only, offline, on
// the caller's connection under the database gate; refusals are Failure, database failures
// sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vexul::product_admin {

inline constexpr std::string_view not_prepared_text =
    "Cadastro completo ainda não preparado. Conecte este terminal para prepará-lo antes de editar offline.";

struct OpenOrderStock {
  std::int64_t count = 0;                // distinct open orders holding the product
  std::int64_t quantity_milliunits = 0;  // all their lines of the product
};

// The product's available stock, equal to its `operational_stock` row; "Query returned no rows"
// without a `products` row.
std::int64_t product_available_milliunits(sqlite::Connection& db, std::string_view store, std::string_view product);

// The product's movements not yet proven included in its confirmed stock, by operation id:
// [{operation, delta_milliunits}], zero movements left out.
nlohmann::json unconfirmed_product_movements(sqlite::Connection& db, std::string_view store, std::string_view product);

// The stock an edit is made against, its movements read once: the product's confirmed stock and
// version, its unconfirmed movements as `unconfirmed_product_movements` lists them, and its
// available stock (the confirmed stock plus those movements, as `product_available_milliunits`
// gives it); "Query returned no rows" without a `products` row.
struct EditStock {
  std::int64_t confirmed_milliunits = 0;
  std::int64_t version = 0;
  nlohmann::json unconfirmed;
  std::int64_t available_milliunits = 0;
};
EditStock read_edit_stock(sqlite::Connection& db, std::string_view store, std::string_view product);

OpenOrderStock read_open_order_stock(sqlite::Connection& db, std::string_view store, std::string_view product);

// The `ProductEditView` of a cached product: {available_milliunits, blocked, brands, categories,
// document, markup_basis_points, open_orders, revision, suppliers}. "Identidade inválida" for an id
// that is no UUID, not_prepared_text when it is not cached, "Cadastro local inválido" for a cached
// text that is not JSON, the no-row text without a `products` row, the pricing preference's message.
nlohmann::json prepare_offline_product_edit(sqlite::Connection& db, std::string_view store, std::string_view product);

// Every cached product that has a catalogue row, by name then id: the cached document with `id`,
// `admin_revision` and `stock_quantity` (units, three decimals) written over it.
std::vector<nlohmann::json> list_product_admin_cache(sqlite::Connection& db, std::string_view store);

// Whether the sale has a manually priced line of a product with a pending edit, and no line of that
// product at the catalogue price (then the edit waits for the sale instead).
bool sale_has_unsynced_price_override(sqlite::Connection& db, std::string_view store, std::string_view sale);

}  // namespace vexul::product_admin
