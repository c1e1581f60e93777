#pragma once

// The acceptance of a local sale by the cloud: its stock receipts must match the sale's own stock
// movements before the sale counts as synced. Runs inside the caller's transaction, which the
// caller rolls back on a refusal.

#include "support/sqlite.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexul::offline_sales {

// One stock receipt of an accepted answer; `version` is stored as the applied version.
struct StockProof {
  std::string product_id;
  std::int64_t version = 0;
  std::int64_t delta_milliunits = 0;
  bool operator==(const StockProof&) const = default;
};

// Checks the receipts against the sale's stock movements, stores them (a stored one is kept), and
// marks the outbox, the sale and its sync control synced. Refusals: "Recibo de estoque
// incompleto", "Recibo de quantidade divergente", "Recibo de estoque divergente", "Operação
// desconhecida". Database failures throw sqlite::Error.
void apply_local_sale_receipt(sqlite::Connection& db, std::string_view store, std::string_view sale,
                              std::span<const StockProof> receipts);

}  // namespace vexul::offline_sales
