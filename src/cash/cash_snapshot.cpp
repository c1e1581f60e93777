/*
 * Merges pages of configuration, session and movement rows from the cloud into the local cash
 * tables without overriding local work that is still unsettled. apply_cash_snapshot opens a
 * savepoint and hands each row to the function for its kind; a row that must not be applied is
 * skipped silently, while a malformed one throws and ends the page. Revisions decide which copy of
 * a configuration or session is kept, and status 'review' shields a session from later rows until
 * resolves_concurrent_open accepts one. Sessions have to be stored before their movements, because
 * a movement of an unknown session is dropped.
 */
#include "cash/cash_snapshot.h"

#include "cash/cash_records.h"
#include "support/failure.h"
#include "support/json_equal.h"

#include <array>

namespace vexul::cash {

namespace {

using nlohmann::json;

// Meant for SELECT EXISTS queries, which yield exactly one row holding 0 or 1; that is why the
// result of step is not checked.
bool exists(sqlite::Statement& statement) {
  statement.step();
  return statement.column_int64(0) != 0;
}

std::int64_t revision_of(const json& row) {
  const auto revision = whole_member(row, "revision");
  if (!revision) throw Failure("Revisão inválida");
  return *revision;
}

void apply_configuration_row(sqlite::Connection& db, std::string_view store, const json& row) {
  // Only a list of terminals replaces the stored one: anything else from the cloud would leave
  // the overview without the store's terminals until the next good page.
  const auto terminals = row.find("terminals");
  if (terminals != row.end() && terminals->is_array()) {
    db.prepare(
          "INSERT INTO cash_sync_metadata VALUES(?1,?2) ON CONFLICT(establishment_id) DO UPDATE SET "
          "terminals=excluded.terminals")
        .bind_all(store, compact_json(*terminals))
        .run();
  }
  const auto configuration = row.find("configuration");
  if (configuration == row.end() || !configuration->is_object()) return;
  // A local configure operation that has not synced yet keeps the local configuration in place.
  // The terminals list above is already stored by then, since it does not depend on this check.
  if (exists(db.prepare("SELECT EXISTS(SELECT 1 FROM cash_operations WHERE establishment_id=?1 AND "
                        "action='configure' AND state<>'synced')")
                 .bind_all(store))) {
    return;
  }
  const std::string terminal = json_text_field(*configuration, "terminal_id");
  const std::int64_t revision = revision_of(*configuration);
  // The WHERE on the conflict branch ignores older copies: with revision 7 stored, an incoming 6
  // changes nothing, while 7 or 8 replaces the row.
  db.prepare(
        "INSERT INTO cash_configuration VALUES(?1,?2,?3,?4) ON CONFLICT(establishment_id) DO UPDATE SET "
        "terminal_id=excluded.terminal_id,revision=excluded.revision,document=excluded.document WHERE "
        "cash_configuration.revision<=excluded.revision")
      .bind_all(store, terminal, revision, compact_json(*configuration))
      .run();
}

bool text_is(const json& row, std::string_view key, std::string_view value) {
  const auto it = row.find(std::string(key));
  return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Whether this closed remote row may end a local concurrent-open review of the same session.
bool resolves_concurrent_open(sqlite::Connection& db, std::string_view store, const std::string& id, const json& row) {
  if (!text_is(row, "status", "closed")) return false;
  const auto reason = row.find("review_reason");
  // A closed row that still carries a review reason settles nothing; a missing, non-text or empty
  // reason counts as none.
  if (reason != row.end() && reason->is_string() && !reason->get_ref<const std::string&>().empty()) return false;
  const auto closed_at = row.find("closed_at");
  if (closed_at == row.end() || !closed_at->is_string()) return false;
  const auto local = query_cash_session_row(db, store, id);
  if (!local) return false;
  // The local document is parsed before its status is looked at, so an unreadable one raises a
  // Failure even for a session that is not in review.
  const auto document = parse_json_text(local->document);
  if (!document) throw Failure("Sessão local inválida");
  // Only the concurrent_open reason can be lifted by a remote row; a session in review for
  // movement_mismatch stays there.
  if (local->status != "review" || local->review_reason != "concurrent_open") return false;
  // Sales, edits or cancellations of this session that have not synced would be absent from the
  // closed copy, so the review stays until they are through.
  if (!unsynced_sale_operations_of_session(db, store, id).empty()) return false;
  const auto revision = whole_member(row, "revision");
  // The comparison is strict, unlike the <= of the upsert: a local session at revision 3 needs a
  // closed row at 4 or more.
  if (!revision || *revision <= local->revision) return false;
  // Same id is not enough: both copies must agree on who opened the session, where, when, with how
  // much and under which configuration. A field missing or null on the local side counts as a
  // difference.
  static constexpr std::array<std::string_view, 6> identity = {"id",        "terminal_id",   "opened_by",
                                                               "opened_at", "opening_cents", "configuration_revision"};
  for (std::string_view key : identity) {
    if (!document->is_object()) return false;
    const auto mine = document->find(std::string(key));
    if (mine == document->end() || mine->is_null()) return false;
    const auto theirs = row.find(std::string(key));
    if (theirs == row.end() || !json_equal::same_json(*mine, *theirs)) return false;
  }
  return true;
}

void apply_session_row(sqlite::Connection& db, std::string_view store, const json& row) {
  const std::string id = json_text_field(row, "id");
  // Worked out before anything is written, because it reads the local status and reason that the
  // upsert below would replace.
  const bool resolves = resolves_concurrent_open(db, store, id, row);
  // The local session is left untouched while any of these holds: it is in review and this row
  // does not resolve that, a cash operation of it is unsynced and not a superseded proposal, or a
  // sale linked to it is in conflict or error. Resolving lifts only the first condition; the
  // others still block a row that resolves the review.
  if (exists(db.prepare(
                   "SELECT EXISTS(SELECT 1 FROM cash_sessions WHERE establishment_id=?1 AND id=?2 AND status='review' "
                   "AND NOT ?3) OR EXISTS(SELECT 1 FROM cash_operations WHERE establishment_id=?1 AND session_id=?2 "
                   "AND state<>'synced' AND operation_id NOT IN(SELECT operation_id FROM "
                   "order_advance_superseded_proposals WHERE establishment_id=?1)) OR EXISTS(SELECT 1 FROM "
                   "cash_financial_context f JOIN pdv_operations p ON p.establishment_id=f.establishment_id AND "
                   "p.operation_id=f.operation_id WHERE f.establishment_id=?1 AND f.session_id=?2 AND p.state "
                   "IN('conflict','error')) OR EXISTS(SELECT 1 FROM cash_financial_context f JOIN "
                   "local_sale_sync_control c ON c.establishment_id=f.establishment_id AND "
                   "c.operation_id=f.operation_id WHERE f.establishment_id=?1 AND f.session_id=?2 AND "
                   "c.display_state IN('conflict','error'))")
                 .bind_all(store, id, resolves))) {
    return;
  }
  const std::string status = json_text_field(row, "status");
  const std::int64_t revision = revision_of(row);
  // Has to come before the step for open sessions: otherwise an outdated row saying "open" would
  // push the store's real open session into review and then be refused by the upsert. With
  // revision 5 stored, 4 stops here, while 5 and 6 continue.
  if (exists(
          db.prepare("SELECT EXISTS(SELECT 1 FROM cash_sessions WHERE establishment_id=?1 AND id=?2 AND revision>?3)")
              .bind_all(store, id, revision))) {
    return;
  }
  // If a page brings session A and then B, both open, A is stored as open, then moved to review
  // when B arrives, and B ends as the open one. The update leaves A's revision and document alone,
  // so resolves_concurrent_open can later compare them with a closed row.
  if (status == "open") {
    // At most one open session per store: every other open one waits in review.
    db.prepare(
          "UPDATE cash_sessions SET status='review',review_reason='concurrent_open' WHERE establishment_id=?1 AND "
          "status='open' AND id<>?2")
        .bind_all(store, id)
        .run();
  }
  const std::string terminal = json_text_field(row, "terminal_id");
  const auto reason = row.find("review_reason");
  const std::string review_reason = reason != row.end() && reason->is_string() ? reason->get<std::string>() : "";
  // On a conflict the stored terminal keeps its first value, since the update does not list it.
  // The whole row is kept as the document, including fields that are not read here.
  db.prepare(
        "INSERT INTO cash_sessions VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(establishment_id,id) DO UPDATE SET "
        "status=excluded.status,revision=excluded.revision,document=excluded.document,"
        "review_reason=excluded.review_reason WHERE cash_sessions.revision<=excluded.revision")
      .bind_all(store, id, terminal, status, revision, compact_json(row), review_reason)
      .run();
}

void apply_movement_row(sqlite::Connection& db, std::string_view store, const json& row) {
  const std::string session = json_text_field(row, "session_id");
  // Skipping is not an error: the movement can be stored when it is sent again after its session
  // exists.
  if (!exists(db.prepare("SELECT EXISTS(SELECT 1 FROM cash_sessions WHERE establishment_id=?1 AND id=?2)")
                  .bind_all(store, session))) {
    return;
  }
  const std::string operation = json_text_field(row, "operation_id");
  auto known = db.prepare("SELECT components FROM cash_movements WHERE establishment_id=?1 AND operation_id=?2");
  known.bind(1, store).bind(2, operation);
  const auto components = row.find("components");
  // The operation id makes repeated pages harmless: equal components change nothing. Different or
  // missing components put the session in review and leave the stored movement as it was, so
  // neither amount silently wins. Only the components are compared, not the description or the
  // other fields.
  if (known.step()) {
    const auto stored = parse_json_text(known.column_text(0));
    if (!stored) throw Failure("Movimento inválido");
    if (components != row.end() && json_equal::same_json(*stored, *components)) return;
    db.prepare(
          "UPDATE cash_sessions SET status='review',review_reason='movement_mismatch' WHERE establishment_id=?1 AND "
          "id=?2")
        .bind_all(store, session)
        .run();
    return;
  }
  if (components == row.end() || !components->is_object()) throw Failure("Componente inválido");
  MethodCents amounts;
  for (auto it = components->begin(); it != components->end(); ++it) {
    const auto cents = whole_number(it.value());
    // Amounts may be negative, but one such as 12.5 refuses the row before anything of it is
    // inserted.
    if (!cents) throw Failure("Componente inválido");
    amounts.emplace(it.key(), *cents);
  }
  Movement movement;
  movement.store = std::string(store);
  movement.operation = operation;
  movement.session = session;
  movement.terminal = json_text_field(row, "terminal_id");
  movement.operator_id = json_text_field(row, "operator_id");
  movement.kind = json_text_field(row, "kind");
  movement.occurred_at = json_text_field(row, "occurred_at");
  movement.description = json_text_field(row, "description");
  movement.components = std::move(amounts);
  // These two are optional: a sale_id that is not text leaves the movement without a sale, and a
  // mixed that is not a boolean leaves it false. The text fields above throw when missing.
  if (const auto sale = row.find("sale_id"); sale != row.end() && sale->is_string()) movement.sale_id = *sale;
  if (const auto mixed = row.find("mixed"); mixed != row.end() && mixed->is_boolean()) movement.mixed = *mixed;
  insert_cash_movement(db, movement);
}

}  // namespace

std::optional<CashSessionRow> query_cash_session_row(sqlite::Connection& db, std::string_view store,
                                                     std::string_view session) {
  auto read = db.prepare(
      "SELECT document,revision,status,review_reason FROM cash_sessions WHERE establishment_id=?1 AND id=?2");
  read.bind(1, store).bind(2, session);
  if (!read.step()) return std::nullopt;
  return CashSessionRow{read.column_text(0), read.column_int64(1), read.column_text(2), read.column_text(3)};
}

std::vector<std::string> unsynced_sale_operations_of_session(sqlite::Connection& db, std::string_view store,
                                                             std::string_view session) {
  // An operation counts as unsynced as soon as one of the three tables holds it in a state other
  // than 'synced'; one found in none of them counts as synced. DISTINCT gives an operation once
  // however many of the tables match.
  auto read = db.prepare(
      "SELECT DISTINCT m.operation_id FROM cash_movements m WHERE m.establishment_id=?1 AND m.session_id=?2 AND "
      "m.kind IN('sale','edit','cancel') AND (EXISTS(SELECT 1 FROM pdv_operations p WHERE "
      "p.establishment_id=?1 AND p.operation_id=m.operation_id AND p.state<>'synced') OR EXISTS(SELECT 1 FROM "
      "local_sale_sync_control c WHERE c.establishment_id=?1 AND c.operation_id=m.operation_id AND "
      "c.display_state<>'synced') OR EXISTS(SELECT 1 FROM local_sales s WHERE s.establishment_id=?1 AND "
      "s.id=m.operation_id AND s.status<>'synced')) ORDER BY m.operation_id");
  read.bind(1, store).bind(2, session);
  std::vector<std::string> out;
  while (read.step()) out.push_back(read.column_text(0));
  return out;
}

void apply_cash_snapshot(sqlite::Connection& db, std::string_view store, std::string_view kind, const json& rows) {
  // A savepoint: its own transaction when none is open, or a part of the caller's (the closing
  // command records the central's session and its answer together).
  sqlite::Savepoint page(db, "cash_snapshot_page");
  if (!rows.is_array()) throw Failure("Snapshot de caixa inválido");
  for (const json& row : rows) {
    if (kind == "configuration") {
      // A configuration row that is not an object is passed over, whereas sessions and movements
      // raise the same text as a row lacking its first required field.
      if (row.is_object()) apply_configuration_row(db, store, row);
    } else if (kind == "sessions") {
      if (!row.is_object()) throw Failure("Campo inválido: id");
      apply_session_row(db, store, row);
    } else if (kind == "movements") {
      if (!row.is_object()) throw Failure("Campo inválido: session_id");
      apply_movement_row(db, store, row);
    } else {
      throw Failure("Snapshot desconhecido");
    }
  }
  // Reached only when no row has thrown; rows skipped by the rules above count as handled and do
  // not hold the page back.
  page.release();
}

}  // namespace vexul::cash
