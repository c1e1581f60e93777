/*
 * Settles customer and comment changes refused with "revision_conflict", working on rows of
 * ux_outbox, ux_preferences and patch30_documents. A pulled cloud record is first kept as the
 * remote base, and the preview cannot be given until that base is newer than the revision the
 * refused change was built on. The resolution runs the preview again inside its savepoint,
 * compares it with what the request says was seen, then writes the new preference, its queue row
 * and a resolution record. That record holds hashes of both queued documents, and each later look
 * at the refused change checks them again, so the record stops counting once either queue row
 * differs from it.
 */
#include "customers/ux_recovery.h"

#include "customers/customer_data.h"
#include "customers/preference_json.h"
#include "customers/ux_preferences.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_read.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vexul::ux_recovery {

namespace {

using nlohmann::json;
using preference_json::member;

// patch30_documents is split by scope: a remote base is found by the preference key, a resolution
// by the operation id of the refused change.
inline constexpr sqlite::RowQuery<2, sqlite::Text> remote_base_document_row{
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='ux_remote_base' AND document_key=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> conflict_resolution_document_row{
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='ux_conflict_resolution' AND "
    "document_key=?2"};
// coalesce turns a NULL last_error into empty text, which then just fails the comparison with
// "revision_conflict".
inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text, sqlite::Text, sqlite::Text> outbox_review_state_row{
    "SELECT pref_key,document,state,coalesce(last_error,'') FROM ux_outbox WHERE establishment_id=?1 AND "
    "operation=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text, sqlite::Integer, sqlite::Text> outbox_replacement_row{
    "SELECT pref_key,document,expected_revision,operator FROM ux_outbox WHERE establishment_id=?1 AND operation=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Integer, sqlite::Text> preference_revision_document_row{
    "SELECT revision,document FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> outbox_document_row{
    "SELECT document FROM ux_outbox WHERE establishment_id=?1 AND operation=?2"};

inline constexpr std::string_view recovery_record_invalid = "Registro de recuperação inválido";

// The member, or null when absent (the requests and records compare missing members as null).
json member_or_null(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found ? *found : json(nullptr);
}

// An absent member, or one that is not text, counts as a mismatch, so an incomplete resolution
// record reads as no match instead of throwing.
bool text_equals(const json& value, std::string_view key, std::string_view expected) {
  const json* found = member(value, key);
  return found && found->is_string() && found->get_ref<const std::string&>() == expected;
}

// Parsing runs with exceptions off: malformed text comes back as a discarded value and is turned
// into a Failure. Valid JSON of any type passes, so the callers check the members they need.
json parse_record(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) throw Failure(std::string(recovery_record_invalid));
  return value;
}

// Looks at the prefix alone; is_reviewable_key is what also requires the UUID after it.
bool is_customer_key(std::string_view key) { return key.starts_with("customer:"); }

// One queue row of the key that is not synced, with the columns the preview judges it by;
// last_error is empty when the column is NULL.
struct UnsyncedEdit {
  std::string operation;
  std::string state;
  std::string last_error;
  std::int64_t expected_revision = 0;
};

}  // namespace

bool is_reviewable_key(std::string_view key) {
  // "customer:" is nine characters long, so the id starts at index 9. A customer key with a
  // malformed id is not refused here but goes on to the note parser, whose Failure is the answer
  // no; exceptions of other types pass through.
  if (key.size() >= 9 && is_customer_key(key) && uuid::is_uuid(key.substr(9))) return true;
  try {
    customer_data::parse_note_key(key);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

void record_ux_remote_base(sqlite::Connection& db, std::string_view store, std::string_view key, std::int64_t revision,
                           const json& document) {
  if (!is_reviewable_key(key)) return;
  if (revision < 0 || !document.is_object()) throw Failure("Snapshot de cadastro inválido");
  if (const auto stored = sqlite::read_optional_row(db, remote_base_document_row, store, key)) {
    const json base = parse_record(*stored);
    const auto stored_revision = preference_json::signed_integer(member(base, "revision"));
    if (!stored_revision) throw Failure("Revisão remota inválida");
    // With revision 7 stored, 6 ends here, 7 with an equal document rewrites the same row, 7 with
    // another document throws below, and 8 replaces the base.
    if (revision < *stored_revision) return;
    if (revision == *stored_revision && !json_equal::same_json(member_or_null(base, "document"), document)) {
      throw Failure("Cadastro remoto mudou sem revisão");
    }
  }
  // The revision is written twice, in its column and inside the JSON text. The readers here take
  // it from the text, so both must be set together.
  db.prepare(
        "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
        "VALUES(?1,'ux_remote_base',?2,?3,?4) ON CONFLICT(establishment_id,scope,document_key) DO UPDATE SET "
        "revision=excluded.revision,document=excluded.document")
      .bind_all(store, key, revision, json_read::compact_text({{"document", document}, {"revision", revision}}))
      .run();
}

// Answers false at the first thing that no longer matches; only a record that is not JSON throws.
bool load_ux_conflict_resolution(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  const auto stored = sqlite::read_optional_row(db, conflict_resolution_document_row, store, operation);
  if (!stored) return false;
  const json record = parse_record(*stored);
  if (!text_equals(record, "store", store) || !text_equals(record, "source_operation", operation)) return false;

  const auto source = sqlite::read_optional_row(db, outbox_review_state_row, store, operation);
  if (!source) return false;
  const auto& [key, document, state, last_error] = *source;
  // The source must still be refused for a revision conflict. Once its queue row has another state
  // or error, the record no longer applies to it.
  if (!is_reviewable_key(key) || (state != "error" && state != "conflict") || last_error != "revision_conflict") {
    return false;
  }
  // The hash covers the queued text byte for byte, so even writing the same JSON in another layout
  // would make the resolution stop counting.
  if (!text_equals(record, "source_sha256", text::sha256_hex_text(document)) || !text_equals(record, "key", key)) {
    return false;
  }

  const json* replacement_operation = member(record, "replacement_operation");
  if (!replacement_operation || !replacement_operation->is_string()) return false;
  const auto replacement = sqlite::read_optional_row(db, outbox_replacement_row, store,
                                                     replacement_operation->get_ref<const std::string&>());
  if (!replacement) return false;
  const auto& [replacement_key, replacement_document, expected_revision, replacement_operator] = *replacement;
  const auto remote_revision = preference_json::signed_integer(member(record, "remote_revision"));
  // The replacement must keep the key, the text, the operator and the base revision that were
  // recorded. Its own state is not looked at: a replacement that is refused in turn still settles
  // the source, and then shows up as an open change itself.
  return replacement_key == key &&
         text_equals(record, "replacement_sha256", text::sha256_hex_text(replacement_document)) && remote_revision &&
         *remote_revision == expected_revision && text_equals(record, "actor", replacement_operator);
}

json preview_ux_conflict(sqlite::Connection& db, std::string_view store, std::string_view key) {
  if (!is_reviewable_key(key)) throw Failure("Somente cadastros de clientes e comentários podem ser revisados aqui");

  // The rows are gathered first and the statement ends with its block, before the loop below runs
  // further queries on the same connection.
  std::vector<UnsyncedEdit> edits;
  {
    auto rows = db.prepare(
        "SELECT operation,state,coalesce(last_error,''),expected_revision,document FROM ux_outbox WHERE "
        "establishment_id=?1 AND pref_key=?2 AND state<>'synced' ORDER BY sequence");
    rows.bind_all(store, key);
    static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text, sqlite::ColumnKind::text,
                                           sqlite::ColumnKind::integer, sqlite::ColumnKind::text};
    while (rows.step()) {
      auto values = sqlite::read_current_row(rows, columns);
      edits.push_back({std::get<std::string>(std::move(values[0])), std::get<std::string>(std::move(values[1])),
                       std::get<std::string>(std::move(values[2])), std::get<std::int64_t>(values[3])});
    }
  }
  std::vector<UnsyncedEdit> open;
  for (auto& edit : edits) {
    if (!load_ux_conflict_resolution(db, store, edit.operation)) open.push_back(std::move(edit));
  }
  // Exactly one unsettled change may remain. A refused change followed by a newer unsynced one
  // gives two and is turned away; a key with none gets the same message.
  if (open.size() != 1) {
    throw Failure("Há operações anteriores pendentes. Aguarde a sincronização antes de revisar este cadastro");
  }
  const UnsyncedEdit& edit = open.front();
  // After a resolution the one open change is the replacement; while it merely waits to be sent it
  // stops here, since it has no revision conflict. The general message ends in the last error, or
  // in the state when there is no error.
  if ((edit.state != "error" && edit.state != "conflict") || edit.last_error != "revision_conflict") {
    if (edit.last_error == "invalid_key") {
      throw Failure(
          "A operação anterior foi recusada pela Central. Aguarde a sincronização desta atualização. Se persistir, "
          "será necessária uma versão compatível da Central. O texto local foi preservado.");
    }
    throw Failure("Esta pendência precisa ser conferida antes de tentar novamente: " +
                  (edit.last_error.empty() ? edit.state : edit.last_error));
  }

  const auto stored_base = sqlite::read_optional_row(db, remote_base_document_row, store, key);
  if (!stored_base) {
    throw Failure(
        "Conecte e aguarde a sincronização para consultar a revisão atual da Central. Os dados locais foram "
        "preservados.");
  }
  const json base = parse_record(*stored_base);
  const auto remote_revision = preference_json::signed_integer(member(base, "revision"));
  // The base must be newer than what the change was built on. For a change based on revision 4, a
  // base at 4 is refused and a base at 5 goes on.
  if (!remote_revision || *remote_revision <= edit.expected_revision) {
    throw Failure(
        "A revisão atual da Central ainda não foi recebida. Aguarde a sincronização e tente revisar novamente");
  }

  // The local side shown is the preference as stored now, not the document held in the queue row.
  const auto [local_revision, local_text] = sqlite::read_single_row(db, preference_revision_document_row, store, key);
  return {{"kind", is_customer_key(key) ? "customer" : "note"},
          {"local_document", parse_record(local_text)},
          {"local_revision", local_revision},
          {"remote_document", member_or_null(base, "document")},
          {"remote_revision", member_or_null(base, "revision")},
          {"source_operation", edit.operation}};
}

void resolve_ux_conflict(sqlite::Connection& db, std::string_view store, std::string_view actor, bool admin,
                         std::string_view key, const json& request) {
  const json* confirmed = member(request, "confirmed");
  // Only the JSON boolean true confirms; 1 or the text "true" does not.
  if (!confirmed || *confirmed != true) throw Failure("Confirme a revisão antes de salvar");
  const json* operation_value = member(request, "operation");
  if (!operation_value || !operation_value->is_string() ||
      !uuid::is_uuid(operation_value->get_ref<const std::string&>())) {
    throw Failure("Operação de revisão inválida");
  }
  const std::string& operation = operation_value->get_ref<const std::string&>();
  const json* source_value = member(request, "source_operation");
  if (!source_value || !source_value->is_string()) throw Failure("Pendência original ausente");
  const std::string& source = source_value->get_ref<const std::string&>();

  // Inside the caller's transaction when there is one, else a transaction of its own.
  sqlite::Savepoint savepoint(db, "ux_resolve_conflict");

  // Looked up before the preview, which leaves settled changes out and would therefore refuse a
  // harmless repeat. A repeat must match in operation, actor and the whole request, and the record
  // must still hold; any other request for the same source is refused.
  if (const auto stored = sqlite::read_optional_row(db, conflict_resolution_document_row, store, source)) {
    const json record = parse_record(*stored);
    if (text_equals(record, "replacement_operation", operation) && text_equals(record, "actor", actor) &&
        json_equal::same_json(member_or_null(record, "request"), request) &&
        load_ux_conflict_resolution(db, store, source)) {
      savepoint.release();
      return;
    }
    throw Failure("A revisão já foi confirmada com outros dados. Recarregue o cadastro");
  }

  // Built again inside the savepoint, because a pull or a local save may have come between the
  // operator's look and the confirmation. A change of either revision, or a member missing from
  // the request, fails the comparison below.
  const json preview = preview_ux_conflict(db, store, key);
  for (const char* name : {"source_operation", "local_revision", "remote_revision"}) {
    if (!json_equal::same_json(preview[name], member_or_null(request, name))) {
      throw Failure("O cadastro mudou durante a conferência. Abra a revisão novamente");
    }
  }

  const bool customer = is_customer_key(key);
  json replacement;
  if (!customer) {
    if (!text_equals(request, "action", "note")) throw Failure("Ação de revisão inválida");
    const json* text = member(request, "text");
    if (!text || !text->is_string()) throw Failure("Comentário ausente");
    // The comment is rebuilt from the request's text alone; nothing else of the local or remote
    // document is carried over.
    replacement = {{"text", *text}};
  } else {
    if (!text_equals(request, "action", "reactivate")) throw Failure("Ação de revisão inválida");
    // A customer starts from the cloud's document, not the local one. The local edits survive only
    // as preserved_local_document in the resolution record.
    replacement = preview["remote_document"];
    // Erasing by key throws on a value that is not an object, hence the test. A null document
    // passes it by and becomes an object with the first assignment below.
    if (replacement.is_object()) {
      for (const char* dropped : {"deleted_at", "id", "revision"}) replacement.erase(dropped);
    }
    replacement["active"] = true;
    replacement["deleted"] = false;
    // Only a document with a text person_type goes through the customer rules, and what they
    // return takes its place.
    if (const json* person_type = member(replacement, "person_type"); person_type && person_type->is_string()) {
      replacement = customer_data::validate_customer_document(std::move(replacement));
    }
  }
  // This and the ownership or duplicate check run on the finished replacement, before the first
  // write.
  ux_preferences::validate_preference_document(key, actor, admin, replacement);
  const std::string customer_id = customer ? std::string(key.substr(9)) : std::string();
  if (customer) {
    customer_data::check_customer_duplicates(db, store, customer_id, replacement);
  } else {
    customer_data::check_note_ownership(db, store, key);
  }
  const auto remote_revision = preference_json::signed_integer(&preview["remote_revision"]);
  // The largest 64-bit value is refused because adding 1 to it would overflow, which is undefined
  // for a signed integer.
  if (!remote_revision || *remote_revision == std::numeric_limits<std::int64_t>::max()) {
    throw Failure("Revisão remota inválida");
  }
  const std::int64_t next = *remote_revision + 1;

  const std::string source_text = sqlite::read_single_row(db, outbox_document_row, store, source);
  const std::string replacement_text = json_read::compact_text(replacement);
  // With the cloud at revision 7, the preference is stored at 8 while the queue row below expects
  // 7. load_ux_conflict_resolution later compares that 7 with the record's remote_revision.
  db.prepare(
        "INSERT INTO ux_preferences VALUES(?1,?2,?3,?4) ON CONFLICT(establishment_id,pref_key) DO UPDATE SET "
        "revision=excluded.revision,document=excluded.document")
      .bind_all(store, key, next, replacement_text)
      .run();
  if (customer) customer_data::upsert_ux_customer(db, store, customer_id, next, replacement);
  outbox::insert(db, outbox::ux_outbox, store, operation,
                 {{"operator", std::string(actor)},
                  {"pref_key", std::string(key)},
                  {"expected_revision", *remote_revision},
                  {"document", replacement_text}});
  // replacement_sha256 must be taken from the very string that was queued, and source_sha256 from
  // the queue row as read, since the later check hashes the stored texts.
  const json record = {{"actor", actor},
                       {"key", key},
                       {"preserved_local_document", preview["local_document"]},
                       {"remote_document", preview["remote_document"]},
                       {"remote_revision", *remote_revision},
                       {"replacement_operation", operation},
                       {"replacement_sha256", text::sha256_hex_text(replacement_text)},
                       {"request", request},
                       {"source_operation", source},
                       {"source_sha256", text::sha256_hex_text(source_text)},
                       {"store", store}};
  // There is no conflict clause, so a second resolution for the same source fails on the table's
  // unique key instead of overwriting the first.
  db.prepare(
        "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
        "VALUES(?1,'ux_conflict_resolution',?2,1,?3)")
      .bind_all(store, source, json_read::compact_text(record))
      .run();
  savepoint.release();
}

}  // namespace vexul::ux_recovery
