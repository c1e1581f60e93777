/*
 * Checks what the cloud reports about advance events against the locally stored documents and
 * writes the outcome into the event, resolution and cash tables. The two receipt functions match
 * the operation, demand full proof before they record an accepted answer, and hand over to the
 * cash receipt code. An accepted resolution also marks its source event as synced and may reopen
 * the cash session. The page import adds events the store does not hold and compares those it
 * does. All three paths write server_revision, which decides where an event stands when the
 * history is replayed, and each releases its savepoint as the last step, so a throw on the way
 * undoes its writes.
 */
#include "advances/advance_sync.h"

#include "advances/advance_json.h"
#include "advances/advance_queries.h"
#include "advances/order_advance_state.h"
#include "cash/cash_journal.h"
#include "cash/cash_records.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <array>

namespace vexul::order_advances {

using detail::integer_value;
using detail::member_or_null;
using detail::text_member;
using json_equal::same_json;
using nlohmann::json;

namespace {

// An imported event of any other kind refuses the whole page. The kind also becomes the row's
// action column, by which the credit history selects its rows.
constexpr std::array<std::string_view, 5> event_kinds = {"receive", "reverse", "allocate", "credit_use",
                                                         "refund_execute"};

// A confirmed revision: a JSON integer of at least 1 (1.0 is no integer).
std::optional<std::int64_t> confirmed_revision(const json& value) {
  const auto revision = integer_value(value);
  if (!revision || *revision < 1) return std::nullopt;
  return revision;
}

// The number written here is the first sort key of the history replay, so changing it can move an
// event ahead of or behind its neighbours. The stored document itself is left as it is.
void set_server_revision(sqlite::Connection& db, std::string_view store, std::string_view operation,
                         std::int64_t revision) {
  db.prepare("UPDATE order_advance_events SET server_revision=?3 WHERE establishment_id=?1 AND operation_id=?2")
      .bind_all(store, operation, revision)
      .run();
}

// With exceptions off, the parser marks malformed text as discarded, which becomes a Failure in
// the caller's wording. Valid JSON of any type passes, so the shape must be checked by whoever
// uses the value.
json parsed_or(std::string_view text, const char* refusal) {
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) throw Failure(refusal);
  return value;
}

// The session comes back to work only when it waits for one of the two advance codes and nothing
// else of it, cash operation or sale, stands refused.
void reopen_session(sqlite::Connection& db, std::string_view store, std::string_view session) {
  db.prepare(
        "UPDATE cash_sessions SET status='open',review_reason='' WHERE establishment_id=?1 AND id=?2 AND "
        "status='review' AND review_reason IN('advance_revision_conflict','advance_exceeds_remaining') AND NOT "
        "EXISTS(SELECT 1 FROM cash_operations WHERE establishment_id=?1 AND session_id=?2 AND state "
        "IN('error','conflict') AND operation_id NOT IN(SELECT operation_id FROM "
        "order_advance_superseded_proposals WHERE establishment_id=?1)) AND NOT EXISTS(SELECT 1 FROM "
        "cash_financial_context f JOIN pdv_operations p ON p.establishment_id=f.establishment_id AND "
        "p.operation_id=f.operation_id WHERE f.establishment_id=?1 AND f.session_id=?2 AND p.state "
        "IN('error','conflict'))")
      .bind_all(store, session)
      .run();
}

// An accepted resolution has to prove two things at once: that the cloud holds this very
// resolution, and that the source event it settles was itself accepted. The nested receipt is
// therefore held to the same contract, store and event checks as a direct confirmation, with the
// original event taken from the local resolution and not from the answer.
bool complete_resolution(const json& answer, const json& resolution, std::string_view store, std::string_view source) {
  const json& receipt = member_or_null(answer, "source_receipt");
  return member_or_null(answer, "receipt_contract") == "order_advance_resolution_v1" &&
         same_json(member_or_null(answer, "event"), resolution) && text_member(answer, "establishment_id") == store &&
         member_or_null(receipt, "status") == "accepted" &&
         member_or_null(receipt, "receipt_contract") == "order_advance_v1" &&
         text_member(receipt, "operation") == source &&
         same_json(member_or_null(receipt, "event"), member_or_null(resolution, "original_event")) &&
         text_member(receipt, "establishment_id") == store;
}

}  // namespace

void apply_order_advance_confirmations(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                       const json& answer) {
  if (text_member(answer, "operation") != operation) {
    throw Failure("Confirmação de sinal divergente; lançamento preservado");
  }
  sqlite::Savepoint savepoint(db, "order_advance_confirmation");
  // Only acceptance has to carry proof. An answer with another status skips this block and goes
  // straight to the cash receipt code below.
  if (member_or_null(answer, "status") == "accepted") {
    const json stored =
        parsed_or(sqlite::read_single_row(db, queries::event_document, store, operation), "Sinal inválido");
    if (member_or_null(answer, "receipt_contract") != "order_advance_v1" ||
        text_member(answer, "establishment_id") != store || !same_json(member_or_null(answer, "event"), stored)) {
      throw Failure("Confirmação incompleta; sinal mantido pendente");
    }
    const auto revision = confirmed_revision(member_or_null(answer, "revision"));
    if (!revision) throw Failure("Revisão de confirmação ausente");
    // The replay sorts server_revision in one column with expected_revision, so the confirmed
    // number is lowered by one: an event accepted at revision 5 stores 4. The check for at least 1
    // keeps the result from going below 0.
    set_server_revision(db, store, operation, *revision - 1);
  }
  cash::apply_cash_operation_receipt(db, store, operation, answer);
  savepoint.release();
}

void apply_order_advance_resolution_receipts(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                             const json& answer) {
  sqlite::Savepoint savepoint(db, "order_advance_resolution_receipt");
  const json resolution =
      parsed_or(sqlite::read_single_row(db, queries::resolution_document, store, operation), "Revisão inválida");
  if (text_member(answer, "operation") != operation) throw Failure("Confirmação de revisão divergente");
  const auto status = text_member(answer, "status");
  if (status == "accepted") {
    const std::string source = required_text_field(resolution, "source_operation");
    // This check stands before the first write, and the revision is read before it too, so an
    // incomplete answer changes neither the resolution nor its source.
    if (!complete_resolution(answer, resolution, store, source)) {
      throw Failure("Confirmação financeira incompleta. Recebimento e revisão preservados");
    }
    const auto revision = confirmed_revision(member_or_null(member_or_null(answer, "source_receipt"), "revision"));
    if (!revision) throw Failure("Revisão confirmada ausente");
    db.prepare(
          "UPDATE order_advance_resolutions SET approved=1,receipt=?3 WHERE establishment_id=?1 AND operation_id=?2")
        .bind_all(store, operation, cash::compact_json(answer))
        .run();
    // The source must leave its error or conflict state before reopen_session runs, because that
    // query refuses while such an operation remains in the session. The last_error text survives
    // as a trace, so a synced event can still show a non-null sync_error in the history; test
    // sync_state to learn whether it failed.
    db.prepare("UPDATE cash_operations SET state='synced',last_error=?3 WHERE establishment_id=?1 AND operation_id=?2")
        .bind_all(store, source, "resolved_by:" + std::string(operation))
        .run();
    set_server_revision(db, store, source, *revision - 1);
    reopen_session(db, store, required_text_field(resolution, "session"));
    cash::apply_cash_operation_receipt(db, store, operation, answer);
  } else if (status == "conflict" || status == "error") {
    // A refusal changes only the resolution's own operation, and only while it is pending, so a
    // late or repeated refusal cannot overwrite a state already reached. The source event and the
    // session stay as they were.
    db.prepare(
          "UPDATE cash_operations SET state=?3,last_error=?4 WHERE establishment_id=?1 AND operation_id=?2 AND "
          "state='pending'")
        .bind_all(store, operation, *status, text_member(answer, "code"))
        .run();
  } else {
    throw Failure("Resposta de revisão inválida");
  }
  savepoint.release();
}

void import_order_advances_page(sqlite::Connection& db, std::string_view store, const json& page) {
  sqlite::Savepoint savepoint(db, "order_advances_page");
  if (!page.is_array()) throw Failure("Página de sinais inválida");
  sqlite::PreparedRow stored_document(db, queries::event_document);
  for (const json& row : page) {
    const json& event = member_or_null(row, "event");
    const std::string operation = required_text_field(event, "operation");
    const std::string order = required_text_field(event, "order");
    if (!uuid::is_uuid(operation) || !uuid::is_uuid(order)) throw Failure("Identificador inválido");
    const auto kind = text_member(event, "kind");
    if (text_member(row, "establishment_id") != store || member_or_null(event, "action") != "order_advance" || !kind ||
        std::find(event_kinds.begin(), event_kinds.end(), *kind) == event_kinds.end()) {
      throw Failure("Sinal remoto fora do escopo");
    }
    // A known event is compared and never rewritten, so importing the same page again at most
    // refreshes revisions. One differing document refuses the page, including the rows handled
    // before it.
    if (const auto stored = stored_document.optional(store, operation)) {
      if (!same_json(parsed_or(*stored, "Sinal inválido"), event)) {
        throw Failure("Sinal remoto diverge da operação imutável");
      }
    } else {
      // No cash operation is created for an imported event. The history statement finds none to
      // join and reports such an event as synced.
      db.prepare(
            "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,customer_id,document) "
            "VALUES(?1,?2,?3,?4,?5,?6)")
          .bind_all(store, operation, order, *kind, text_member(event, "customer_id"), cash::compact_json(event))
          .run();
    }
    // Page revisions are stored as they come and may be 0, unlike receipt revisions, which start
    // at 1 and are lowered by one. A missing or negative number leaves the stored revision alone.
    if (const auto revision = integer_value(member_or_null(row, "revision")); revision && *revision >= 0) {
      set_server_revision(db, store, operation, *revision);
    }
  }
  savepoint.release();
}

}  // namespace vexul::order_advances
