#pragma once

// One administrative edit of a product, or the creation of a new one, stored on this terminal
// without the cloud: idempotent by its operation id (a lost answer sent again writes nothing),
// the document completed, upper-cased and priced from the store markup when it follows it,
// checked, refused when made against a stale view of the product or its stock, then the cached
// document, the edit record queued for the cloud, the stock movement and the catalogue row.
//
// The save never begins, commits or rolls back: everything it writes belongs to the caller's
// transaction (the command's, or an imported row's savepoint), and after a refusal the caller
// rolls back. Refusals are Failure with the Portuguese text; database failures sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexul::product_admin {

// Stock figures are thousandths of a unit; `expected` is the cache revision the editor saw (0 for
// a new product), `available` the available stock it saw, `target` the stock it wants; `document`
// is the `ProductAdminDocument` as received, `_creating` true to create.
struct SaveRequest {
  std::string_view store;
  std::string_view operator_id;
  std::string_view terminal;
  std::string_view product;
  std::string_view operation;
  std::int64_t expected = 0;
  std::int64_t available = 0;
  std::int64_t target = 0;
  const nlohmann::json& document;
};

// Answers the cached document as it wrote it, or nothing for a repeat, which writes nothing.
std::optional<nlohmann::json> save_product_admin(sqlite::Connection& db, const SaveRequest& request);

// The save in a transaction of its own (deferred), committed on success and rolled back on any
// refusal; a database failure is answered with its display text.
void save_product_admin_transaction(sqlite::Connection& db, const SaveRequest& request);

}  // namespace vexul::product_admin
