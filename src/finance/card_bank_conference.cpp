/*
 * Takes a bank conference through one intent row in two steps. Capture tries the closing, undoes
 * it and stores the local check; apply later runs the closing for real, writes the bank check and
 * marks the row applied. Both steps find the row by store and request, and apply also matches the
 * session. Without a pending row, apply writes nothing.
 */
#include "finance/card_bank_conference.h"

#include "cash/card_settlements.h"
#include "cash/cash_records.h"
#include "cash/closing_json.h"
#include "cash/financial_components.h"
#include "support/failure.h"
#include "support/json_numbers.h"

#include <optional>
#include <string>

namespace vexul::card_bank_conference {

namespace {

using nlohmann::json;

using closing_json::canonical;
using closing_json::integer_of;
using closing_json::member;
using closing_json::present;
using closing_json::require;
using closing_json::text_equals;
using closing_json::text_of;

// Serves the dry run; the real closing takes the answer's closed_at instead of this clock.
std::string query_utc_now_text(sqlite::Connection& db) {
  return *sqlite::query_text(db, "SELECT strftime('%Y-%m-%dT%H:%M:%SZ','now')");
}

}  // namespace

// A Failure from the dry run leaves before the insert, so a refused conference stores no intent.
void capture_bank_conference_intent(sqlite::Connection& db, const LocalSession& session, const json& command,
                                    const json& local_check, const CardBankClosing& closing) {
  const auto request_id = text_of(command, "request_id");
  require(request_id.has_value(), "Conferência ausente");
  const auto session_id = text_of(command, "session_id");
  require(session_id.has_value(), "Sessão ausente");
  require(
      text_equals(command, "action", "finalize") && text_equals(local_check, "bank_expected_basis", "closing_cards"),
      "Conferência bancária inválida");
  // The repeat test compares this text byte for byte with the stored one, so both must come from
  // the same serializer.
  const std::string document = canonical(local_check);
  {
    auto stored =
        db.prepare("SELECT document FROM cash_closing_bank_intents WHERE establishment_id=?1 AND request_id=?2");
    stored.bind(1, session.store_id).bind(2, *request_id);
    if (stored.step()) {
      // A repeat returns before the dry run, so it succeeds even if the closing would now be
      // refused.
      if (stored.column_text(0) == document) return;
      throw Failure("Conferência bancária já capturada com outros valores; consulte o fechamento antes de alterar");
    }
  }
  {
    // The dry run: whatever it writes is undone, and no savepoint outlives this block on any path.
    sqlite::Savepoint preview(db, "cash_closing_bank_preview");
    const std::string now = query_utc_now_text(db);
    // The answer is dropped: what counts here is whether the closing throws.
    closing(db, session, *session_id, *request_id, local_check, now);
    preview.rollback();
  }
  // The applied column is left to its default; the apply step looks for applied=0.
  db.prepare(
        "INSERT INTO cash_closing_bank_intents(establishment_id,request_id,session_id,operator_id,document) "
        "VALUES(?1,?2,?3,?4,?5)")
      .bind_all(session.store_id, *request_id, *session_id, session.operator_id, document)
      .run();
}

// An answer without a request, or with one in another state, is ignored without error.
void apply_bank_conference(sqlite::Connection& db, const LocalSession& session, const json& answer,
                           const CardBankClosing& closing) {
  // A named null, so that the reference below stays valid when the answer has no request.
  const json null;
  const json& request = present(answer, "request") ? *present(answer, "request") : null;
  if (!text_equals(request, "state", "closed")) return;
  const auto request_id = text_of(request, "request_id");
  require(request_id.has_value(), "Conferência ausente");
  const auto session_id = text_of(request, "session_id");
  require(session_id.has_value(), "Sessão ausente");
  // Immediate takes the write lock before the intent is read, so no other connection can apply it
  // between the read and the update.
  sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
  // Only the intent captured for the request's own session becomes its bank check.
  auto pending = db.prepare(
      "SELECT operator_id,document FROM cash_closing_bank_intents WHERE establishment_id=?1 AND request_id=?2 AND "
      "session_id=?3 AND applied=0");
  pending.bind(1, session.store_id).bind(2, *request_id).bind(3, *session_id);
  // Either nothing was captured here for this request and session or it is already applied; the
  // commit ends a transaction that wrote nothing.
  if (!pending.step()) {
    transaction.commit();
    return;
  }
  const std::string operator_id = pending.column_text(0);
  const auto local_check = cash::parse_json_text(pending.column_text(1));
  // The row's texts are copied by now; the reset ends the read before the closing starts to write.
  pending.reset();
  require(local_check.has_value(), "Conferência bancária preservada, mas inválida");
  // The closing is recorded under the operator who captured the conference, who may differ from
  // the one signed in now.
  LocalSession captured = session;
  captured.operator_id = operator_id;
  const json empty = json::object();
  const json& session_answer = member(answer, "session") ? *member(answer, "session") : empty;
  const auto closed_at = text_of(session_answer, "closed_at");
  require(closed_at.has_value(), "Fechamento sem data confirmada");
  const json settlement = closing(db, captured, *session_id, *request_id, *local_check, *closed_at);
  // Read after the closing, on the same connection, so the components and the card totals below
  // reflect what it wrote.
  const json expected = cash::cash_financial_components(db, session.store_id, *session_id);
  const auto counted = integer_of(*local_check, "bank_counted_cents");
  require(counted.has_value(), "Valor conferido inválido");
  const auto net_expected = integer_of(settlement, "expected_cents");
  require(net_expected.has_value(), "Valor esperado inválido");
  const json card_summary = card_settlements::card_settlement_totals(db, session.store_id, *session_id);
  // Negative when less was counted than expected: 9500 counted against 10000 expected gives -500.
  const auto difference = json_numbers::checked_sub(*counted, *net_expected);
  require(difference.has_value(), "Diferença inválida");
  const json document = {{"card_summary", card_summary},
                         {"captured_at", *closed_at},
                         {"closing_settlement", settlement},
                         {"comparison_basis", "closing_cards"},
                         {"counted_cents", *counted},
                         {"difference_cents", *difference},
                         {"expected", expected},
                         {"net_expected_cents", *net_expected},
                         {"operator", operator_id},
                         {"scope", "local_check_not_bank_balance"}};
  db.prepare("INSERT INTO cash_bank_checks VALUES(?1,?2,?3,?4)")
      .bind_all(session.store_id, *session_id, *request_id, canonical(document))
      .run();
  // Marked in the same transaction as the bank check: a failure leaves the intent pending for
  // another attempt, while after success a repeated answer finds no pending row.
  db.prepare("UPDATE cash_closing_bank_intents SET applied=1 WHERE establishment_id=?1 AND request_id=?2")
      .bind_all(session.store_id, *request_id)
      .run();
  transaction.commit();
}

}  // namespace vexul::card_bank_conference
