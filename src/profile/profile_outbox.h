#pragma once

// The store-profile edits on their way to the cloud: which queued edits of the signed-in operator
// on this terminal are due, the event each one is sent as, and the application of the cloud's
// answer to its queue row, checked against what was sent and written in one transaction under a
// compare-and-set of the row's state and receipt. The sending itself is the sync step's. Refusals
// are Failure with their text; database failures throw sqlite::Error.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::profile_outbox {

inline constexpr std::int64_t retry_after_seconds = 300;
inline constexpr std::size_t due_limit = 100;

// At most 100 events in sending order: common events first, then by expected revision, capture
// time and operation. Empty for a session without the administrator flag.
std::vector<nlohmann::json> due_profile_operations(sqlite::Connection& db, const local_session::LocalSession& session);

// True when the operation is now confirmed (or was already, with the same receipt); false when the
// answer left it in conflict or in error, or the cloud waits for the edit it builds on.
bool send_profile_operation_checked(sqlite::Connection& db, const local_session::LocalSession& session,
                                    const nlohmann::json& event, const nlohmann::json& answer);
bool send_profile_operation(sqlite::Connection& db, const local_session::LocalSession& session,
                            const nlohmann::json& event, const nlohmann::json& answer, std::int64_t now);

// The intent's common event when it is an object, else the plain event of the whole document.
nlohmann::json build_profile_delivery_event(std::string_view operation, const nlohmann::json& intent);

// Whether a stored conflict may be sent again once its retry time has passed.
bool is_reviewable_profile_conflict(const nlohmann::json& receipt, bool has_base_document, std::int64_t expected);

// The archived receipt stored under `key`; NoRows when there is none.
std::string read_profile_delivery_receipt(sqlite::Connection& db, std::string_view store, std::string_view key);

}  // namespace vexul::profile_outbox
