#pragma once

// The PDV operation push of a sync run's push phase: every sale edit, cancellation, order, quote
// and conversion committed at this terminal goes to the cloud one at a time, oldest first, by the
// remote procedure that fits it, each answer recorded as it comes. It goes on while the cloud
// gives definite answers and yields as soon as one operation is left pending, so the rest of the
// sync is not held up by a transport that cannot confirm. The gate is held for each local step and
// never across the remote call.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexul::pdv_operation_push {

// True when the call answered and its `status` is exactly the text "accepted".
bool is_accepted_answer(const cloud_rpc::RpcResult& result);

// A text of at most 29 (status) or 79 (code) bytes of ASCII letters, digits and "_"; the empty
// text passes, no text does not.
bool is_status_word(std::optional<std::string_view> text);
bool is_code_word(std::optional<std::string_view> text);

// The key the sync run's operator needs to push an operation of `action`.
std::string_view push_permission(std::string_view action);

// The step: how many operations the cloud accepted. Ends quietly when nothing is due, when an
// answer left an operation pending, or when the run's operator lacks the key of the next one
// (given back unsent); any other failure ends it with its text (Failure), every answer recorded
// before it kept.
std::uint64_t push_pdv_operations(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                                  local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                                  std::string_view store, const cloud_rpc::CloudConnection& cloud,
                                  const sync_steps::Progress& progress);

}  // namespace vexul::pdv_operation_push
