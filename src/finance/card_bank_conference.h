#pragma once

// The bank conference of a shared cash closing: captured when this terminal finalizes the closing
// (after a dry run of the card bank closing) and applied once the central service reports the
// request closed, when it becomes the session's bank check. It stands above the cash register's
// closing runtime so that the card bank closing it calls is the finance book's, reached downward.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>

namespace vexul::card_bank_conference {

using local_session::LocalSession;

// The card bank closing of a session (card_fees::card_bank_closing by default; tests hand in their
// own): records the closing settlement and answers it. The dry run of the capture calls it inside
// a savepoint that is always rolled back.
using CardBankClosing = std::function<nlohmann::json(sqlite::Connection& db, const LocalSession& session,
                                                     std::string_view session_id, std::string_view request_id,
                                                     const nlohmann::json& local_check, std::string_view captured_at)>;

// Finalize only: records this terminal's bank conference of the request once the dry run accepts
// it; the same conference again is accepted without writing, another one refused.
void capture_bank_conference_intent(sqlite::Connection& db, const LocalSession& session, const nlohmann::json& command,
                                    const nlohmann::json& local_check, const CardBankClosing& closing);

// After a recorded answer whose request is closed: the captured conference becomes the session's
// bank check, in one transaction.
void apply_bank_conference(sqlite::Connection& db, const LocalSession& session, const nlohmann::json& answer,
                           const CardBankClosing& closing);

}  // namespace vexul::card_bank_conference
