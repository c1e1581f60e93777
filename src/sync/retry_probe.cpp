/*
 * Copies the refused operations into memory under one gate hold, then asks the cloud about each
 * with the gate released. A positive answer takes the gate again and updates the row through its
 * operation id, in the table its kind points to. The list is not read again, so a row refused
 * after that first read waits for the next probe.
 */
#include "sync/retry_probe.h"

#include "profile/profile_common.h"
#include "support/single_row.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vexul::retry_probe {

namespace {

// The constant first column tells which table a row came from, and both halves share the store as
// ?1. In the quote half, a missing installation row makes the subquery null, so the comparison
// holds for no quote. There is no ORDER BY, so nothing may depend on the order of the candidates.
constexpr std::string_view candidates_sql =
    "SELECT 'directory',pref_key,operation,expected_revision FROM ux_outbox WHERE establishment_id=?1 AND state IN "
    "('error','conflict') AND (pref_key LIKE 'category:%' OR pref_key LIKE 'supplier:%') AND last_error IN "
    "('revision_conflict','category_linked','invalid_key','invalid_action') UNION ALL SELECT "
    "'quote',entity_id,operation_id,expected_revision FROM pdv_operations WHERE establishment_id=?1 AND "
    "entity_kind='quote' AND action IN ('quote','quote_order','cancel_quote') AND terminal_id=(SELECT "
    "installation_id FROM installation_identity WHERE singleton=1) AND state IN ('error','conflict') AND last_error "
    "IN ('revision_conflict','invalid_payload','invalid_action')";

// Must follow the column order of both SELECT halves, three texts and then an integer, as the
// std::get calls below rely on it.
constexpr sqlite::ColumnKind candidate_columns[] = {sqlite::ColumnKind::text, sqlite::ColumnKind::text,
                                                    sqlite::ColumnKind::text, sqlite::ColumnKind::integer};

// Owns its texts, so it outlives the statement. `entity` holds pref_key for a directory row and
// entity_id for a quote; `operation` holds the id that the put-back searches by.
struct RetryCandidate {
  std::string kind;
  std::string entity;
  std::string operation;
  std::int64_t expected_revision;
};

}  // namespace

void probe_refused_operations(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                              local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                              std::string_view store, const cloud_rpc::CloudConnection& cloud) {
  const auto candidates = sync_steps::under_gate(gate, [&] {
    std::vector<RetryCandidate> rows;
    auto statement = db.prepare(candidates_sql);
    statement.bind(1, store);
    while (statement.step()) {
      auto v = sqlite::read_current_row(statement, candidate_columns);
      rows.push_back({std::get<std::string>(std::move(v[0])), std::get<std::string>(std::move(v[1])),
                      std::get<std::string>(std::move(v[2])), std::get<std::int64_t>(v[3])});
    }
    return rows;
  });
  for (const auto& candidate : candidates) {
    // Passed over before any call, so the row keeps its refusal: with two directory rows and one
    // quote, an operator without the flag causes one call.
    if (candidate.kind == "directory" && !snapshot.admin) continue;
    local_session::ensure_session_unchanged(sessions, snapshot);
    const auto answer = cloud_rpc::call_cloud_rpc_json(cloud, "zip14_retry_probe",
                                                       {{"_store", store},
                                                        {"_kind", candidate.kind},
                                                        {"_entity", candidate.entity},
                                                        {"_operation", candidate.operation},
                                                        {"_expected", candidate.expected_revision}});
    const auto& operation = profile_common::member(answer, "operation");
    const auto& retry = profile_common::member(answer, "retry");
    // The types are tested before the values are read. An answer with `retry` true but another
    // operation's id changes nothing, nor does `retry` sent as the text "true".
    if (!operation.is_string() || operation.get_ref<const std::string&>() != candidate.operation ||
        !retry.is_boolean() || !retry.get<bool>()) {
      continue;
    }
    sync_steps::under_gate(gate, [&] {
      // The state is tested again because the gate was free during the call: a row that has left
      // error or conflict since then matches nothing and stays as it is.
      db.prepare(candidate.kind == "directory"
                     ? "UPDATE ux_outbox SET state='pending',last_error=NULL WHERE establishment_id=?1 AND "
                       "operation=?2 AND state IN ('error','conflict')"
                     : "UPDATE pdv_operations SET state='pending',last_error=NULL,lease_until=0 WHERE "
                       "establishment_id=?1 AND operation_id=?2 AND state IN ('error','conflict')")
          .bind_all(store, candidate.operation)
          .run();
    });
  }
}

}  // namespace vexul::retry_probe
