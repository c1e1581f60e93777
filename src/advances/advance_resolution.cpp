/*
 * Proposes a refused receipt again under a new operation id. The request is checked first and a
 * repeat is answered from the stored resolution; otherwise the receipt is loaded with its queue
 * state, and its refusal reason and cash session must allow another attempt. One resolution row
 * and one queued cash operation are then written with the same text, inside one savepoint. The
 * outcome is read back from that operation's state when the same request is repeated.
 */
#include "advances/advance_resolution.h"

#include "advances/advance_json.h"
#include "advances/advance_queries.h"
#include "advances/order_advance_state.h"
#include "cash/cash_closing_store.h"
#include "cash/cash_records.h"
#include "storage/catalog_tables.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vexul::order_advances {

using detail::canonical_uuid;
using detail::text_member;
using nlohmann::json;

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Text> query_cash_operation_state{
    "SELECT state FROM cash_operations WHERE establishment_id=?1 AND operation_id=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text, sqlite::Text>
    query_order_advance_event_with_cash_state{
        "SELECT a.document,c.state,coalesce(c.last_error,'') FROM order_advance_events a JOIN cash_operations c ON "
        "c.establishment_id=a.establishment_id AND c.operation_id=a.operation_id WHERE a.establishment_id=?1 AND "
        "a.operation_id=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> query_cash_session_status{
    "SELECT status FROM cash_sessions WHERE establishment_id=?1 AND id=?2"};
// Counts the order's events whose cash operation is synced, plus those with no cash operation at
// all, which the LEFT JOIN keeps. With two synced events and the refused receipt in conflict, the
// count is 2.
inline constexpr sqlite::RowQuery<2, sqlite::Count> query_confirmed_order_advance_event_count{
    "SELECT count(*) FROM order_advance_events a LEFT JOIN cash_operations c ON "
    "c.establishment_id=a.establishment_id AND c.operation_id=a.operation_id WHERE a.establishment_id=?1 AND "
    "a.order_id=?2 AND (c.operation_id IS NULL OR c.state='synced')"};

json answer(std::string_view operation, bool pending) {
  return json{{"operation", std::string(operation)}, {"pending", pending}};
}

}  // namespace

json apply_order_advance_resolution(sqlite::Connection& db, const local_session::LocalSession& session,
                                    std::string_view operation, std::string_view source, bool confirmed,
                                    std::string_view reason, std::int64_t now) {
  // The reason is trimmed just for its length check; the text as received is what gets stored and
  // compared on a repeat.
  if (!confirmed || !session.admin || text::count_characters(text::trim_white_space(reason)) < 5) {
    throw Failure("Administrador deve conferir o recebimento e justificar a regularização");
  }
  // Only the form the interface writes: another spelling of a used id would record a second one.
  if (!canonical_uuid(operation) || !canonical_uuid(source)) throw Failure("Identificador inválido");
  const std::string& store = session.store_id;
  sqlite::Savepoint savepoint(db, "order_advance_resolution");

  if (const auto stored = sqlite::read_optional_row(db, queries::resolution_document, store, operation)) {
    const json earlier = json::parse(*stored, nullptr, /*allow_exceptions=*/false);
    if (earlier.is_discarded()) throw Failure("Revisão inválida");
    // The confirmed flag needs no comparison, since a request without it was refused above. The
    // reason must match character for character, and a repeat by another administrator counts as
    // different data.
    const json* earlier_document = detail::member(earlier, "document");
    const bool same = text_member(earlier, "source_operation") == source && earlier_document &&
                      text_member(*earlier_document, "reason") == reason &&
                      text_member(earlier, "operator") == session.operator_id;
    if (!same) throw Failure("UUID da revisão já utilizado com outros dados");
    const auto state = sqlite::read_optional_row(db, query_cash_operation_state, store, operation);
    // A refused resolution has used up its id. Answering pending here would leave the caller
    // waiting for a decision already made. A new attempt needs a fresh id, and the check below
    // lets it through because it stops just reviews that are still pending.
    if (state == "error" || state == "conflict") {
      throw Failure("Revisão recusada pela Central. Sincronize e faça nova conferência com uma nova identificação");
    }
    savepoint.rollback();
    return answer(operation, state != "synced");
  }

  if (sqlite::read_single_row(db, queries::resolution_pending, store, source)) {
    throw Failure("A revisão anterior aguarda confirmação da Central. Não crie outro recebimento");
  }
  // Throws when the receipt has no event or no queued cash operation, as the inner join then gives
  // no row.
  const auto [event_text, cash_state, last_error] =
      sqlite::read_single_row(db, query_order_advance_event_with_cash_state, store, source);
  const json receipt = json::parse(event_text, nullptr, /*allow_exceptions=*/false);
  if (receipt.is_discarded()) throw Failure("Recebimento inválido");
  // A receive in conflict with advance_revision_conflict goes on. One still pending or refused for
  // another reason stops here, as does an event of another kind such as reverse. A null error was
  // read as an empty string and stops here too.
  if (text_member(receipt, "kind") != "receive" || (cash_state != "error" && cash_state != "conflict") ||
      (last_error != "advance_revision_conflict" && last_error != "advance_exceeds_remaining")) {
    throw Failure("Esta pendência precisa de conferência financeira específica. O lançamento original foi preservado");
  }
  const std::string cash_session = required_text_field(receipt, "session");
  // These look at the session the receipt was recorded in, not the one open now, because the money
  // belongs to that session's movement.
  cash_closing_store::check_cash_closing_fence(db, store, cash_session);
  cash_closing_store::check_cash_membership_proof(db, store, cash_session);
  if (sqlite::read_single_row(db, query_cash_session_status, store, cash_session) == "closed") {
    throw Failure(
        "Caixa já fechado. Não é permitido reescrever seu movimento; a devolução ou crédito exige conferência "
        "financeira");
  }
  const std::string order = required_text_field(receipt, "order");
  const auto expected = sqlite::read_single_row(db, query_confirmed_order_advance_event_count, store, order);
  const std::string terminal = catalog::read_installation_id(db);

  // The receipt travels whole as original_event. Here captured_at is the number of Unix seconds,
  // whereas an advance event stores it as ISO text.
  const json event = {{"action", "order_advance_resolution"},
                      {"captured_at", now},
                      {"dependencies", json::array()},
                      {"document", {{"confirmed", true}, {"reason", std::string(reason)}}},
                      {"expected_revision", expected},
                      {"operation", std::string(operation)},
                      {"operator", session.operator_id},
                      {"original_event", receipt},
                      {"session", cash_session},
                      {"source_operation", std::string(source)},
                      {"terminal", terminal}};
  const std::string text = cash::compact_json(event);
  db.prepare(
        "INSERT INTO order_advance_resolutions(establishment_id,operation_id,source_operation,original_state,"
        "original_error,document) VALUES(?1,?2,?3,?4,?5,?6)")
      .bind_all(store, operation, source, cash_state, last_error, text)
      .run();
  // The resolution_pending query joins this row to the one above, so both must be written for a
  // second review to be held back.
  outbox::insert(db, outbox::cash_operations, store, operation,
                 {{"session_id", cash_session}, {"action", "order_advance_resolution"}, {"event", text}});
  savepoint.release();
  return answer(operation, true);
}

}  // namespace vexul::order_advances
