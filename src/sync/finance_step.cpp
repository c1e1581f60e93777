/*
 * Gathers what it needs from the database in one hold of the gate, then talks to the cloud with
 * the gate free. An optional push comes first and its receipt is applied, then one page is pulled
 * from the cursor read at the start. Without the read permission it returns before opening a
 * connection. Failed calls leave as an exception carrying a fixed code and a separate detail.
 */
#include "sync/finance_step.h"

#include "access/operational.h"
#include "access/terminal_queries.h"
#include "finance/finance_sync.h"

#include <optional>
#include <variant>

namespace vexul::finance_step {

namespace {

using nlohmann::json;

// Values carried out of the gate. When may_read stays false the other members keep their defaults
// and are not used; an empty event means there is nothing to push.
struct LocalReads {
  bool may_read = false;
  std::string terminal;
  std::optional<json> event;
  std::int64_t cursor = 0;
};

void report(const sync_steps::Progress& progress) {
  if (progress) progress("finance");
}

}  // namespace

// The detail grows only by the parts that are present. A rejection "x" with status 404 and code
// PGRST202 for procedure p gives "p: x (HTTP 404) [PGRST202]" and the not-deployed code; with
// another code, the unavailable one.
json call_finance_rpc(const cloud_rpc::CloudConnection& connection, std::string_view name, json body) {
  auto answer = cloud_rpc::call_cloud_rpc(connection, name, std::move(body));
  if (auto* rejection = std::get_if<rpc_rejection::RpcRejection>(&answer)) {
    std::string detail = std::string(name) + ": " + rejection->message;
    if (rejection->status) detail += " (HTTP " + std::to_string(*rejection->status) + ")";
    if (!rejection->code.empty()) detail += " [" + rejection->code + "]";
    const bool missing = rejection->code == "PGRST202" || rejection->code == "42883";
    throw FinanceCallFailure(missing ? server_not_deployed : transport_unavailable, std::move(detail));
  }
  return std::move(std::get<json>(answer));
}

std::uint64_t sync_finance(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                           local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                           const cloud_rpc::CloudConnection& cloud, const sync_steps::Progress& progress) {
  local_session::ensure_session_unchanged(sessions, snapshot);
  const std::string& store = snapshot.store_id;
  // One hold covers permissions, terminal, event and cursor, so they describe the same moment for
  // other users of the gate.
  const LocalReads local = sync_steps::under_gate(gate, [&] {
    LocalReads reads;
    if (!operational::has_permission(db, snapshot, "reports.read")) return reads;
    reads.may_read = true;
    reads.terminal = terminal_queries::read_installation_id(db);
    // Only an administrator holding both finance rights pushes; anyone who may read pulls.
    if (operational::operator_is_admin(db, snapshot) && operational::has_permission(db, snapshot, "cash.manage") &&
        operational::has_permission(db, snapshot, "settings.manage")) {
      // The pending events are narrowed to one that belongs to the snapshot's operator; with none,
      // the step goes straight to the pull.
      reads.event = finance_sync::find_entry_by_intent_operator(
          finance_sync::pending_finance_events(db, store, reads.terminal, snapshot.operator_id), snapshot);
    }
    reads.cursor = finance_sync::finance_sync_cursor(db, store);
    return reads;
  });
  if (!local.may_read) return 0;

  std::optional<cloud_rpc::CloudConnection> finance;
  try {
    // Reuses the settings and token of the run's connection under this step's own limits. A
    // failure to open is given the same code as a failed request, so callers handle one type.
    finance.emplace(cloud_rpc::open_cloud_connection(cloud.settings(), cloud.token(), finance_limits));
  } catch (const Failure& failure) {
    throw FinanceCallFailure(transport_unavailable, failure.what());
  }

  bool accepted = false;
  if (local.event) {
    local_session::ensure_session_unchanged(sessions, snapshot);
    const json answer =
        call_finance_rpc(*finance, "vexul_finance_sync_v1",
                         json{{"_event", *local.event}, {"_store", store}, {"_terminal", local.terminal}});
    // The receipt is applied whatever its status; acceptance is judged afterwards and affects only
    // the returned count.
    sync_steps::under_gate(gate, [&] { finance_sync::apply_finance_receipt(db, store, local.event, answer, false); });
    // The object test comes first in both lines, so an answer of another shape counts as not
    // accepted instead of raising a type error.
    const auto status = answer.is_object() ? answer.find("status") : answer.end();
    accepted = answer.is_object() && status != answer.end() && status->is_string() && *status == "accepted";
    report(progress);
  }

  local_session::ensure_session_unchanged(sessions, snapshot);
  // The cursor read before the push, also when the push moved the stored one on.
  const json page =
      call_finance_rpc(*finance, "vexul_finance_page_v1",
                       json{{"_after", local.cursor}, {"_limit", 2}, {"_store", store}, {"_terminal", local.terminal}});
  // Receives the same cursor the request was made with, so the page is matched to the position it
  // was asked from. If this throws, a receipt applied earlier is kept but its count is not
  // returned.
  sync_steps::under_gate(gate, [&] { finance_sync::ingest_finance_page(db, store, local.cursor, page); });
  report(progress);
  return accepted ? 1 : 0;
}

}  // namespace vexul::finance_step
