/*
 * Checks support tickets and messages and gives them the members they are stored with.
 * checked_ticket returns the finished document and leaves the writing to save_scope_document,
 * while save_support_message does its own lookups and writes both document and queue row. Both use
 * the same image check, which in turn relies on is_standard_base64. A message needs a stored
 * ticket of the same operator and terminal, so the ticket has to be saved first.
 */
#include "profile/support_documents.h"

#include "profile/profile_common.h"
#include "profile/scope_save.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_read.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <algorithm>
#include <string>

namespace vexul::patch30 {

using nlohmann::json;
using profile_common::member;

namespace {

constexpr std::size_t max_images = 3;
// Counts Base64 characters: 4,000,000 of them decode to 3,000,000 bytes, as four characters carry
// three bytes.
constexpr std::size_t max_image_payload = 4'000'000;
// Three images at their limit take 12,000,000 characters, which leaves 1,000,000 bytes for the
// text, the names and the JSON around them.
constexpr std::size_t max_message_bytes = 13'000'000;

// Written without the comma, because the data URL is split there and the part before it must match
// exactly.
constexpr std::string_view image_prefixes[] = {"data:image/png;base64", "data:image/jpeg;base64",
                                               "data:image/webp;base64"};
constexpr std::string_view ticket_kinds[] = {"other", "billing", "question", "technical", "suggestion"};
constexpr std::string_view ticket_priorities[] = {"normal", "urgent", "high", "low"};
constexpr std::string_view message_keys[] = {"ticket", "text", "action", "attachments"};

inline constexpr sqlite::RowQuery<2, sqlite::Text> query_ticket_document{
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='support' AND document_key=?2"};
inline constexpr sqlite::RowQuery<1, sqlite::Text, sqlite::Text, sqlite::Text, sqlite::Text> query_queued_message{
    "SELECT establishment_id,operator_id,scope,intent FROM patch30_outbox WHERE operation=?1"};

template <std::size_t N>
bool one_of(const json& value, const std::string_view (&values)[N]) {
  return value.is_string() &&
         std::find(std::begin(values), std::end(values), value.get_ref<const std::string&>()) != std::end(values);
}

// Gives -1 for anything outside the alphabet, '=' included, so padding in the middle of the text
// is refused.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool text_equals(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

bool is_standard_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  // The length is at least 4 here, so reading the second to last character stays in range.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data = text.size() - padding;
  for (std::size_t i = 0; i < data; ++i) {
    if (base64_value(text[i]) < 0) return false;
  }
  // The bits past the last whole byte must be zero: 4 of the last character with two padding
  // characters, 2 with one.
  if (padding == 2) return (base64_value(text[data - 1]) & 0x0F) == 0;
  if (padding == 1) return (base64_value(text[data - 1]) & 0x03) == 0;
  return true;
}

void check_image_attachments(const json& attachments) {
  // An absent list reads as null and is refused, so a ticket must carry the array even when it is
  // empty. Messages call this only when they have the member.
  if (!attachments.is_array() || attachments.size() > max_images) throw Failure("Anexos inválidos");
  for (const json& image : attachments) {
    check_text_field(image, "name", 180, true);
    const json& data = member(image, "data");
    if (!data.is_string()) throw Failure("Imagem inválida");
    const std::string_view url = data.get_ref<const std::string&>();
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) throw Failure("Imagem inválida");
    const std::string_view prefix = url.substr(0, comma), payload = url.substr(comma + 1);
    if (std::find(std::begin(image_prefixes), std::end(image_prefixes), prefix) == std::end(image_prefixes) ||
        payload.empty()) {
      throw Failure("Imagem inválida");
    }
    // Tested before the Base64 scan, so an oversized image gets its own text and is not read
    // through.
    if (payload.size() > max_image_payload) throw Failure("Imagem acima de 3 MB");
    if (!is_standard_base64(payload)) throw Failure("Imagem inválida");
  }
}

json checked_ticket(const local_session::LocalSession& session, std::string_view terminal, std::string_view operation,
                    std::int64_t expected, const json& ticket, std::int64_t now) {
  // A ticket is written once, as revision 1; later changes come from receipts.
  if (expected != 0) throw Failure("Chamado não pode ser reescrito");
  check_text_field(ticket, "subject", 180, true);
  check_text_field(ticket, "description", 6000, true);
  check_text_field(ticket, "page", 180, true);
  if (!one_of(member(ticket, "kind"), ticket_kinds) || !one_of(member(ticket, "priority"), ticket_priorities)) {
    throw Failure("Tipo ou prioridade inválida");
  }
  check_image_attachments(member(ticket, "attachments"));
  // Set after the copy, so values the caller sent under these names are overwritten by those of
  // the session and this computer. The "LOCAL-" protocol and "local_pending" status stand until a
  // receipt replaces them.
  json stored = ticket;
  stored["store"] = session.store_id;
  stored["operator"] = session.operator_id;
  stored["terminal"] = terminal;
  stored["protocol"] = "LOCAL-" + std::string(operation);
  stored["state"] = "pending";
  stored["status"] = "local_pending";
  stored["responses"] = json::array();
  stored["captured_at"] = now;
  return stored;
}

json save_support_message(sqlite::Connection& db, const local_session::LocalSession& session,
                          std::string_view operation, std::int64_t expected, const json& message, std::int64_t now) {
  const auto refuse = [] { throw Failure("Mensagem inválida"); };
  if (expected != 0 || !message.is_object()) refuse();
  for (const auto& [key, value] : message.items()) {
    if (std::find(std::begin(message_keys), std::end(message_keys), key) == std::end(message_keys)) refuse();
  }
  const json& action = member(message, "action");
  if (!text_equals(action, "message") && !text_equals(action, "reopen")) refuse();
  // This exact text is measured, queued as the intent and compared on a repeat, so all three see
  // the same bytes.
  const std::string canonical = json_read::compact_text(message);
  if (canonical.size() > max_message_bytes) refuse();

  // Tests presence, not content: "attachments" set to null is refused by the image check, and a
  // reopen is refused even with an empty array.
  const bool has_attachments = message.contains("attachments");
  if (has_attachments && !text_equals(action, "message")) throw Failure("Anexos exigem um chamado aberto");
  if (has_attachments) check_image_attachments(member(message, "attachments"));
  const json& attachments = member(message, "attachments");
  const bool has_images = attachments.is_array() && !attachments.empty();
  // With at least one image the text may be blank, but it must still be there as a string.
  check_text_field(message, "text", 5000, !has_images);
  const json& ticket = member(message, "ticket");
  if (!ticket.is_string() || !uuid::is_uuid(ticket.get_ref<const std::string&>())) throw Failure("Chamado inválido");
  const std::string& ticket_key = ticket.get_ref<const std::string&>();
  const std::string terminal = catalog::read_installation_id(db);

  std::optional<std::string> ticket_text;
  try {
    // A database error here is reported with the same text as a ticket that does not exist.
    ticket_text = sqlite::read_optional_row(db, query_ticket_document, session.store_id, ticket_key);
  } catch (const sqlite::Error&) {
    throw Failure("Chamado não disponível");
  }
  if (!ticket_text) throw Failure("Chamado não disponível");
  json stored_ticket;
  try {
    stored_ticket = json::parse(*ticket_text);
  } catch (const json::exception&) {
    throw Failure("Chamado inválido");
  }
  if (!text_equals(member(stored_ticket, "operator"), session.operator_id) ||
      !text_equals(member(stored_ticket, "terminal"), terminal)) {
    throw Failure("Chamado pertence a outra identidade");
  }

  // A repeat is recognized before the resolved test below, so resending a message already queued
  // is still answered "recorded" after its ticket was resolved. The same id with another store,
  // operator, scope or text is refused.
  if (const auto queued = sqlite::read_optional_row(db, query_queued_message, operation)) {
    const auto& [store, operator_id, scope, intent] = *queued;
    if (store == session.store_id && operator_id == session.operator_id && scope == "support_message" &&
        intent == canonical) {
      return {{"operation", operation}, {"state", "recorded"}};
    }
    throw Failure("UUID reutilizado com outra mensagem");
  }
  if (operation_used_by_another_queue(db, operation)) throw Failure("Identificador já usado por outra operação");
  // Concerns images alone: a plain message or a reopen on a resolved ticket goes on. The status is
  // the local copy, as last set by a ticket receipt.
  if (has_images && text_equals(member(stored_ticket, "status"), "resolved")) {
    throw Failure("Anexos exigem um chamado aberto");
  }

  // The stored document gets identity, time and state, while the queue keeps the bare message.
  // Adding them to the intent would make the comparison with a repeat fail.
  json stored = message;
  stored["operator"] = session.operator_id;
  stored["terminal"] = terminal;
  stored["operation"] = operation;
  stored["captured_at"] = now;
  stored["state"] = "pending";
  // A plain insert at revision 1, with no update on conflict as other scopes have: a message is
  // never rewritten by a second save.
  db.prepare("INSERT INTO patch30_documents VALUES(?1,'support_message',?2,1,?3)")
      .bind_all(session.store_id, operation, json_read::compact_text(stored))
      .run();
  // The operation id serves as document_key too, which is how the acknowledgement finds the
  // document again.
  db.prepare(
        "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,scope,document_key,intent,"
        "captured_at) VALUES(?1,?2,?3,?4,'support_message',?1,?5,?6)")
      .bind_all(operation, session.store_id, session.operator_id, terminal, canonical, now)
      .run();
  return {{"operation", operation}, {"state", "pending"}};
}

}  // namespace vexul::patch30
