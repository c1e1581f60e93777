/*
 * Turns stored rows into the JSON entries handed onward. Each mapper that takes stored text parses
 * it through one helper, which replaces the parser's error with the mapper's own message. Some
 * mappers then set row columns on the parsed object itself, which therefore must be an object;
 * others build a new object and read absent members as null.
 */
#include "documents/row_mappers.h"

#include "support/failure.h"
#include "support/json_messages.h"
#include "support/json_text.h"

namespace vexul::row_mappers {

namespace {

// Only ReadError is translated; any other exception passes through unchanged.
Json parse_or_fail(std::string_view text, const char* message) {
  try {
    return json_text::parse(text);
  } catch (const json_messages::ReadError&) {
    throw Failure(message);
  }
}

// Mappers that set members need an object; a stored null becomes an empty one, and any other
// kind of stored value is refused like an unreadable text.
Json& as_object(Json& value, const char* message) {
  // Changes the caller's value in place; the returned reference is to that same value, so members
  // set through it appear in what the mapper returns.
  if (value.is_null()) value = Json::object();
  if (!value.is_object()) throw Failure(message);
  return value;
}

// Gives a copy, and null both for a missing key and for a document that is no object.
Json member_or_null(const Json& document, const char* key) {
  if (!document.is_object()) return nullptr;
  const auto it = document.find(key);
  return it == document.end() ? Json(nullptr) : *it;
}

// Only the JSON boolean true counts; 1 or "true" read as false.
bool member_is_true(const Json& document, const char* key) {
  const Json v = member_or_null(document, key);
  return v.is_boolean() && v.get<bool>();
}

}  // namespace

Json parse_finance_queue_event(std::string_view event_text) {
  return parse_or_fail(event_text, "Fila financeira inválida");
}

// Entries whose key is not text or lacks the prefix are skipped, as are deleted ones. The prefix
// is stripped as often as it repeats, so "category:category:7" gives the id "7".
std::vector<Json> category_options_from_directory(std::span<const Json> entries) {
  constexpr std::string_view prefix = "category:";
  std::vector<Json> out;
  for (const auto& entry : entries) {
    const Json key = member_or_null(entry, "key");
    if (!key.is_string()) continue;
    // This view points into the local `key`, so the id is copied to a string before the iteration
    // ends.
    std::string_view id = key.get_ref<const std::string&>();
    if (id.size() < prefix.size() || id.substr(0, prefix.size()) != prefix) continue;
    const Json document = member_or_null(entry, "document");
    if (member_is_true(document, "deleted")) continue;
    while (id.substr(0, prefix.size()) == prefix) id.remove_prefix(prefix.size());
    out.push_back({{"id", std::string(id)}, {"name", member_or_null(document, "name")}});
  }
  return out;
}

Json operational_push_event_from_row(std::string_view operation, std::string_view terminal,
                                     std::string_view document_text) {
  constexpr const char* message = "Evento inválido";
  Json event = parse_or_fail(document_text, message);
  auto& object = as_object(event, message);
  // Row columns win over members of the same name in the stored text.
  object["operation"] = std::string(operation);
  object["terminal"] = std::string(terminal);
  return event;
}

// A stored value that parses but is no object is not refused here: it gives null `name` and
// `tax_id`, and `deleted` false.
Json supplier_entry_from_preference_row(std::string_view id, std::string_view document_text) {
  const Json document = parse_or_fail(document_text, "Fornecedor inválido");
  return {{"id", std::string(id)},
          {"name", member_or_null(document, "name")},
          {"tax_id", member_or_null(document, "tax_id")},
          {"deleted", member_is_true(document, "deleted")}};
}

Json support_message_event_from_row(std::string_view operation, std::string_view intent_text, std::string_view store_id,
                                    std::string_view operator_id, std::string_view terminal_id) {
  constexpr const char* message = "Mensagem inválida";
  Json event = parse_or_fail(intent_text, message);
  // A stored null passes as an empty object, so the event then holds just the four row values.
  auto& object = as_object(event, message);
  object["operation"] = std::string(operation);
  object["store"] = std::string(store_id);
  object["operator"] = std::string(operator_id);
  object["terminal"] = std::string(terminal_id);
  return event;
}

Json advance_history_entry_from_row(std::string_view document_text, std::string_view sync_state,
                                    const std::optional<std::string>& last_error,
                                    const std::function<bool(std::string_view operation)>& resolution_pending) {
  constexpr const char* message = "Histórico financeiro inválido";
  Json entry = parse_or_fail(document_text, message);
  auto& object = as_object(entry, message);
  const Json operation = member_or_null(object, "operation");
  // A missing or non-text operation reaches the callback as the empty text. The callback gets a
  // view of this local string, valid only during the call.
  const std::string operation_text = operation.is_string() ? operation.get<std::string>() : std::string();
  object["resolution_pending"] = resolution_pending(operation_text);
  object["sync_state"] = std::string(sync_state);
  // The member is written even without an error, as null.
  object["sync_error"] = last_error ? Json(*last_error) : Json(nullptr);
  return entry;
}

// The stored value is nested whole under `document`, so any JSON kind is accepted and its members
// cannot clash with the row's.
Json operational_record_entry_from_row(std::string_view kind, std::string_view id, std::int64_t revision,
                                       std::string_view document_text, const std::optional<std::string>& last_error,
                                       const std::optional<std::string>& state) {
  Json document = parse_or_fail(document_text, "Cadastro inválido");
  return {{"kind", std::string(kind)},
          {"id", std::string(id)},
          {"revision", revision},
          {"sync_error", last_error ? Json(*last_error) : Json(nullptr)},
          {"sync_status", state ? *state : std::string("synced")},
          {"document", std::move(document)}};
}

}  // namespace vexul::row_mappers
