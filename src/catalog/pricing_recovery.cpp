/*
 * Replaces a pricing request that failed in the outbox with a document that keeps its markup but
 * leaves existing prices alone, and records proof of the replacement. Recovery first shows that
 * the failed request changed no price, then either adopts an equal remote document or queues a new
 * request, depending on how the remote revision compares with the request's base. The failed
 * outbox row is not altered; the proof is worked out again from the stored rows whenever it is
 * asked for, and the selection of outstanding operations leaves out what it covers. The writes
 * belong together in one transaction, which recover_pricing_in_transaction supplies.
 */
#include "catalog/pricing_recovery.h"

#include "catalog/pricing.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_numbers.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <array>

namespace vexul::pricing_recovery {

namespace {

using nlohmann::json;
using sqlite::ColumnKind;

// Written into each record and compared again by the proof, so changing this text would stop
// existing records from proving anything.
constexpr std::string_view decision = "defaults_only_no_existing_prices";
// 2^53 − 3: the largest base revision whose successor revisions stay exact in every peer's numbers.
constexpr std::int64_t largest_expected_revision = 9'007'199'254'740'989;

constexpr std::string_view source_sql =
    "SELECT pref_key,document,state,last_error,expected_revision,operator FROM ux_outbox WHERE establishment_id=?1 "
    "AND operation=?2";
constexpr std::array source_columns = {ColumnKind::text,         ColumnKind::text,    ColumnKind::text,
                                       ColumnKind::text_or_null, ColumnKind::integer, ColumnKind::text};
constexpr std::string_view audit_sql =
    "SELECT markup_basis_points,affected,changes FROM pricing_audit WHERE establishment_id=?1 AND operation=?2";
constexpr std::array audit_columns = {ColumnKind::integer, ColumnKind::integer, ColumnKind::text};
constexpr std::string_view record_sql =
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='pricing_legacy_replacement' AND "
    "document_key=?2";
constexpr std::array record_columns = {ColumnKind::text};
// A null terminal reads as empty text, which fits the text column kind and cannot match a record
// that names a terminal.
constexpr std::string_view replacement_sql =
    "SELECT pref_key,expected_revision,document,operator,coalesce(terminal_id,'') FROM ux_outbox WHERE "
    "establishment_id=?1 AND operation=?2";
constexpr std::array replacement_columns = {ColumnKind::text, ColumnKind::integer, ColumnKind::text, ColumnKind::text,
                                            ColumnKind::text};
constexpr std::string_view unsynced_pricing_sql =
    "SELECT operation FROM ux_outbox WHERE establishment_id=?1 AND pref_key='pricing' AND state<>'synced' ORDER BY "
    "sequence";
constexpr std::string_view local_preference_sql =
    "SELECT revision,document FROM ux_preferences WHERE establishment_id=?1 AND pref_key='pricing'";
constexpr std::array local_preference_columns = {ColumnKind::integer, ColumnKind::text};
// A plain insert, unlike an upsert: a second record for the same source breaks the table's unique
// key and fails, so an existing proof is not overwritten.
constexpr std::string_view insert_record_sql =
    "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
    "VALUES(?1,'pricing_legacy_replacement',?2,1,?3)";
constexpr std::string_view insert_replacement_sql =
    "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,state,terminal_id) "
    "VALUES(?1,?2,?3,'pricing',?4,?5,'pending',?6)";
// Compare and swap: the row changes only if it still has the revision and the exact text read
// earlier. This one also moves the local revision to the remote one.
constexpr std::string_view adopt_sql =
    "UPDATE ux_preferences SET document=?4,revision=?5 WHERE establishment_id=?1 AND pref_key='pricing' AND "
    "revision=?2 AND document=?3";
// The same guard, but the revision stays. The parameter order differs from the statement above:
// here the new text is ?3 and the old text ?4.
constexpr std::string_view request_sql =
    "UPDATE ux_preferences SET document=?3 WHERE establishment_id=?1 AND pref_key='pricing' AND revision=?2 AND "
    "document=?4";

[[noreturn]] void fail(std::string_view code) { throw Failure(std::string(code)); }

// Any database step of the module: its failure is the one code, the cause dropped.
template <class F>
auto database_step(F&& step) -> decltype(step()) {
  // Only sqlite::Error is converted; a Failure thrown inside the step passes through with its own
  // code.
  try {
    return step();
  } catch (const sqlite::Error&) {
    fail(proof_unavailable);
  }
}

// No value means that no row matched; a read that fails throws instead, so the two cannot be
// confused.
std::optional<std::vector<sqlite::ColumnValue>> read_row(sqlite::Connection& db, std::string_view sql,
                                                         std::span<const sqlite::Parameter> parameters,
                                                         std::span<const ColumnKind> columns) {
  return database_step([&] { return sqlite::query_single_row(db, sql, parameters, columns); });
}

// A stored JSON text the module reads.
json parse_stored(std::string_view text) {
  try {
    return json_text::parse(text);
  } catch (const Failure&) {
    // Unreadable stored text stops the operation with this code; it is not treated as a missing
    // candidate.
    fail(invalid);
  }
}

// Returns a borrowed pointer, or nullptr when the value is not an object or lacks the key.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool text_equal(const json* value, std::string_view expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool uuid_text(const json* value) { return value && value->is_string() && uuid::is_uuid(value->get<std::string>()); }

// Returned by reference so that a caller can move the text out; that column must not be read
// afterwards.
std::string& text_at(std::vector<sqlite::ColumnValue>& row, std::size_t i) { return std::get<std::string>(row[i]); }
std::int64_t integer_at(const std::vector<sqlite::ColumnValue>& row, std::size_t i) {
  return std::get<std::int64_t>(row[i]);
}

// The record a replaced operation is proven by.
json replacement_record(std::string_view store, std::string_view source, const LegacyPricingCandidate& candidate,
                        std::int64_t remote_revision, std::int64_t local_revision, std::string_view actor,
                        std::string_view terminal) {
  // The hash ties the record to the exact text of the failed request. The caller adds one more
  // member, `canonical_remote_document` or `replacement_operation`, and the proof chooses its
  // checks by it.
  return {{"store", store},
          {"source_operation", source},
          {"source_sha256", text::sha256_hex_text(candidate.document_text)},
          {"remote_revision", remote_revision},
          {"local_revision", local_revision},
          {"actor", actor},
          {"terminal", terminal},
          {"decision", decision}};
}

void run(sqlite::Connection& db, std::string_view sql, const auto&... args) {
  database_step([&] {
    auto statement = db.prepare(sql);
    statement.bind_all(args...);
    statement.run();
  });
}

}  // namespace

// Accepts a request only when its own row and its audit row agree that no price was touched. A
// document holding just a markup of 2500, with an audit of 2500, 0 affected and an empty change
// list, qualifies; a second member in the document rules it out.
std::optional<LegacyPricingCandidate> legacy_pricing_candidate(sqlite::Connection& db, std::string_view store,
                                                               std::string_view operation) {
  const std::array<sqlite::Parameter, 2> key = {store, operation};
  auto source = read_row(db, source_sql, key, source_columns);
  if (!source) return std::nullopt;
  // Null when no error is stored, and an empty optional differs from the text below, so such a row
  // is no candidate.
  const auto& last_error = std::get<std::optional<std::string>>((*source)[3]);
  const std::int64_t expected = integer_at(*source, 4);
  if (text_at(*source, 0) != "pricing" || text_at(*source, 2) != "error" || last_error != "invalid_key" ||
      expected < 0 || expected > largest_expected_revision) {
    return std::nullopt;
  }
  // The text is kept as stored because the proof hashes it; serializing the parsed document again
  // could give other bytes.
  LegacyPricingCandidate candidate{std::move(text_at(*source, 1)), expected, {}};
  candidate.document = parse_stored(candidate.document_text);
  const json* markup = member(candidate.document, "markup_basis_points");
  // -1 stands for a markup that is no integer: it fails the range like a negative one.
  const std::int64_t markup_value = (markup ? json_numbers::json_int64(*markup) : std::nullopt).value_or(-1);
  // Exactly one member together with a valid markup means the markup is the only member. A value
  // that is not an object has already become -1.
  if (candidate.document.size() != 1 || markup_value < 0 ||
      static_cast<std::uint64_t>(markup_value) > pricing::markup_limit_basis_points) {
    return std::nullopt;
  }
  auto audit = read_row(db, audit_sql, key, audit_columns);
  if (!audit) return std::nullopt;
  const json changes = parse_stored(text_at(*audit, 2));
  // The audit must name the same markup and show zero affected with an empty list; a missing audit
  // row is no evidence and was turned away above.
  if (integer_at(*audit, 0) != markup_value || integer_at(*audit, 1) != 0 || !changes.is_array() || !changes.empty()) {
    return std::nullopt;
  }
  return candidate;
}

// Expects an accepted candidate: `at` throws if the markup is missing.
json defaults_only_document(const LegacyPricingCandidate& candidate) {
  return {{"markup_basis_points", candidate.document.at("markup_basis_points")}, {"reprice_existing", false}};
}

// A version 5 UUID depends only on its namespace and name, so the same store and source give the
// same operation on each attempt.
std::string replacement_operation(std::string_view store, std::string_view source) {
  std::string name(replacement_name_prefix);
  name.append(store).append(":").append(source);
  return uuid::new_v5(oid_namespace, name);
}

// Nothing in the record is believed alone: the candidate is derived again, so the source row must
// still be in its failed state with the text that was hashed.
bool pricing_recovery_proof(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  const auto candidate = legacy_pricing_candidate(db, store, operation);
  if (!candidate) return false;
  const std::array<sqlite::Parameter, 2> key = {store, operation};
  auto stored = read_row(db, record_sql, key, record_columns);
  if (!stored) return false;
  const json record = parse_stored(text_at(*stored, 0));
  if (!text_equal(member(record, "source_operation"), operation) ||
      !text_equal(member(record, "source_sha256"), text::sha256_hex_text(candidate->document_text)) ||
      !text_equal(member(record, "store"), store) || !text_equal(member(record, "decision"), decision)) {
    return false;
  }
  const json defaults = defaults_only_document(*candidate);
  const json* remote = member(record, "remote_revision");
  const auto remote_revision = remote ? json_numbers::json_int64(*remote) : std::nullopt;
  // Adoption needs a remote revision above the request's base. With a base of 4, a record at 6 can
  // pass and one at 4 cannot.
  if (const json* adopted = member(record, "canonical_remote_document"); adopted && adopted->is_object()) {
    return remote_revision && *remote_revision >= 0 && *remote_revision > candidate->expected_revision &&
           json_equal::same_json(*adopted, defaults) && uuid_text(member(record, "actor")) &&
           uuid_text(member(record, "terminal"));
  }
  // The queued replacement needs the opposite: the remote revision must equal the base, 4 in the
  // same example.
  if (!remote_revision || *remote_revision != candidate->expected_revision) return false;
  const json* replacement = member(record, "replacement_operation");
  // The UUID check comes first because it guarantees a text for get_ref. An operation cannot stand
  // as its own replacement.
  if (!uuid_text(replacement) || replacement->get_ref<const std::string&>() == operation) return false;
  const std::array<sqlite::Parameter, 2> replacement_key = {store, replacement->get_ref<const std::string&>()};
  // The replacement's state is not read, so a request still pending already counts as proof.
  auto row = read_row(db, replacement_sql, replacement_key, replacement_columns);
  if (!row) return false;
  if (text_at(*row, 0) != "pricing" || integer_at(*row, 1) != candidate->expected_revision) return false;
  if (!json_equal::same_json(parse_stored(text_at(*row, 2)), defaults)) return false;
  return text_equal(member(record, "actor"), text_at(*row, 3)) &&
         text_equal(member(record, "terminal"), text_at(*row, 4));
}

// Answers in outbox order. A null `key` covers all preferences, and the proof is tried only for
// pricing rows.
std::vector<std::string> select_pricing_recovery_operations(sqlite::Connection& db, std::string_view store,
                                                            std::optional<std::string_view> key,
                                                            std::string_view selector,
                                                            const ConflictResolution& resolved) {
  std::string sql =
      "SELECT operation,pref_key FROM ux_outbox WHERE establishment_id=?1 AND (?2 IS NULL OR pref_key=?2) AND ";
  // "blocked" takes just errors and conflicts, while "dirty" also takes requests still waiting.
  // Only fixed text is appended to the SQL; the values are bound.
  if (selector == "blocked") {
    sql += "state IN('error','conflict')";
  } else if (selector == "dirty") {
    sql += "state<>'synced'";
  } else {
    fail(selector_invalid);
  }
  sql += " ORDER BY sequence";
  struct Row {
    std::string operation;
    std::string pref_key;
  };
  // The rows are collected before the loop below, so this SELECT is no longer being stepped when
  // the callback and the proof run their own queries.
  const auto rows = database_step([&] {
    std::vector<Row> read;
    auto select = db.prepare(sql);
    select.bind(1, store);
    if (key) select.bind(2, *key);
    else select.bind(2, nullptr);
    constexpr std::array columns = {ColumnKind::text, ColumnKind::text};
    while (select.step()) {
      auto values = sqlite::read_current_row(select, columns);
      read.push_back({std::get<std::string>(std::move(values[0])), std::get<std::string>(std::move(values[1]))});
    }
    return read;
  });
  std::vector<std::string> outstanding;
  for (const auto& row : rows) {
    if (resolved && resolved(db, store, row.operation)) continue;
    if (row.pref_key == "pricing" && pricing_recovery_proof(db, store, row.operation)) continue;
    outstanding.push_back(row.operation);
  }
  return outstanding;
}

// Answers false, with nothing written, when the recovery does not apply, and throws when the
// snapshot is malformed or a stored text cannot be read. It opens no transaction, so the caller
// must hold one.
bool recover_pricing_defaults(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                              std::string_view terminal, const json& snapshot) {
  if (!text_equal(member(snapshot, "settings_contract"), "store_defaults_v1")) return false;
  const json* preferences = member(snapshot, "preferences");
  if (!preferences || !preferences->is_array()) fail(snapshot_invalid);
  const auto entries = pricing::pricing_preference_entries(*preferences);
  if (entries.size() > 1) fail(duplicate_remote);
  // A snapshot without a pricing entry counts as revision 0, which matches a request made on base
  // 0.
  std::int64_t remote_revision = 0;
  if (entries.size() == 1) {
    const json* revision = member(*entries.front(), "revision");
    const auto value = revision ? json_numbers::json_int64(*revision) : std::nullopt;
    if (!value || *value < 0) fail(revision_invalid);
    remote_revision = *value;
  }
  const auto unsynced = database_step([&] {
    std::vector<std::string> operations;
    auto select = db.prepare(unsynced_pricing_sql);
    select.bind_all(store);
    constexpr std::array columns = {ColumnKind::text};
    while (select.step()) operations.push_back(std::get<std::string>(sqlite::read_current_row(select, columns)[0]));
    return operations;
  });
  // Another unsynced pricing request makes the outcome ambiguous. It also stops a second run while
  // the replacement is pending, since source and replacement are then both unsynced.
  if (unsynced.size() != 1) return false;
  const std::string& source = unsynced.front();
  const auto candidate = legacy_pricing_candidate(db, store, source);
  if (!candidate) return false;
  // Covers the repeat that the count above lets through: the source is the only unsynced row again
  // after an adoption or once the replacement has synced.
  if (pricing_recovery_proof(db, store, source)) return false;
  const std::array<sqlite::Parameter, 1> store_key = {store};
  auto local = read_row(db, local_preference_sql, store_key, local_preference_columns);
  if (!local) return false;
  const std::int64_t local_revision = integer_at(*local, 0);
  const std::string local_text = std::move(text_at(*local, 1));
  // The local preference must be exactly one step past the request's base, such as 5 for a base of
  // 4, and still hold the request's document; otherwise something else has changed it.
  if (local_revision != candidate->expected_revision + 1) return false;
  if (!json_equal::same_json(parse_stored(local_text), candidate->document)) return false;
  const json defaults = defaults_only_document(*candidate);
  const std::string defaults_text = json_read::compact_text(defaults);

  // The remote has moved past the base. Its revision is then above 0, so an entry exists and
  // `front` is valid. Only a remote document equal to the defaults is adopted; a different one is
  // left for others to resolve.
  if (remote_revision > candidate->expected_revision) {
    const json* remote_document = member(*entries.front(), "document");
    if (!remote_document || !json_equal::same_json(*remote_document, defaults)) return false;
    json record = replacement_record(store, source, *candidate, remote_revision, local_revision, operator_id, terminal);
    record["canonical_remote_document"] = defaults;
    run(db, insert_record_sql, store, source, json_read::compact_text(record));
    run(db, adopt_sql, store, local_revision, local_text, defaults_text, remote_revision);
  } else if (remote_revision == candidate->expected_revision) {
    // The remote still stands at the base, so the defaults are queued as a new request on that
    // same revision, and the record names it.
    const std::string replacement = replacement_operation(store, source);
    run(db, insert_replacement_sql, store, replacement, operator_id, remote_revision, defaults_text, terminal);
    json record = replacement_record(store, source, *candidate, remote_revision, local_revision, operator_id, terminal);
    record["replacement_operation"] = replacement;
    run(db, insert_record_sql, store, source, json_read::compact_text(record));
    run(db, request_sql, store, local_revision, defaults_text, local_text);
  } else {
    // The remote is behind the base the request was built on, so neither path applies.
    return false;
  }
  // Both branches end with the guarded preference update, so this count is about that statement.
  // Zero means the row no longer matched, and throwing lets the caller undo the record and the
  // queued request too. Another write placed after the update would break this test.
  if (db.changes() != 1) fail(local_changed);
  return true;
}

// The connection must not already be in a transaction, because SQLite refuses a nested BEGIN. The
// identities are checked before it opens; the proof of an adoption later requires the actor and
// terminal to be UUIDs.
bool recover_pricing_in_transaction(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                    std::string_view terminal, const json& snapshot) {
  if (!uuid::is_uuid(store) || !uuid::is_uuid(operator_id) || !uuid::is_uuid(terminal)) fail(identity_invalid);
  // IMMEDIATE takes the write lock at once, so no other connection can write between the checks
  // and the updates.
  database_step([&] { db.exec("BEGIN IMMEDIATE"); });
  bool recovered = false;
  try {
    recovered = recover_pricing_defaults(db, store, operator_id, terminal, snapshot);
  } catch (...) {
    // SQLite can end a transaction by itself on some errors, and a ROLLBACK would then fail.
    if (db.in_transaction()) {
      try {
        db.exec("ROLLBACK");
      } catch (const sqlite::Error&) {
        // The failure of the recovery is the answer; a rollback that fails leaves nothing to add.
      }
    }
    throw;
  }
  try {
    db.exec("COMMIT");
  } catch (const sqlite::Error&) {
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // open; rolling back keeps the connection from staying inside it.
    if (db.in_transaction()) {
      try {
        db.exec("ROLLBACK");
      } catch (const sqlite::Error&) {
      }
    }
    fail(proof_unavailable);
  }
  return recovered;
}

}  // namespace vexul::pricing_recovery
