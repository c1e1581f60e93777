/*
 * Judges a closing in two stages: one joined query collects the stored rows, then their JSON
 * documents are compared with the arguments and with each other. All three documents are parsed
 * before any comparison, so unreadable text answers proof_invalid even where a status alone would
 * have said no. A mismatch or a missing row gives false, while database errors become codes
 * instead of leaving the verifier. The epoch and revision found in the response are finally looked
 * up in the fence table through closed_fence_exists.
 */
#include "cash/shared_closing_audit.h"

#include "cash/cash_records.h"
#include "support/json_equal.h"

#include <optional>

namespace vexul::shared_closing_audit {

namespace {

using nlohmann::json;

// An absent member counts as null.
const json& at(const json& object, std::string_view key) {
  // Static, so the reference stays good after the call and lookups can be chained: at(at(x, "a"),
  // "b") gives null when "a" is missing.
  static const json null;
  if (!object.is_object()) return null;
  const auto it = object.find(std::string(key));
  return it == object.end() ? null : *it;
}

// A missing member never matches, not even an empty expected text, because null is not a string.
bool text_is(const json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

bool same(const json& a, const json& b) { return json_equal::same_json(a, b); }

// Filled by position from the SELECT in verify_shared_closing_proof, so the fields must keep the
// order of its columns.
struct Rows {
  std::string response;
  std::string session_status;
  std::string fence_state;
  std::string check_document;
  std::string intent_document;
  std::int64_t applied = 0;
};

}  // namespace

bool closed_fence_exists(sqlite::Connection& db, std::string_view store, std::string_view session,
                         std::string_view request, std::int64_t epoch, std::int64_t revision) {
  auto read = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM cash_closing_fences WHERE establishment_id=?1 AND session_id=?2 AND "
      "request_id=?3 AND state='closed' AND epoch=?4 AND revision=?5)");
  read.bind_all(store, session, request, epoch, revision);
  // EXISTS answers exactly one row, 0 or 1, so the result of the step needs no test.
  read.step();
  return read.column_int64(0) != 0;
}

ProofResult verify_shared_closing_proof(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                        std::string_view request, std::string_view session,
                                        std::string_view operator_id, const json& settlement) {
  // Declared outside the try so that the values are copied out and the statement is gone before
  // the documents are parsed.
  std::optional<Rows> rows;
  try {
    // These are inner joins: if one of the five rows is missing, nothing comes back. The request
    // (?3) must match the fence, the bank check's operation and the intent, and ?4 ties the intent
    // to the operator.
    auto read = db.prepare(
        "SELECT p.response,s.status,f.state,b.document,i.document,i.applied FROM cash_closing_snapshots p JOIN "
        "cash_sessions s ON s.establishment_id=p.establishment_id AND s.id=p.session_id JOIN cash_closing_fences f "
        "ON f.establishment_id=p.establishment_id AND f.session_id=p.session_id AND f.request_id=?3 JOIN "
        "cash_bank_checks b ON b.establishment_id=p.establishment_id AND b.session_id=p.session_id AND "
        "b.operation=?3 JOIN cash_closing_bank_intents i ON i.establishment_id=p.establishment_id AND "
        "i.session_id=p.session_id AND i.request_id=?3 AND i.operator_id=?4 WHERE p.establishment_id=?1 AND "
        "p.session_id=?2");
    read.bind_all(store, session, request, operator_id);
    if (read.step()) {
      rows = Rows{read.column_text(0), read.column_text(1), read.column_text(2),
                  read.column_text(3), read.column_text(4), read.column_int64(5)};
    }
  } catch (const sqlite::Error&) {
    return std::string(proof_unavailable);
  }
  // No row is an answer, "not proven", and not an error code.
  if (!rows) return false;
  const auto answer = cash::parse_json_text(rows->response);
  if (!answer) return std::string(proof_invalid);
  const auto check = cash::parse_json_text(rows->check_document);
  if (!check) return std::string(proof_invalid);
  const auto intent = cash::parse_json_text(rows->intent_document);
  if (!intent) return std::string(proof_invalid);

  if (rows->session_status != "closed" || rows->fence_state != "closed" || rows->applied != 1) return false;
  const json& req = at(*answer, "request");
  if (!text_is(at(req, "establishment_id"), store) || !text_is(at(req, "session_id"), session) ||
      !text_is(at(req, "request_id"), request) || !text_is(at(req, "requester_terminal"), terminal) ||
      !text_is(at(req, "requester_actor"), operator_id) || !text_is(at(req, "state"), "closed")) {
    return false;
  }
  const json& decision = at(req, "decision");
  const json& intent_of_decision = at(decision, "intent");
  if (!text_is(at(decision, "status"), "accepted") || !text_is(at(decision, "request_id"), request) ||
      !text_is(at(intent_of_decision, "action"), "finalize") ||
      !text_is(at(intent_of_decision, "session_id"), session) ||
      !text_is(at(intent_of_decision, "request_id"), request)) {
    return false;
  }
  const json& closed_session = at(*answer, "session");
  if (!text_is(at(closed_session, "id"), session) || !text_is(at(closed_session, "status"), "closed") ||
      !text_is(at(closed_session, "closed_by"), operator_id)) {
    return false;
  }
  // The session checks above looked only at the response's own copy; this equality extends them to
  // the copy inside the decision.
  if (!same(at(decision, "session"), closed_session)) return false;
  const json& closed_at = at(closed_session, "closed_at");
  // The string test is needed because an absent member reads as null on both sides, and two nulls
  // would tell nothing about the closing time.
  if (!closed_at.is_string() || !same(closed_at, at(settlement, "captured_at"))) return false;
  if (!text_is(at(*check, "scope"), "local_check_not_bank_balance") || !text_is(at(*check, "operator"), operator_id) ||
      !text_is(at(*check, "comparison_basis"), "closing_cards") ||
      !same(at(at(*check, "closing_settlement"), "settlement"), settlement)) {
    return false;
  }
  // Both counted amounts must be there and be the same whole number: two missing amounts prove
  // nothing about what was counted.
  const auto counted = cash::whole_number(at(*check, "counted_cents"));
  const auto bank_counted = cash::whole_number(at(*intent, "bank_counted_cents"));
  if (!counted || !bank_counted || *counted != *bank_counted) return false;
  if (!text_is(at(*intent, "bank_expected_basis"), "closing_cards") ||
      at(*intent, "card_same_receipts_confirmed") != json(true)) {
    return false;
  }
  const auto epoch = cash::whole_number(at(req, "epoch"));
  const auto revision = cash::whole_number(at(req, "revision"));
  if (!epoch || !revision || *epoch < 1 || *revision < 1) return false;
  try {
    // The joined query read the fence's state but not its numbers. A response with epoch 3 and
    // revision 2 needs a closed fence with exactly 3 and 2; a closed one at revision 3 gives
    // false.
    return closed_fence_exists(db, store, session, request, *epoch, *revision);
  } catch (const sqlite::Error&) {
    return std::string(fence_unavailable);
  }
}

}  // namespace vexul::shared_closing_audit
