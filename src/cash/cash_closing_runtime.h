#pragma once

// The shared-closing runtime: the signed cash-closing command, the recording of the central
// service's answers (membership proof, fences, snapshot) and the pause acknowledgement a frozen or
// closed request asks of this terminal (the bank conference of a finalized closing is the finance
// book's: finance/card_bank_conference.h). Each runs on the caller's connection with the database
// gate held by the caller; a refusal is a Failure with its text.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::cash_closing_runtime {

using local_session::LocalSession;
using nlohmann::json;

// The envelope text of a cash-closing command: {"action":"cash_closing","proof":{payload_utf8,
// signature_hex}}, the payload canonical JSON naming the store, this terminal, the operator and the
// device key, valid for 120 seconds. Writes nothing.
std::string build_signed_closing_command(sqlite::Connection& db, const LocalSession& session,
                                         std::string_view operation_id, const json& command, std::int64_t issued_at,
                                         std::string_view signature_label);

// Records one answer for (store, session), all or nothing, in its own immediate transaction.
void store_closing_membership(sqlite::Connection& db, std::string_view store, std::string_view session,
                              const json& answer);

// The "ack" or "reconcile" this terminal owes for the recorded answer, or none. Reads only.
std::optional<json> build_pause_acknowledgement(sqlite::Connection& db, std::string_view store, const json& answer);

// Operation rows of a session as the acknowledgement digests them: (operation id, state) pairs.
std::vector<std::pair<std::string, std::string>> session_operation_rows(sqlite::Connection& db, std::string_view store,
                                                                        std::string_view session);

}  // namespace vexul::cash_closing_runtime
