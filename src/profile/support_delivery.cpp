/*
 * Lists the operator's queued tickets and messages for sending and applies the answers that come
 * back. Each apply function first compares the answer with the session or with what was sent, then
 * opens a transaction, compares again with the stored document, and updates that document and its
 * outbox row together. The outbox update must touch exactly one row; otherwise the function throws
 * before commit. The operation id links queue row, document and answer throughout.
 */
#include "profile/support_delivery.h"

#include "profile/profile_common.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_read.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <string>

namespace vexul::patch30 {

using nlohmann::json;
using profile_common::member;

namespace {

inline constexpr sqlite::RowQuery<3, sqlite::Text> query_scope_document{
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope=?2 AND document_key=?3"};

// The statuses a receipt may carry. The "local_pending" of a ticket not yet acknowledged is not
// one of them.
constexpr std::string_view ticket_statuses[] = {"open", "in_progress", "resolved"};
// What the operator wrote. Members such as state, protocol and responses are left out because the
// acknowledgement itself changes them.
constexpr std::string_view compared_ticket_members[] = {"subject",  "description", "kind",
                                                        "priority", "page",        "attachments"};
// An acknowledgement must repeat these with the values sent. A message without attachments matches
// an answer without them, as both read as null.
constexpr std::string_view echoed_message_members[] = {"operation", "ticket", "store",  "operator",
                                                       "terminal",  "text",   "action", "attachments"};

bool text_is(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Equal as JSON values, an absent member counting as null.
bool same_member(const json& a, const json& b, std::string_view key) {
  return json_equal::same_json(member(a, key), member(b, key));
}

// Turns a parse error into a Failure with the caller's text, so damaged stored JSON is reported
// like any other refusal.
json parse_or(const std::string& text, std::string_view message) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    throw Failure(std::string(message));
  }
}

// Leaves the revision as it is. It does not report a missing row; both callers have just read the
// same row within their transaction.
void write_document(sqlite::Connection& db, std::string_view store, std::string_view scope, std::string_view key,
                    const json& document) {
  db.prepare("UPDATE patch30_documents SET document=?4 WHERE establishment_id=?1 AND scope=?2 AND document_key=?3")
      .bind_all(store, scope, key, json_read::compact_text(document))
      .run();
}

}  // namespace

std::vector<json> pending_support_tickets(sqlite::Connection& db, const local_session::LocalSession& session) {
  std::vector<std::string> operations;
  // Rows in 'sending' and 'error' are listed again along with 'pending', so a ticket whose
  // delivery was cut short is offered once more under the same operation id. The oldest come
  // first, with the id settling equal times.
  auto statement = db.prepare(
      "SELECT operation FROM patch30_outbox WHERE establishment_id=?1 AND operator_id=?2 AND scope='support' AND "
      "state IN ('pending','sending','error') ORDER BY captured_at,operation LIMIT 100");
  statement.bind_all(session.store_id, session.operator_id);
  while (statement.step()) operations.push_back(statement.column_text(0));
  std::vector<json> submissions;
  for (const auto& operation : operations) {
    // Sends the stored document, not the queued intent, so the submission includes the members
    // added by checked_ticket. One missing or unreadable document fails the whole list.
    const std::string text = sqlite::read_single_row(db, query_scope_document, session.store_id, "support", operation);
    const std::string terminal = catalog::read_installation_id(db);
    submissions.push_back({{"action", "submit"},
                           {"operation", operation},
                           {"document", parse_or(text, "Chamado inválido")},
                           {"store", session.store_id},
                           {"operator", session.operator_id},
                           {"terminal", terminal}});
  }
  return submissions;
}

void apply_support_ticket_ack(sqlite::Connection& db, const local_session::LocalSession& session, const json& receipt) {
  const json& operation_value = member(receipt, "operation");
  if (!operation_value.is_string()) throw Failure("Recibo de suporte inválido");
  const std::string& operation = operation_value.get_ref<const std::string&>();
  if (!uuid::is_uuid(operation)) throw Failure("Recibo inválido");
  const std::string terminal = catalog::read_installation_id(db);
  const json& status = member(receipt, "status");
  const json& responses = member(receipt, "responses");
  bool known_status = false;
  for (std::string_view s : ticket_statuses) known_status = known_status || text_is(status, s);
  // The receipt must name this store, operator and terminal, and its protocol must be built from
  // its own operation id: for operation X, "VEXUL-X" is accepted and the local "LOCAL-X" is not.
  // An empty responses array is allowed.
  if (!text_is(member(receipt, "store"), session.store_id) ||
      !text_is(member(receipt, "operator"), session.operator_id) || !text_is(member(receipt, "terminal"), terminal) ||
      !text_is(member(receipt, "protocol"), "VEXUL-" + operation) || !known_status || !responses.is_array() ||
      responses.size() > max_responses) {
    throw Failure("Identidade do recibo de suporte divergente");
  }

  sqlite::Transaction transaction(db);
  json ticket = parse_or(sqlite::read_single_row(db, query_scope_document, session.store_id, "support", operation),
                         "Chamado inválido");
  // The receipt matched the session above; this makes sure that the stored ticket does too, since
  // another operator of the same store may have written it.
  if (!text_is(member(ticket, "operator"), session.operator_id) || !text_is(member(ticket, "terminal"), terminal)) {
    throw Failure("Chamado pertence a outra identidade");
  }
  const json& source = member(receipt, "source_document");
  // Guards against a receipt with the right id but other content. An absent source_document fails
  // here, because the ticket's subject is text and the missing one reads as null.
  for (std::string_view key : compared_ticket_members) {
    if (!same_member(ticket, source, key)) throw Failure("Recibo não corresponde ao chamado enviado");
  }
  // The text limit counts bytes, not characters, so accented text reaches it sooner. All responses
  // are checked before the ticket is altered.
  for (const json& response : responses) {
    const json& text = member(response, "text");
    if (!text.is_string() || text.get_ref<const std::string&>().size() > max_response_bytes ||
        !member(response, "date").is_string()) {
      throw Failure("Resposta de suporte inválida");
    }
  }
  // state tells how far delivery has come, status how far support has come with the ticket. The
  // responses replace the stored array instead of being appended, so applying the same receipt
  // twice does not double them.
  ticket["state"] = "confirmed";
  ticket["protocol"] = member(receipt, "protocol");
  ticket["status"] = status;
  ticket["responses"] = responses;
  write_document(db, session.store_id, "support", operation, ticket);
  // There is no condition on the current state, so a ticket already confirmed can take a later
  // receipt with a new status or more responses.
  db.prepare(
        "UPDATE patch30_outbox SET state='confirmed',server_receipt=?4 WHERE operation=?1 AND establishment_id=?2 AND "
        "operator_id=?3 AND scope='support'")
      .bind_all(operation, session.store_id, session.operator_id, json_read::compact_text(receipt))
      .run();
  // Refers to the last statement that changed rows, so no other write may come between it and the
  // update above.
  if (db.changes() != 1) throw Failure("Fila de suporte divergente");
  transaction.commit();
}

std::vector<json> pending_support_messages(sqlite::Connection& db, const local_session::LocalSession& session) {
  std::vector<std::pair<std::string, std::string>> rows;
  // Unlike tickets, messages are listed in 'pending' alone.
  auto statement = db.prepare(
      "SELECT operation,intent FROM patch30_outbox WHERE establishment_id=?1 AND operator_id=?2 AND "
      "scope='support_message' AND state='pending' ORDER BY captured_at,operation LIMIT 100");
  statement.bind_all(session.store_id, session.operator_id);
  while (statement.step()) rows.emplace_back(statement.column_text(0), statement.column_text(1));
  const std::string terminal = catalog::read_installation_id(db);
  std::vector<json> messages;
  for (const auto& [operation, intent_text] : rows) {
    json message = parse_or(intent_text, "Mensagem inválida");
    // A stored intent is always an object; anything else cannot be completed into a message.
    if (message.is_null()) message = json::object();
    if (!message.is_object()) throw Failure("Mensagem inválida");
    // The queued intent holds just what the operator wrote. These four members complete it, and
    // apply_support_message_ack later expects them back in the answer.
    message["operation"] = operation;
    message["store"] = session.store_id;
    message["operator"] = session.operator_id;
    message["terminal"] = terminal;
    messages.push_back(std::move(message));
  }
  return messages;
}

void apply_support_message_ack(sqlite::Connection& db, const local_session::LocalSession& session, const json& sent,
                               const json& answer) {
  // Compares the answer with the sent message before any database work. The stored document is
  // compared separately below, so the three must agree.
  for (std::string_view key : echoed_message_members) {
    if (!same_member(answer, sent, key)) throw Failure("Recibo de mensagem divergente");
  }
  if (!text_is(member(answer, "state"), "confirmed")) throw Failure("Mensagem não confirmada");
  const json& operation_value = member(sent, "operation");
  const std::string operation = operation_value.is_string() ? operation_value.get<std::string>() : std::string();

  sqlite::Transaction transaction(db);
  json message =
      parse_or(sqlite::read_single_row(db, query_scope_document, session.store_id, "support_message", operation),
               "Mensagem inválida");
  // The store is not compared because the document was read under the session's store. For the
  // rest, the stored message must be the one that was sent, not merely one with the same id.
  bool same_identity = text_is(member(message, "operator"), session.operator_id);
  for (std::string_view key : {"terminal", "text", "action", "ticket", "attachments"}) {
    same_identity = same_identity && same_member(message, sent, key);
  }
  if (!same_identity) throw Failure("Identidade divergente");
  // Only the state changes in the document; the full answer is kept in the queue row as
  // server_receipt.
  message["state"] = "confirmed";
  write_document(db, session.store_id, "support_message", operation, message);
  db.prepare(
        "UPDATE patch30_outbox SET state='confirmed',server_receipt=?4 WHERE establishment_id=?1 AND operation=?2 AND "
        "operator_id=?3 AND scope='support_message'")
      .bind_all(session.store_id, operation, session.operator_id, json_read::compact_text(answer))
      .run();
  if (db.changes() != 1) throw Failure("Fila divergente");
  transaction.commit();
}

}  // namespace vexul::patch30
