#pragma once

// The push of this terminal's local sales to the cloud account, one sale per call of
// `sync_offline_sale_zip22`: the push of one sale (lease, request, answer recorded) and the
// automatic pass of the sync run's push phase over the due sales in batches of 100. Both hold the
// database gate only around their local work, never across the remote call.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "pdv/local_sale_outcome.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vexul::offline_sale_push {

using cloud_rpc::CloudConnection;
using database_gate::DatabaseGate;
using local_session::LocalSession;
using local_session::SessionLock;

inline constexpr std::string_view procedure = "sync_offline_sale_zip22";
inline constexpr std::string_view invalid_receipt = "Recibo inválido; mesma operação permanece pendente";

// The receipts of an accepted answer: an array of objects each with a text `product_id` and whole
// numbers `version` and `delta_milliunits` (other members ignored); none for anything else.
std::optional<std::vector<offline_sales::StockProof>> read_stock_receipts(const nlohmann::json& answer);

// Hands an accepted answer's receipts to the local sale store (one immediate transaction).
void record_accepted_offline_sale(sqlite::Connection& db, std::string_view store, std::string_view sale,
                                  std::span<const offline_sales::StockProof> receipts);

// Leases the sale under the gate (the session checked first), sends it with its cash context
// (null without one) and records the answer under the gate again. True: the cloud accepted it and
// its receipts are stored; false: the cloud refused it, the refusal is recorded and its cash
// session held in review. Failures: the session's texts, the claim's refusals (nothing sent), the
// cash context's (the lease left to run out), "Banco indisponível" after the call (the same), the
// call's message, "Recibo inválido; mesma operação permanece pendente", "Conflito inválido", "Erro
// inválido" (the sale then back to pending), or the release's own failure.
bool push_offline_sale(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions, const LocalSession& snapshot,
                       const CloudConnection& cloud, std::string_view sale);

// The automatic pass: the due sales behind a cursor, 100 at a time, each looked at once; a sale
// with an unsynced price override, an operator without `sales.write` or unsynced cash work is
// left queued silently. Reports "receipt" for each accepted sale and answers how many were. The
// first failure ends the pass with its text.
std::uint64_t push_offline_sales(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                 const LocalSession& snapshot, std::string_view store, const CloudConnection& cloud,
                                 const sync_steps::Progress& progress);

}  // namespace vexul::offline_sale_push
