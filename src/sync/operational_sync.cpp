#include "sync/operational_sync.h"

#include "access/operational.h"
#include "access/operational_store.h"
#include "cloud/operator_status.h"
#include "readiness/primary_choice.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "support/uuid.h"

#include <optional>
#include <vector>

namespace vexul::operational_sync {

namespace {

using nlohmann::json;
using sync_steps::under_gate;

inline constexpr std::string_view other_operator = "Entre online com o mesmo operador da sessão local para sincronizar";

const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* text_member(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

json snapshot_page(std::string_view store, const std::string& cursor) {
  return {{"_store", std::string(store)}, {"_after", cursor}, {"_limit", page_size}};
}

// The permission a kind needs of the session's operator.
std::string_view kind_permission(std::string_view kind) { return kind == "user" ? "users.manage" : "sellers.manage"; }

// Whether the session's operator may push the event; a missing right leaves it queued.
bool may_push(sqlite::Connection& db, const local_session::LocalSession& snapshot, const json& event,
              std::string_view kind) {
  const std::string* author = text_member(event, "operator");
  if (!author || *author != snapshot.operator_id) {
    if (!operational::has_permission(db, snapshot, "users.manage")) return false;
  }
  return operational::has_permission(db, snapshot, kind_permission(kind));
}

void push_loop(sqlite::Connection& db, database_gate::DatabaseGate& gate, local_session::SessionLock& sessions,
               const local_session::LocalSession& snapshot, const cloud_rpc::CloudConnection& cloud,
               sync_steps::OperationSets& sets) {
  const std::string& store = snapshot.store_id;
  const auto check_session = [&] { local_session::ensure_session_unchanged(sessions, snapshot); };
  for (;;) {
    check_session();
    const auto batch = under_gate(gate, [&] {
      const std::vector<std::string> attempted(sets.attempted.begin(), sets.attempted.end());
      return operational::pending_operational_operations(db, store, attempted);
    });
    if (batch.empty()) return;
    for (const json& event : batch) {
      check_session();
      const json* operation_value = member(event, "operation");
      if (!operation_value || !operation_value->is_string()) throw Failure("Evento operacional sem identificador");
      const std::string operation = operation_value->get<std::string>();
      if (!uuid::is_uuid(operation)) throw Failure("Identificador operacional inválido");
      sets.attempted.insert(operation);
      const std::string* kind = text_member(event, "kind");
      if (!kind || !operational::is_record_kind(*kind)) throw Failure("Tipo operacional inválido");
      if (!under_gate(gate, [&] { return may_push(db, snapshot, event, *kind); })) continue;

      check_session();
      auto result = cloud_rpc::call_cloud_rpc(cloud, "sync_operational_v26", {{"_store", store}, {"_event", event}});
      if (auto* rejection = std::get_if<cloud_rpc::RpcRejection>(&result)) {
        const auto label = rpc_rejection::operational_block_code(*rejection);
        if (!label) throw Failure(rejection->message);
        under_gate(gate, [&] {
          operational::mark_operational_blocked(db, store, operation, *label);
          sets.blocked.insert(operation);
          log_sink::write_log_line("operational: operation=" + operation + " kind=" + *kind +
                                   " http=" + std::to_string(rejection->status.value_or(0)) +
                                   " code=" + rejection->code + " reason=" + *label + "; pending payload preserved");
        });
        continue;
      }
      const json& answer = std::get<json>(result);
      under_gate(gate, [&] {
        // The session that sent the event is the one that records its answer; a changed session
        // leaves the row pending, and the cloud answers the same operation alike next time.
        check_session();
        sqlite::Transaction transaction(db);
        operational::apply_operational_ack(db, store, event, answer);
        const json* status = member(answer, "status");
        if (status && *status == "accepted") {
          const json* record = member(answer, "record");
          operational::apply_remote_operational_records(db, store, record ? *record : json(nullptr));
        }
        transaction.commit();
      });
    }
  }
}

}  // namespace

json fetch_operational_snapshot(const cloud_rpc::CloudConnection& cloud, std::string_view store,
                                std::string_view operator_id) {
  std::string cursor;
  std::optional<json> authority;
  for (int pages = 1;; ++pages) {
    const json answer = cloud_rpc::call_cloud_rpc_json(cloud, "operational_snapshot_v26", snapshot_page(store, cursor));
    if (!answer.is_array()) throw Failure("LOCAL_IDENTITY_AUTHORITY_UNAVAILABLE");
    for (const json& row : answer) {
      const std::string* kind = text_member(row, "kind");
      const std::string* id = text_member(row, "id");
      if (kind && *kind == "user" && id && *id == operator_id) {
        if (authority) throw Failure("LOCAL_IDENTITY_AUTHORITY_AMBIGUOUS");
        authority = row;
      }
    }
    if (answer.size() < static_cast<std::size_t>(page_size)) {
      if (!authority) throw Failure("LOCAL_IDENTITY_AUTHORITY_MISSING");
      return *authority;
    }
    const json& last = answer.back();
    const std::string* kind = text_member(last, "kind");
    const std::string* id = text_member(last, "id");
    if (!kind || !id) throw Failure("LOCAL_IDENTITY_AUTHORITY_INVALID");
    const std::string next = *kind + ":" + *id;
    if (!sync_steps::strictly_after(next, cursor)) throw Failure("LOCAL_IDENTITY_AUTHORITY_CURSOR");
    if (pages == authority_page_limit) throw Failure("LOCAL_IDENTITY_AUTHORITY_LIMIT");
    cursor = next;
  }
}

void pull_operational_snapshot(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                               local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                               const cloud_rpc::CloudConnection& cloud) {
  const std::string& store = snapshot.store_id;
  std::string cursor;
  for (;;) {
    local_session::ensure_session_unchanged(sessions, snapshot);
    auto result = cloud_rpc::call_cloud_rpc(cloud, "operational_snapshot_v26", snapshot_page(store, cursor));
    if (auto* rejection = std::get_if<cloud_rpc::RpcRejection>(&result)) {
      if (!rpc_rejection::operational_block_code(*rejection)) throw Failure(rejection->message);
      log_sink::write_log_line("operational: snapshot forbidden; local records preserved; other queues may continue");
      return;
    }
    const json& page = std::get<json>(result);
    if (!page.is_array()) throw Failure("Snapshot operacional inválido");
    if (page.empty()) return;
    const std::string* kind = text_member(page.back(), "kind");
    if (!kind) throw Failure("Tipo inválido");
    const std::string* id = text_member(page.back(), "id");
    if (!id) throw Failure("Id inválido");
    std::string next = *kind + ":" + *id;
    if (!sync_steps::strictly_after(next, cursor)) throw Failure("Cursor operacional inválido");
    under_gate(gate, [&] {
      local_session::ensure_session_unchanged(sessions, snapshot);
      sqlite::Transaction transaction(db);
      for (const json& row : page) operational::apply_remote_operational_records(db, store, row);
      transaction.commit();
    });
    cursor = std::move(next);
    if (page.size() < static_cast<std::size_t>(page_size)) return;
  }
}

void sync_operational_records(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                              local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                              const cloud_rpc::CloudConnection& cloud, sync_steps::OperationSets& sets) {
  const std::string& store = snapshot.store_id;
  const auto status = operator_status::fetch_operator_status(cloud, store);
  if (status.operator_id != snapshot.operator_id) throw Failure(std::string(other_operator));

  if (under_gate(gate, [&] { return primary_choice::identity_reviews_exist(db, store); })) {
    // The authority is fetched holding no lock; the evaluation then runs under the gate for the
    // same session. A retained intent counts as offered, so the queue never offers it in this run.
    const json authority = fetch_operational_snapshot(cloud, store, snapshot.operator_id);
    const auto report = under_gate(gate, [&] {
      local_session::ensure_session_unchanged(sessions, snapshot);
      return primary_choice::evaluate_protected_name_intents(db, store, snapshot.operator_id, authority);
    });
    for (auto& operation : primary_choice::retained_operations(report)) sets.attempted.insert(std::move(operation));
  }
  push_loop(db, gate, sessions, snapshot, cloud, sets);
  pull_operational_snapshot(db, gate, sessions, snapshot, cloud);
}

}  // namespace vexul::operational_sync
