// The outbound half of the preference queue: the batches the push sends, the cloud's answers to
// them, and the comments put back to pending once what they annotate is in the cloud.

#include "customers/customer_data.h"

#include "catalog/pricing_mass.h"
#include "catalog/pricing_recovery.h"
#include "customers/preference_json.h"
#include "customers/ux_preferences.h"
#include "customers/ux_recovery.h"
#include "pdv_store/pdv_heads.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_read.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <array>
#include <limits>

namespace vexul::ux_preferences {

namespace {

using nlohmann::json;
using preference_json::member;
using preference_json::signed_integer;

// Must equal the LIMIT of the page statement in pending_preference_batch. With a smaller LIMIT a
// full page would look like the last one, and later rows would be left out.
inline constexpr std::size_t batch_limit = 100;

// Finds a row only while the operation is still pending, so an answer that arrives again for a
// settled operation does not go through confirm_markup a second time. Only the JSON literal true
// matches; a pricing edit without repricing gives no row.
inline constexpr sqlite::RowQuery<2, sqlite::Integer, sqlite::Text> query_pending_pricing_reprice_edit{
    "SELECT expected_revision,document FROM ux_outbox WHERE establishment_id=?1 AND operation=?2 AND "
    "state='pending' AND pref_key='pricing' AND json_type(document,'$.reprice_existing')='true'"};
inline constexpr sqlite::RowQuery<1, sqlite::Integer> query_pricing_preference_revision{
    "SELECT revision FROM ux_preferences WHERE establishment_id=?1 AND pref_key='pricing'"};
inline constexpr sqlite::RowQuery<2, sqlite::Integer> query_preference_revision{
    "SELECT revision FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text> query_ux_outbox_entry{
    "SELECT pref_key,document FROM ux_outbox WHERE establishment_id=?1 AND operation=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> note_retry_record_row{
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='note_dependency_retry' AND "
    "document_key=?2"};

// Zero is a valid count. An absent, fractional, negative or too large value gives none, which
// confirm_markup turns into a refusal.
std::optional<std::int64_t> count_of(const json& answer, std::string_view key) {
  const auto value = signed_integer(member(answer, key));
  if (!value || *value < 0) return std::nullopt;
  return value;
}

std::string text_or_empty(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found && found->is_string() ? found->get<std::string>() : std::string();
}

// Whether an older unsettled change of the row's key holds it back.
bool held_back(sqlite::Connection& db, std::string_view store, const std::string& key, std::int64_t sequence) {
  // A refused or conflicting markup edit that asked for repricing does not hold back later ones.
  // json_type gives NULL when the member is absent, and NULL inside the NOT would drop the row
  // from the result; coalesce makes it 0, so such a row still counts as a blocker.
  auto older = db.prepare(
      "SELECT operation,pref_key FROM ux_outbox WHERE establishment_id=?1 AND pref_key=?2 AND sequence<?3 AND "
      "state<>'synced' AND NOT (pref_key='pricing' AND state IN ('error','conflict') AND "
      "coalesce(json_type(document,'$.reprice_existing')='true',0))");
  older.bind_all(store, key, sequence);
  static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text};
  std::vector<std::pair<std::string, std::string>> operations;
  while (older.step()) {
    auto values = sqlite::read_current_row(older, columns);
    operations.emplace_back(std::get<std::string>(std::move(values[0])), std::get<std::string>(std::move(values[1])));
  }
  // One older change with no recorded resolution is enough. If a key has sequence 5 in error and 8
  // pending, 8 waits until 5 is synced or has a resolution; for the pricing key a recovery proof
  // serves as well.
  for (const auto& [operation, older_key] : operations) {
    if (ux_recovery::load_ux_conflict_resolution(db, store, operation)) continue;
    if (older_key == "pricing" && pricing_recovery::pricing_recovery_proof(db, store, operation)) continue;
    return true;
  }
  return false;
}

// A confirmed store markup: the preference written and the products repriced unless the local
// copy is already as new; the audit row takes the cloud's figures either way.
void confirm_markup(sqlite::Connection& db, std::string_view store, std::string_view operation,
                    std::int64_t expected_revision, const std::string& document_text, const json& answer) {
  const auto document = parse_json_or_none(document_text);
  if (!document) throw Failure("Markup local inválido");
  const auto revision = signed_integer(member(answer, "revision"));
  // The limit is tested before the addition because overflow of a signed integer is undefined. An
  // edit made on revision 4 must be confirmed as exactly 5.
  if (!revision || expected_revision == std::numeric_limits<std::int64_t>::max() ||
      *revision != expected_revision + 1) {
    throw Failure("Revisão de markup inválida");
  }
  // The cloud must echo the document that was sent. The comparison is between parsed values, so
  // differences in spacing between the two texts do not matter.
  const json* canonical = member(answer, "canonical_document");
  if (!canonical || !json_equal::same_json(*canonical, *document)) throw Failure("Recibo de markup divergente");
  // From here to the previous markup every figure is checked before the first write, so a
  // malformed answer is refused with nothing changed by this function.
  const auto affected = count_of(answer, "affected");
  if (!affected) throw Failure("Total confirmado inválido");
  const auto preserved = count_of(answer, "preserved");
  if (!preserved) throw Failure("Total preservado inválido");
  const auto invalid_cost = count_of(answer, "invalid_cost");
  if (!invalid_cost) throw Failure("Total de custos inválidos");
  const json* recorded_at = member(answer, "recorded_at");
  if (!recorded_at || !recorded_at->is_string()) throw Failure("Data da confirmação inválida");
  const auto previous = signed_integer(member(answer, "previous_markup_basis_points"));
  if (!previous || *previous < 0 || *previous > 100000) throw Failure("Markup anterior inválido");

  const json before = {{"markup_basis_points", *previous}};
  // A store with no pricing preference yet counts as revision 0, so the first confirmed revision
  // is written.
  const auto local = sqlite::read_optional_row(db, query_pricing_preference_revision, store).value_or(0);
  // With local revision 5, a confirmation of 5 skips both the write and the repricing, so products
  // are not repriced twice for the same revision; a confirmation of 6 does both.
  if (local < *revision) {
    db.prepare(
          "INSERT INTO ux_preferences VALUES (?1,'pricing',?2,?3) ON CONFLICT(establishment_id,pref_key) DO UPDATE "
          "SET revision=excluded.revision,document=excluded.document")
        .bind_all(store, *revision, document_text)
        .run();
    pricing_mass::apply_mass_markup_reprice(db, store, operation, before);
  }
  // This is an update only: without an audit row for the operation it writes nothing. The
  // parameters are bound by number, not by their order in the text, so a new one must take the
  // next number and be added last in bind_all.
  db.prepare(
        "UPDATE pricing_audit SET before_document=?3,affected=?4,created_at=?5,changes=?6 WHERE establishment_id=?1 "
        "AND operation=?2")
      .bind_all(store, operation, json_read::compact_text(before), *affected,
                recorded_at->get_ref<const std::string&>(),
                json_read::compact_text({{"invalid_cost", *invalid_cost}, {"preserved", *preserved}}))
      .run();
}

// An automatically registered customer the cloud merged into its canonical record: the alias
// recorded, the automatic rows removed, and the canonical record written unless the local copy is
// newer.
void merge_customer(sqlite::Connection& db, std::string_view store, std::string_view operation, const json& canonical) {
  const auto [key, document_text] = sqlite::read_single_row(db, query_ux_outbox_entry, store, operation);
  const auto document = parse_json_or_none(document_text);
  if (!document) throw Failure("Cliente inválido");
  if (!key.starts_with("customer:")) throw Failure("Vínculo inválido");
  // 9 is the length of "customer:", so the alias is the id under which the customer was registered
  // locally.
  const std::string alias = key.substr(9);
  const json* id = member(canonical, "id");
  if (!id || !id->is_string()) throw Failure("Identidade inválida");
  const std::string& canonical_id = id->get_ref<const std::string&>();
  // A missing document becomes JSON null, in which no member is found. Its phone then reads as
  // empty text, and the check below refuses it when the local phone has digits.
  const json canonical_document = member(canonical, "document") ? *member(canonical, "document") : json(nullptr);
  const json* automatic = member(*document, "auto_registration");
  // Only a customer marked with the JSON value true may be merged, and both records must have the
  // same phone digits: "(11) 3000-0000" matches "1130000000". This keeps an answer from replacing
  // a customer somebody entered by hand.
  if (!automatic || *automatic != true || !uuid::is_uuid(canonical_id) ||
      customer_data::ascii_digits(text_or_empty(*document, "phone")) !=
          customer_data::ascii_digits(text_or_empty(canonical_document, "phone"))) {
    throw Failure("Recibo de cliente divergente");
  }
  const auto revision = signed_integer(member(canonical, "revision"));
  if (!revision) throw Failure("Revisão inválida");

  const json* phone = member(canonical_document, "phone");
  // When the alias already exists, only its target and operation change; the phone stored first is
  // kept.
  auto alias_row = db.prepare(
      "INSERT INTO customer_aliases VALUES(?1,?2,?3,?4,?5) ON CONFLICT(establishment_id,alias_id) DO UPDATE SET "
      "customer_id=excluded.customer_id,operation_id=excluded.operation_id");
  // The first three values are bound together; the fourth is bound apart because it may be null,
  // and the fifth after it.
  alias_row.bind_all(store, alias, canonical_id);
  if (phone && phone->is_string()) {
    alias_row.bind(4, phone->get_ref<const std::string&>());
  } else {
    alias_row.bind(4, nullptr);
  }
  alias_row.bind(5, operation);
  alias_row.run();
  // When the cloud kept the same id, these rows are the canonical record itself. Deleting them
  // would also lose the local revision that is compared below.
  if (alias != canonical_id) {
    db.prepare("DELETE FROM ux_customers WHERE establishment_id=?1 AND id=?2").bind_all(store, alias).run();
    db.prepare("DELETE FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2").bind_all(store, key).run();
  }
  const std::string canonical_key = "customer:" + canonical_id;
  const auto local = sqlite::read_optional_row(db, query_preference_revision, store, canonical_key).value_or(0);
  // Only a strictly newer local copy stops here: local 7 against cloud 6 returns, while 6 against
  // 6 writes again. The alias is already recorded and the automatic rows removed by then, so the
  // merge holds in both cases.
  if (local > *revision) return;
  // The directory row and the preference row are written from the same document and revision, so
  // the two stay in step.
  customer_data::upsert_ux_customer(db, store, canonical_id, *revision, canonical_document);
  db.prepare(
        "INSERT INTO ux_preferences VALUES(?1,?2,?3,?4) ON CONFLICT(establishment_id,pref_key) DO UPDATE SET "
        "revision=excluded.revision,document=excluded.document")
      .bind_all(store, canonical_key, *revision, json_read::compact_text(canonical_document))
      .run();
}

// The name is also stored in each retry record, where a later change of route is what allows an
// 'invalid_key' comment to be tried again.
std::string_view note_route(std::string_view key) {
  return key.starts_with("operation_note:") ? "sync_ux_operation_note_v1" : "sync_ux_operation_zip23";
}

// Whether the previous retry already covers the present situation of the comment.
bool note_retry_already_attempted(std::string_view last_error, std::string_view key, std::int64_t parent_revision,
                                  const json& previous) {
  // A refused key depends on the route that judged it, not on the annotated document, so it is
  // retried only when the recorded route differs from the present one.
  if (last_error == "invalid_key") {
    const json* route = member(previous, "route");
    return route && route->is_string() && route->get_ref<const std::string&>() == note_route(key);
  }
  // Other refusals are retried once the annotated document has moved on: a retry recorded at
  // revision 3 covers a head at 3, but not one at 4. A record without a usable revision reads as
  // the largest integer and so counts as already attempted.
  const auto retried_at =
      signed_integer(member(previous, "parent_revision")).value_or(std::numeric_limits<std::int64_t>::max());
  return retried_at >= parent_revision;
}

}  // namespace

// Returns at most 100 events in queue order. Rows that are held back are passed over rather than
// ending the search: if 30 of the first 100 must wait, the next page is read to fill the batch. An
// unreadable document throws and no batch is returned.
std::vector<json> pending_preference_batch(sqlite::Connection& db, std::string_view store,
                                           const std::function<bool(const json& event)>& eligible) {
  std::vector<json> batch;
  std::int64_t cursor = 0;
  auto page = db.prepare(
      "SELECT sequence,operation,operator,pref_key,expected_revision,document,terminal_id FROM ux_outbox WHERE "
      "establishment_id=?1 AND state='pending' AND sequence>?2 ORDER BY sequence LIMIT 100");
  static constexpr std::array columns = {
      sqlite::ColumnKind::integer, sqlite::ColumnKind::text, sqlite::ColumnKind::text,        sqlite::ColumnKind::text,
      sqlite::ColumnKind::integer, sqlite::ColumnKind::text, sqlite::ColumnKind::text_or_null};
  for (;;) {
    std::vector<std::vector<sqlite::ColumnValue>> rows;
    page.bind_all(store, cursor);
    while (page.step()) rows.push_back(sqlite::read_current_row(page, columns));
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // turn of the loop depends on this.
    page.reset();
    if (rows.empty()) return batch;
    // The cursor moves past the whole page before any row is filtered. Skipped rows are therefore
    // not read again in this call, and the loop goes forward even when a page yields nothing.
    cursor = std::get<std::int64_t>(rows.back()[0]);
    for (auto& row : rows) {
      const auto& key = std::get<std::string>(row[3]);
      if (held_back(db, store, key, std::get<std::int64_t>(row[0]))) continue;
      // A comment waits while the document it annotates has unsent changes of its own, since the
      // cloud could not yet tie the two together.
      if (key.starts_with("operation_note:") && note_dependency_dirty(db, store, key)) continue;
      auto document = parse_json_or_none(std::get<std::string>(row[5]));
      if (!document) throw Failure("Preferência inválida");
      json event = {{"document", std::move(*document)},
                    {"expected_revision", std::get<std::int64_t>(row[4])},
                    {"key", key},
                    {"operation", std::get<std::string>(row[1])},
                    {"operator", std::get<std::string>(row[2])}};
      // The member is left out, not set to null, when the row has no terminal.
      if (const auto& terminal = std::get<std::optional<std::string>>(row[6])) event["terminal"] = *terminal;
      // An empty function accepts every event. The test runs last, so the caller sees only events
      // that are otherwise ready to send.
      if (eligible && !eligible(event)) continue;
      batch.push_back(std::move(event));
      if (batch.size() == batch_limit) return batch;
    }
    // A short page means the queue has no further pending rows, which saves one more query.
    if (rows.size() < batch_limit) return batch;
  }
}

void apply_preference_receipts(sqlite::Connection& db, std::string_view store, std::string_view operation,
                               const json& answer) {
  // The answer must name the operation it is applied to; otherwise the outcome of one change could
  // be recorded on another.
  const json* answered = member(answer, "operation");
  if (!answered || !answered->is_string() || answered->get_ref<const std::string&>() != operation) {
    throw Failure("Recibo de preferência inválido");
  }
  const json* status = member(answer, "status");
  outbox::Outcome outcome;
  // The status is settled before the savepoint opens, so an unknown or missing one is refused with
  // nothing written.
  if (status && *status == "accepted") {
    outcome = outbox::Outcome::sent;
  } else if (status && *status == "conflict") {
    outcome = outbox::Outcome::conflict;
  } else if (status && *status == "error") {
    outcome = outbox::Outcome::error;
  } else {
    throw Failure("Resposta de preferência inválida");
  }

  // Inside the caller's transaction when there is one, else a transaction of its own.
  sqlite::Savepoint savepoint(db, "ux_preference_receipt");
  // Conflicts and errors skip both effects and only have their outcome recorded.
  if (outcome == outbox::Outcome::sent) {
    // The lookup matches only a pending row, so it has to come before record_answer stores the
    // outcome.
    if (const auto markup = sqlite::read_optional_row(db, query_pending_pricing_reprice_edit, store, operation)) {
      confirm_markup(db, store, operation, std::get<0>(*markup), std::get<1>(*markup), answer);
    }
    // Absent or null means the cloud merged nothing, and the customer keeps its local id.
    if (const json* canonical = member(answer, "canonical_customer"); canonical && canonical->is_object()) {
      merge_customer(db, store, operation, *canonical);
    }
  }
  const json* code = member(answer, "code");
  outbox::record_answer(
      db, outbox::ux_outbox, store, operation, outcome,
      code && code->is_string() ? std::optional<std::string>(code->get<std::string>()) : std::nullopt);
  // Reached only when the effects and the outcome have both been written; a throw above leaves
  // without releasing.
  savepoint.release();
}

// Returns how many comments went back to pending. Each is judged by itself, and one that cannot go
// yet stays in error for a later call.
std::uint64_t retry_note_dependencies(sqlite::Connection& db, std::string_view store) {
  struct Candidate {
    std::string operation, key, document, last_error;
  };
  // The candidates are copied out first because the loop below updates ux_outbox, the table this
  // query reads.
  std::vector<Candidate> candidates;
  {
    auto rows = db.prepare(
        "SELECT operation,pref_key,document,last_error FROM ux_outbox WHERE establishment_id=?1 AND state='error' AND "
        "last_error IN ('invalid_note_binding','invalid_key') AND pref_key LIKE 'operation_note:%'");
    rows.bind(1, store);
    static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::text, sqlite::ColumnKind::text,
                                           sqlite::ColumnKind::text};
    while (rows.step()) {
      auto values = sqlite::read_current_row(rows, columns);
      candidates.push_back({std::get<std::string>(std::move(values[0])), std::get<std::string>(std::move(values[1])),
                            std::get<std::string>(std::move(values[2])), std::get<std::string>(std::move(values[3]))});
    }
  }
  std::uint64_t count = 0;
  for (const auto& candidate : candidates) {
    if (note_dependency_dirty(db, store, candidate.key)) continue;
    // A refusal is an ordinary result here: the document may not have arrived or may belong to
    // another customer. The comment is passed over and the rest still get their turn, as they do
    // after a database error.
    try {
      customer_data::check_note_ownership(db, store, candidate.key);
    } catch (const Failure&) {
      continue;
    } catch (const sqlite::Error&) {
      continue;
    }
    // The ownership check has already refused malformed keys, so this parse is expected to
    // succeed.
    const auto note = customer_data::parse_note_key(candidate.key);
    const auto head = pdv_operations::read_pdv_head(db, store, note.kind, note.document);
    // Sending the comment before its document is in the cloud would bring the same refusal again.
    if (head.sync_status != "synced") continue;
    // Stays null on the first retry of an operation, and is stored as such in the record below.
    json previous = nullptr;
    if (const auto stored = sqlite::read_optional_row(db, note_retry_record_row, store, candidate.operation)) {
      auto parsed = parse_json_or_none(*stored);
      if (!parsed) throw Failure("Registro de repetição inválido");
      previous = std::move(*parsed);
      if (note_retry_already_attempted(candidate.last_error, candidate.key, head.revision, previous)) continue;
    }
    // One savepoint for each comment ties its retry record to its requeue. Without the record, the
    // next refusal would be retried with no memory of this attempt.
    sqlite::Savepoint savepoint(db, "ux_note_retry");
    auto document = parse_json_or_none(candidate.document);
    if (!document) throw Failure("Comentário inválido");
    // The earlier record is nested under "previous", so the chain keeps every attempt, with the
    // newest outermost. The "route" and "parent_revision" written here are what
    // note_retry_already_attempted reads next time.
    const json record = {{"immutable_document", std::move(*document)},
                         {"key", candidate.key},
                         {"operation", candidate.operation},
                         {"parent_revision", head.revision},
                         {"previous", std::move(previous)},
                         {"rejected_code", candidate.last_error},
                         {"route", note_route(candidate.key)}};
    // The first attempt inserts revision 1 and each later one adds 1, so the revision equals the
    // number of retries recorded.
    db.prepare(
          "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
          "VALUES(?1,'note_dependency_retry',?2,1,?3) ON CONFLICT(establishment_id,scope,document_key) DO UPDATE SET "
          "revision=patch30_documents.revision+1,document=excluded.document")
        .bind_all(store, candidate.operation, json_read::compact_text(record))
        .run();
    // State and error are tested again so that only a row still as it was read is requeued.
    auto requeue = db.prepare(
        "UPDATE ux_outbox SET state='pending' WHERE establishment_id=?1 AND operation=?2 AND state='error' AND "
        "last_error=?3");
    requeue.bind_all(store, candidate.operation, candidate.last_error).run();
    // Adds 1 when the row was requeued and 0 when it no longer matched, so the total counts real
    // changes rather than candidates.
    count += static_cast<std::uint64_t>(db.changes());
    savepoint.release();
  }
  return count;
}

}  // namespace vexul::ux_preferences
