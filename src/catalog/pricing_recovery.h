#pragma once

// The pricing defaults recovery. A markup-only pricing change that the cloud refused with
// `invalid_key` and that repriced no product stays unsynced for good (no queue row is deleted), so
// it would hold the preference queue back forever. The recovery replaces it by a defaults-only
// change ({"markup_basis_points": M, "reprice_existing": false}): it queues one in its place, or
// adopts the one the cloud already holds, and stores a replacement record; the proof checks that
// record against the queue, after which the refused change neither blocks nor counts.
//
// Every failure is one of the PRICING_RECOVERY_* codes alone, as a Failure; the cause (a database
// error, a parse error) is dropped. The conflict-resolution check handed to the selection answers
// with its own failures, passed on unchanged.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::pricing_recovery {

inline constexpr std::string_view proof_unavailable = "PRICING_RECOVERY_PROOF_UNAVAILABLE";
inline constexpr std::string_view invalid = "PRICING_RECOVERY_INVALID";
inline constexpr std::string_view selector_invalid = "PRICING_RECOVERY_SELECTOR_INVALID";
inline constexpr std::string_view identity_invalid = "PRICING_RECOVERY_IDENTITY_INVALID";
inline constexpr std::string_view snapshot_invalid = "PRICING_RECOVERY_SNAPSHOT_INVALID";
inline constexpr std::string_view duplicate_remote = "PRICING_RECOVERY_DUPLICATE_REMOTE";
inline constexpr std::string_view revision_invalid = "PRICING_RECOVERY_REVISION_INVALID";
inline constexpr std::string_view local_changed = "PRICING_RECOVERY_LOCAL_CHANGED";

// The namespace and name prefix of the replacement operation's version-5 id.
inline constexpr std::string_view oid_namespace = "6ba7b812-9dad-11d1-80b4-00c04fd430c8";
inline constexpr std::string_view replacement_name_prefix = "vexul-pricing-defaults-recovery-v1:";

// A refused operation that qualifies for the recovery.
struct LegacyPricingCandidate {
  std::string document_text;  // the source's `document` exactly as stored
  std::int64_t expected_revision = 0;
  nlohmann::json document;  // {"markup_basis_points": M}
};

// The source operation when it is a pricing change refused with `invalid_key`, based on a revision
// from 0 to 2^53 − 3, whose document holds only an integer markup from 0 to 100000, and whose audit
// row repriced nothing at that markup; none otherwise.
std::optional<LegacyPricingCandidate> legacy_pricing_candidate(sqlite::Connection& db, std::string_view store,
                                                               std::string_view operation);

// {"markup_basis_points": the candidate's very value, "reprice_existing": false}.
nlohmann::json defaults_only_document(const LegacyPricingCandidate& candidate);

// The replacement id of `source` in `store`: the same pair always gives the same id.
std::string replacement_operation(std::string_view store, std::string_view source);

// Whether a stored replacement record proves that the operation was replaced.
bool pricing_recovery_proof(sqlite::Connection& db, std::string_view store, std::string_view operation);

// Whether an operation of the preference queue is a refused edit settled by a matching
// replacement (the preference module's review of rejected edits).
using ConflictResolution =
    std::function<bool(sqlite::Connection& db, std::string_view store, std::string_view operation)>;

// The establishment's preference operations still outstanding under `selector` ("blocked": in
// error or conflict; "dirty": not synced), of key `key` or of every key, in queue order; those
// `resolved` settles and proven pricing operations are left out.
std::vector<std::string> select_pricing_recovery_operations(sqlite::Connection& db, std::string_view store,
                                                            std::optional<std::string_view> key,
                                                            std::string_view selector,
                                                            const ConflictResolution& resolved);

// The decision and its writes, inside the transaction of recover_pricing_in_transaction: true when
// a recovery was written, false when there was nothing to do.
bool recover_pricing_defaults(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                              std::string_view terminal, const nlohmann::json& snapshot);

// The recovery in its own BEGIN IMMEDIATE transaction, after the identity check; a failure rolls
// everything back.
bool recover_pricing_in_transaction(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                    std::string_view terminal, const nlohmann::json& snapshot);

}  // namespace vexul::pricing_recovery
