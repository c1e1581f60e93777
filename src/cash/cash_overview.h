#pragma once

// The read side of the cash register: the overview of an establishment, the open session that
// every money movement needs, one session's view and its movements. None of them writes; they
// run on the caller's connection, inside whatever transaction it holds.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string_view>

namespace vexul::cash {

inline constexpr std::string_view cash_closed = "cash_closed";
inline constexpr std::string_view cash_in_review = "Caixa em revisão; consulte o histórico e a sincronização";

// CashOverview: active, closing, configuration, issues, sessions, terminal, terminals.
// Refusals: "Terminais inválidos", "Conferência local inválida", "Configuração inválida", and
// those of every session's view (the active session's refusal only leaves `active` null).
nlohmann::json cash_overview(sqlite::Connection& db, std::string_view store);

// The overview whose `sessions` are only those `listed` chooses, each by its stored document (with
// status and review_reason): the others are read for their refusals alone, in the same order, and
// the active session is the same whether listed or not.
using SessionListed = std::function<bool(const nlohmann::json& session)>;
nlohmann::json cash_overview(sqlite::Connection& db, std::string_view store, const SessionListed& listed);

// CashState: what the counter's screens show of the cash without its history, each as the overview
// gives it: `active` (true when the overview's `active` is a session), `session` (the view of the
// session with status "open", in review or not; null when there is none) and `review` (a session
// has status "review"). Refusals: those of that session's view.
nlohmann::json cash_state(sqlite::Connection& db, std::string_view store);

// The view of the one open session. Refusals: cash_in_review while anything holds the cash in
// review, cash_closed when no session is open, and those of cash_session_summary.
nlohmann::json require_open_cash_session(sqlite::Connection& db, std::string_view store);

// The same for a caller that takes money into the open session and reads none of its bank figures
// (a new sale): the same refusals in the same order, and the same view without `bank_summary`,
// which the bank movements' confirmation states make the dearest part of it.
nlohmann::json require_open_cash_session_to_receive(sqlite::Connection& db, std::string_view store);

// CashSessionView: the stored session document with status, review_reason, summary,
// bank_summary, card_summary and bank_check set over it. Refusals: "Sessão de caixa
// indisponível", "Sessão inválida", "Conferência bancária inválida", and those of the summaries.
nlohmann::json cash_session_summary(sqlite::Connection& db, std::string_view store, std::string_view session);

// The session's view with `movements`, newest first.
nlohmann::json list_session_movements(sqlite::Connection& db, std::string_view store, std::string_view session);

}  // namespace vexul::cash
