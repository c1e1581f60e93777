/*
 * Keeps the local copy of the operational records in step with a queue of changes bound for the
 * cloud. A save writes the record and its queue row together; pending_operational_operations then
 * offers queued events for sending, and apply_operational_ack notes each answer on its row. Copies
 * arriving from the cloud go through apply_remote_operational_records. The queue state steers both
 * directions: a conflict or error stops further local saves of that record, while any unsynced row
 * holds back the cloud's copy, except for user records, which can still lose rights.
 */
#include "access/operational_store.h"

#include "access/operational.h"
#include "documents/row_mappers.h"
#include "storage/catalog_tables.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <algorithm>
#include <limits>

namespace vexul::operational_store {

using nlohmann::json;

constexpr outbox::Refusals reuse_refusals{"UUID reutilizado com dados diferentes",
                                          "UUID reutilizado com dados diferentes"};

// Narrower than the next query: a change that is merely pending does not block another local save
// of the same record.
inline constexpr sqlite::RowQuery<3, sqlite::Flag> query_record_blocked{
    "SELECT EXISTS(SELECT 1 FROM operational_outbox WHERE establishment_id=?1 AND kind=?2 AND entity=?3 AND "
    "state IN('conflict','error'))"};
// Counts every state short of synced, including conflict and error.
inline constexpr sqlite::RowQuery<3, sqlite::Flag> query_record_unsynced{
    "SELECT EXISTS(SELECT 1 FROM operational_outbox WHERE establishment_id=?1 AND kind=?2 AND entity=?3 AND "
    "state<>'synced')"};
inline constexpr sqlite::RowQuery<3, sqlite::TextOrNull> query_latest_error{row_mappers::operational_last_error_sql};
inline constexpr sqlite::RowQuery<3, sqlite::Text> query_latest_state{row_mappers::operational_state_sql};

// Overwrites without comparing revisions, because save_operational_record has done that
// beforehand. With no column list, the bound values must follow the table's column order:
// establishment, kind, id, revision, document.
constexpr std::string_view record_upsert_sql =
    "INSERT INTO operational_records VALUES(?1,?2,?3,?4,?5) ON CONFLICT(establishment_id,kind,id) DO UPDATE SET "
    "revision=excluded.revision,document=excluded.document";
// The cloud's copy wins at an equal or higher revision; a user record whatever the revisions.
constexpr std::string_view remote_upsert_sql =
    "INSERT INTO operational_records VALUES(?1,?2,?3,?4,?5) ON CONFLICT(establishment_id,kind,id) DO UPDATE SET "
    "revision=excluded.revision,document=excluded.document WHERE excluded.revision>=operational_records.revision OR "
    "?6='user'";
// A plain update, for a row that has just been read.
constexpr std::string_view narrowed_user_sql =
    "UPDATE operational_records SET revision=?4,document=?5 WHERE establishment_id=?1 AND kind=?2 AND id=?3";
// Holds one row per establishment and operator; a later check replaces the time.
constexpr std::string_view policy_stamp_sql =
    "INSERT INTO operational_policy_state VALUES(?1,?2,?3) ON CONFLICT(establishment_id,operator_id) DO UPDATE SET "
    "checked_at=excluded.checked_at";
constexpr std::string_view list_records_sql =
    "SELECT kind,id,revision,document FROM operational_records WHERE establishment_id=?1 ORDER BY kind,id";
// Events of one record leave strictly in sequence: if event 5 is in conflict, event 6 of the same
// record waits, while other records carry on. An attempted event that is still pending holds back
// its successors too, since the inner query ignores the attempted list. One call returns at most
// 100 events.
constexpr std::string_view pending_events_sql =
    "SELECT operation,terminal,document FROM operational_outbox o WHERE establishment_id=?1 AND state='pending' AND "
    "operation NOT IN (SELECT value FROM json_each(?2)) AND NOT EXISTS(SELECT 1 FROM operational_outbox prior WHERE "
    "prior.establishment_id=o.establishment_id AND prior.kind=o.kind AND prior.entity=o.entity AND "
    "prior.sequence<o.sequence AND prior.state<>'synced') ORDER BY sequence LIMIT 100";

// Returns a copy, so the result stays valid after `value` is gone.
json member_or_null(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? json(nullptr) : *it;
}

bool member_is_true(const json& value, std::string_view name) {
  const json m = member_or_null(value, name);
  return m.is_boolean() && m.get<bool>();
}

std::optional<std::int64_t> integer_of(const json& value) {
  // Unsigned values are handled first because is_number_integer() accepts them as well; one above
  // the signed maximum is refused instead of wrapping to a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// operator < manager < admin; a missing role or any other value counts as operator.
int role_rank(const json& role) {
  if (!role.is_string()) return 0;
  const auto& text = role.get_ref<const std::string&>();
  return text == "admin" ? 2 : text == "manager" ? 1 : 0;
}

// The stored user record with nothing widened by the cloud's copy: each permission, `active` and
// the role only as far as both copies grant them; every other member as stored.
json narrowed_user_document(const json& stored, const json& remote) {
  // A stored value that is not an object is replaced by an empty one, so the assignments below
  // have something to write into.
  json document = stored.is_object() ? stored : json::object();
  const json stored_permissions = member_or_null(stored, "permissions");
  const json remote_permissions = member_or_null(remote, "permissions");
  json permissions = json::object();
  // Builds a new map from the thirteen known keys, so unknown keys in the stored map disappear. A
  // key missing from either copy becomes false: if the store grants sales.cancel and the cloud
  // does not, the result is false.
  for (auto key : operational::permission_keys) {
    permissions[std::string(key)] = member_is_true(stored_permissions, key) && member_is_true(remote_permissions, key);
  }
  document["permissions"] = std::move(permissions);
  document["active"] = member_is_true(stored, "active") && member_is_true(remote, "active");
  // The order must match role_rank, whose result is the index. Stored admin (2) and remote manager
  // (1) give index 1, manager.
  static constexpr const char* roles[] = {"operator", "manager", "admin"};
  document["role"] =
      roles[std::min(role_rank(member_or_null(stored, "role")), role_rank(member_or_null(remote, "role")))];
  return document;
}

// Maps the cloud's status word to a queue outcome. Anything else throws, and since the caller
// converts the status before writing, an unknown answer leaves the queue row as it was.
outbox::Outcome outcome_of(const json& status) {
  if (status.is_string()) {
    const auto& text = status.get_ref<const std::string&>();
    if (text == "accepted") return outbox::Outcome::sent;
    if (text == "conflict") return outbox::Outcome::conflict;
    if (text == "error") return outbox::Outcome::error;
  }
  throw Failure("Resposta operacional inválida");
}

}  // namespace vexul::operational_store

namespace vexul::operational {

using nlohmann::json;
namespace store_detail = operational_store;

// Compact output with sorted object keys, so equal content gives equal text; replay detection
// compares such texts. Invalid UTF-8 is replaced rather than raising an exception.
std::string canonical_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The operator and the expected revision are part of the event, so the same operation id sent with
// either one changed yields a different text and does not pass as a replay.
json operational_event(std::string_view operator_id, std::string_view kind, std::string_view id,
                       std::int64_t expected_revision, const json& document) {
  return {{"operator", operator_id},
          {"kind", kind},
          {"id", id},
          {"expected_revision", expected_revision},
          {"document", document}};
}

// The order of the steps matters: identifiers and size, replay, revision, blocked state, the
// kind's rules, and finally the two writes.
void save_operational_record(sqlite::Connection& db, const local_session::LocalSession& session,
                             std::string_view operation, std::string_view kind, std::string_view id,
                             std::int64_t expected_revision, const json& document, const SaleHeadReader& sales) {
  if (!uuid::is_uuid(operation) || !uuid::is_uuid(id)) throw Failure("Identificador inválido");
  // The stored revision is the expected one plus 1, which must stay within 64 bits.
  const std::string document_text = canonical_text(document);
  // The size limit applies to the serialized document in bytes, not to its characters or members.
  if (expected_revision < 0 || expected_revision == std::numeric_limits<std::int64_t>::max() ||
      document_text.size() > max_document_bytes) {
    throw Failure("Cadastro inválido");
  }
  const std::string& store = session.store_id;
  sqlite::errors_as_failure([&] {
    // One savepoint spans the checks and both writes. release() is reached on the replay path and
    // after the queue insert; a Failure thrown in between skips it.
    sqlite::Savepoint save(db, "operational_save");
    const std::string event_text =
        canonical_text(operational_event(session.operator_id, kind, id, expected_revision, document));
    // This must come before the revision and record rules. A save with expected revision 3 leaves
    // the record at 4, so repeating it would otherwise be refused as altered, and a repeated
    // release or payment as immutable.
    if (outbox::find_replay(db, outbox::operational_outbox, store, operation, {{"document", event_text}},
                            store_detail::reuse_refusals)) {
      save.release();  // an idempotent replay: accepted whatever became of the record since
      return;
    }
    const auto stored = read_operational_record(db, store, kind, id);
    // An absent record counts as revision 0, so a new one is saved with 0 and stored as 1. Of two
    // edits that both start from revision 4, the first stores 5 and the second is refused, so it
    // cannot overwrite the first unseen.
    if ((stored ? stored->revision : 0) != expected_revision) {
      throw Failure("Registro alterado; recarregue antes de salvar");
    }
    if (sqlite::read_single_row(db, store_detail::query_record_blocked, store, kind, id)) {
      throw Failure("Registro em conflito; revise antes de alterar");
    }
    // The rules see the stored document as it was read inside this savepoint. The pointer refers
    // into `stored`, which outlives the call.
    validate_operational_record(db, session, kind, id, document, stored ? &stored->document : nullptr, sales);
    const std::string terminal = catalog::read_installation_id(db);
    // The record first: the queue row refers to it.
    db.prepare(store_detail::record_upsert_sql).bind_all(store, kind, id, expected_revision + 1, document_text).run();
    // The queue's `document` column holds the whole event text, not the bare document, because
    // find_replay compares that text when the operation id comes back.
    outbox::insert(db, outbox::operational_outbox, store, operation,
                   {{"operator", session.operator_id},
                    {"terminal", terminal},
                    {"kind", std::string(kind)},
                    {"entity", std::string(id)},
                    {"expected_revision", expected_revision},
                    {"document", event_text}});
    save.release();
  });
}

// None has two sources: no queue row for the record, or a row whose error is NULL.
std::optional<std::string> latest_operational_outbox_error(sqlite::Connection& db, std::string_view store,
                                                           std::string_view kind, std::string_view entity) {
  return sqlite::errors_as_failure([&]() -> std::optional<std::string> {
    auto row = sqlite::read_optional_row(db, store_detail::query_latest_error, store, kind, entity);
    return row ? *row : std::nullopt;
  });
}

// None means that no queue row was found for the record, as for one that came from the cloud and
// was never changed here.
std::optional<std::string> latest_operational_outbox_state(sqlite::Connection& db, std::string_view store,
                                                           std::string_view kind, std::string_view entity) {
  return sqlite::errors_as_failure(
      [&] { return sqlite::read_optional_row(db, store_detail::query_latest_state, store, kind, entity); });
}

json list_operational_records(sqlite::Connection& db, std::string_view store) {
  struct Row {
    std::string kind;
    std::string id;
    std::int64_t revision;
    std::string document;
  };
  // The rows are copied out first, so the scan has ended before the lookups below run their own
  // statements on the same connection.
  std::vector<Row> rows;
  sqlite::errors_as_failure([&] {
    auto statement = db.prepare(store_detail::list_records_sql);
    statement.bind(1, store);
    while (statement.step()) {
      rows.push_back(
          {statement.column_text(0), statement.column_text(1), statement.column_int64(2), statement.column_text(3)});
    }
  });
  json entries = json::array();
  for (const auto& row : rows) {
    // Each entry costs two further queries, one for the latest error and one for the latest state.
    entries.push_back(row_mappers::operational_record_entry_from_row(
        row.kind, row.id, row.revision, row.document, latest_operational_outbox_error(db, store, row.kind, row.id),
        latest_operational_outbox_state(db, store, row.kind, row.id)));
  }
  return entries;
}

std::vector<json> pending_operational_operations(sqlite::Connection& db, std::string_view store,
                                                 const std::vector<std::string>& attempted) {
  std::string attempted_text;
  try {
    // Written as a JSON array for json_each in the query. An empty list becomes [] and excludes
    // nothing. dump() throws on invalid UTF-8, which is reported as a Failure.
    attempted_text = json(attempted).dump();
  } catch (const json::exception&) {
    throw Failure("Lista de tentativas inválida");
  }
  std::vector<json> events;
  sqlite::errors_as_failure([&] {
    auto statement = db.prepare(store_detail::pending_events_sql);
    statement.bind(1, store).bind(2, attempted_text);
    // Events are returned in queue order, and the order of one record's changes must be kept when
    // they are sent.
    while (statement.step()) {
      events.push_back(row_mappers::operational_push_event_from_row(statement.column_text(0), statement.column_text(1),
                                                                    statement.column_text(2)));
    }
  });
  return events;
}

void mark_operational_blocked(sqlite::Connection& db, std::string_view store, std::string_view operation,
                              std::string_view code) {
  // Accepts just these two codes, so free text cannot end up in the queue as a diagnosis.
  if (code != "operational_blocked_permission" && code != "operational_blocked_identity") {
    throw Failure("Diagnóstico operacional inválido");
  }
  sqlite::errors_as_failure([&] {
    // Recorded as a retry, unlike a conflict or an error, which would block further saves of the
    // record.
    outbox::record_answer(db, outbox::operational_outbox, store, operation, outbox::Outcome::retry, std::string(code));
  });
}

// Kind, id and revision are checked before the database is touched, so a malformed record changes
// nothing. The per-kind save rules are not run on it.
void apply_remote_operational_records(sqlite::Connection& db, std::string_view store, const json& record) {
  const json kind = store_detail::member_or_null(record, "kind");
  if (!kind.is_string()) throw Failure("Tipo inválido");
  const json id = store_detail::member_or_null(record, "id");
  if (!id.is_string()) throw Failure("Id inválido");
  const auto& kind_text = kind.get_ref<const std::string&>();
  const auto& id_text = id.get_ref<const std::string&>();
  if (!uuid::is_uuid(id_text)) throw Failure("Identificador inválido");
  const auto revision = store_detail::integer_of(store_detail::member_or_null(record, "revision"));
  // Stored revisions start at 1; 0 is what a save expects when there is no record yet.
  if (!revision || *revision < 1) throw Failure("Revisão inválida");
  const json document = store_detail::member_or_null(record, "document");
  sqlite::errors_as_failure([&] {
    const bool unsynced = sqlite::read_single_row(db, store_detail::query_record_unsynced, store, kind_text, id_text);
    if (unsynced && kind_text != "user") return;  // the local change waits for its answer
    // A user record does not wait for the queue: rights withdrawn in the cloud take effect at
    // once, while rights it adds stay out as long as the local change is unsynced. If no record is
    // stored, the code goes on to the ordinary upsert.
    if (unsynced) {
      if (const auto stored = read_operational_record(db, store, "user", id_text)) {
        const json narrowed = store_detail::narrowed_user_document(stored->document, document);
        // The revision never goes down: stored 5 and cloud 4 leaves 5, stored 5 and cloud 7 gives
        // 7.
        db.prepare(store_detail::narrowed_user_sql)
            .bind_all(store, "user", id_text, std::max(stored->revision, *revision), canonical_text(narrowed))
            .run();
        return;
      }
    }
    // The kind is bound twice, as the key and again as ?6 for the user exception. For other kinds
    // a cloud revision 3 against a stored 4 changes nothing and raises no error.
    db.prepare(store_detail::remote_upsert_sql)
        .bind_all(store, kind_text, id_text, *revision, canonical_text(document), kind_text)
        .run();
  });
}

// Updates the queue row alone; the confirmed record in the answer is compared but not stored. The
// checks run before the write, so a mismatched answer leaves the row untouched.
void apply_operational_ack(sqlite::Connection& db, std::string_view store, const json& event, const json& answer) {
  const json operation = store_detail::member_or_null(event, "operation");
  if (!json_equal::same_json(store_detail::member_or_null(answer, "operation"), operation)) {
    throw Failure("Recibo operacional divergente");
  }
  const json status = store_detail::member_or_null(answer, "status");
  if (status.is_string() && status.get_ref<const std::string&>() == "accepted") {
    const json record = store_detail::member_or_null(answer, "record");
    const auto revision = store_detail::integer_of(store_detail::member_or_null(record, "revision"));
    const auto expected = store_detail::integer_of(store_detail::member_or_null(event, "expected_revision"));
    std::int64_t next = 0;
    // An acceptance must name the same kind and id, and exactly the revision the save produced: an
    // event that expected 4 must be confirmed at 5. The order is needed, as both optionals are
    // tested before being dereferenced and `next` is set by the addition before it is compared.
    if (!json_equal::same_json(store_detail::member_or_null(record, "kind"),
                               store_detail::member_or_null(event, "kind")) ||
        !json_equal::same_json(store_detail::member_or_null(record, "id"), store_detail::member_or_null(event, "id")) ||
        !revision || !expected || __builtin_add_overflow(*expected, 1, &next) || *revision != next) {
      throw Failure("Cadastro confirmado diverge da tentativa");
    }
  }
  const auto outcome = store_detail::outcome_of(status);
  const json code = store_detail::member_or_null(answer, "code");
  const std::string operation_text = operation.is_string() ? operation.get<std::string>() : std::string();
  sqlite::errors_as_failure([&] {
    // A code that is missing or not a text is passed on as an empty string.
    outbox::record_answer(db, outbox::operational_outbox, store, operation_text, outcome,
                          code.is_string() ? code.get<std::string>() : std::string());
  });
}

// Not wrapped in errors_as_failure, so a database error reaches the caller in its original type.
// `now` is stored as given.
void stamp_online_check(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                        std::int64_t now) {
  db.prepare(store_detail::policy_stamp_sql).bind_all(store, operator_id, now).run();
}

// Both members must be texts and the id must match byte for byte, so the same UUID in different
// letter case is not recognised.
bool is_operator_user_record(const json& record, std::string_view operator_id) {
  const json kind = store_detail::member_or_null(record, "kind");
  const json id = store_detail::member_or_null(record, "id");
  return kind.is_string() && kind.get_ref<const std::string&>() == "user" && id.is_string() &&
         id.get_ref<const std::string&>() == operator_id;
}

}  // namespace vexul::operational
