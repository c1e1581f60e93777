#pragma once

// What the cloud answered to a local sale's push, recorded on the sale: a refusal (conflict or
// error, with its code), a retry (back to pending), or an acceptance whose stock receipts must
// match the sale's own stock movements before the sale counts as synced. Nothing here compares the
// claim: the answer recorded last wins (pushes are kept apart by the sync coordinator and the
// lease). Refusals are Failures; database errors reach the caller as Failures with their text.

#include "support/sqlite.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexul::offline_sales {

struct LocalSalePushOutcome {
  enum class Kind { conflict, error, retry };
  Kind kind = Kind::retry;
  std::string code;  // conflict and error only

  static LocalSalePushOutcome conflict(std::string code) { return {Kind::conflict, std::move(code)}; }
  static LocalSalePushOutcome error(std::string code) { return {Kind::error, std::move(code)}; }
  static LocalSalePushOutcome retry() { return {Kind::retry, {}}; }
};

// One stock receipt of an accepted answer; `version` is stored as the applied version.
struct StockProof {
  std::string product_id;
  std::int64_t version = 0;
  std::int64_t delta_milliunits = 0;
  bool operator==(const StockProof&) const = default;
};

// In its own deferred transaction: outbox and sale to error (refusals) or pending (retry) with
// the code, attempts + 1; the sync control to conflict, error or pending without lease or claim.
// Refusals: "Operação desconhecida", "Operação já confirmada", "Conflito inválido" / "Erro
// inválido" for a code outside its kind's list; nothing is changed then.
void apply_offline_sale_push_outcome(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                     const LocalSalePushOutcome& outcome);

// Inside the caller's transaction, which the caller rolls back on a refusal: checks the receipts
// against the sale's stock movements, stores them (a stored one is kept), and marks the outbox,
// the sale and its sync control synced. Refusals: "Recibo de estoque incompleto", "Recibo de
// quantidade divergente", "Recibo de estoque divergente", "Operação desconhecida".
void apply_local_sale_receipt(sqlite::Connection& db, std::string_view store, std::string_view sale,
                              std::span<const StockProof> receipts);

// apply_local_sale_receipt alone in one BEGIN IMMEDIATE transaction: the acceptance of a pushed sale.
void confirm_offline_sale_receipt(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                  std::span<const StockProof> receipts);

}  // namespace vexul::offline_sales
