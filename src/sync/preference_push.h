#pragma once

// The push of the store preference queue: the comments whose dependencies arrived put back to
// pending, then batches of pending changes sent one remote call each (the store markup requests
// to `vexul_apply_store_markup_v1`, comments to `sync_ux_operation_note_v1`, everything else to
// `sync_ux_operation_zip23`) and every answer recorded. Also the two readers the push phase applies
// to the preferences of the store snapshot.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexul::preference_push {

// Opening: with `sales.edit`, the comment dependency retry. Then passes until one applies no
// answer: a batch of the changes this session may send now (its own, or any for an
// administrator; the key's permission; without the store-defaults contract `whatsapp` and
// `pricing` with `reprice_existing` false held back), each sent and its answer recorded under the
// gate with the log line "ux: operation={} status={} code={}". A missing markup procedure (42883,
// PGRST202) passes its change over; any other failure ends the step with its text.
void push_store_preference_operations(database_gate::DatabaseGate& gate, local_session::SessionLock& sessions,
                                      const local_session::LocalSession& snapshot, sqlite::Connection& db,
                                      std::string_view store, bool store_defaults,
                                      const cloud_rpc::CloudConnection& cloud, const sync_steps::Progress& progress);

// The first entry whose `key` is the text "pricing", or none.
const nlohmann::json* find_pricing_preference(const nlohmann::json& entries);

// The entry's `revision` as a signed 64-bit integer, or none (a fraction, another type, a value
// past the range).
std::optional<std::int64_t> preference_revision(const nlohmann::json& entry);

}  // namespace vexul::preference_push
