/*
 * Builds and runs the SQL of durable operation queues kept in SQLite tables, each described by a
 * Queue that names its table, columns and state values. An operation enters through insert, or
 * through enqueue, which first looks for a stored row of the same operation. In a queue with a
 * lease column, a claim moves the row to the claimed state until a set time, and finish or release
 * settles it only while that claim still holds it. A queue without one takes its answer straight
 * through record_answer. An optional column is an empty name in the descriptor, and the statement
 * builders leave its part out. Misuse by the caller throws std::logic_error, while a refused
 * replay throws Failure.
 */
#include "storage/outbox.h"

#include "support/json_equal.h"
#include "support/json_text.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>
#include <utility>

namespace vexul::outbox {

namespace {

using Json = nlohmann::json;

// Reports a mistake in the calling code or the descriptor. It is a different type from Failure, so
// a handler for refusals does not take it for one.
[[noreturn]] void misuse(const Queue& queue, std::string_view what) {
  throw std::logic_error("outbox " + std::string(queue.table) + ": " + std::string(what));
}

// Descriptor names are plain identifiers and values (checked at compile time), so they are
// written into the statement as they are; state values go in as single-quoted literals.
std::string quoted(std::string_view value) { return "'" + std::string(value) + "'"; }

std::string param(int n) { return "?" + std::to_string(n); }

bool listed(std::span<const std::string_view> names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// The alternative held by the variant picks the bind overload, so null, integer and text each
// reach SQLite with their own type.
void bind_value(sqlite::Statement& stmt, int index, const Value& value) {
  std::visit([&](const auto& v) { stmt.bind(index, v); }, value);
}

// Integers and NULL keep their type, and anything else is read as text. An exact comparison
// therefore tells the integer 5 from the text "5", because variants holding different alternatives
// are never equal.
Value column_value(const sqlite::Statement& stmt, int column) {
  switch (stmt.column_type(column)) {
    case SQLITE_NULL: return nullptr;
    case SQLITE_INTEGER: return stmt.column_int64(column);
    default: return stmt.column_text(column);
  }
}

// Called before a statement naming the lease column is built, since an empty name would only
// surface as an SQL syntax error.
void require_lease(const Queue& queue) {
  if (queue.lease_column.empty()) misuse(queue, "no lease column");
}

// Turns an outcome into the descriptor's own state text. A retry goes back to pending, so the row
// can be claimed again, and an outcome the queue has no state for is refused before any row is
// written.
std::string_view state_of(const Queue& queue, Outcome outcome) {
  std::string_view state;
  switch (outcome) {
    case Outcome::sent: state = queue.sent; break;
    case Outcome::error: state = queue.error; break;
    case Outcome::conflict: state = queue.conflict; break;
    case Outcome::retry: state = queue.pending; break;
  }
  if (state.empty()) misuse(queue, "no state for this outcome");
  return state;
}

// The JSON of a stored or handed-in content column, reduced to what is compared.
std::optional<Json> comparable(const ContentColumn& column, const Value& value) {
  // An empty optional means the value is not readable JSON, which the caller must keep apart from
  // a JSON null, a valid result.
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return std::nullopt;
  Json json;
  try {
    json = json_text::parse(*text);
  } catch (const Failure&) {
    return std::nullopt;
  }
  // Only the named member counts: with member "total", {"total":5,"note":"x"} reduces to 5. A
  // missing member, an explicit null and a document that is not an object all reduce to JSON null.
  if (column.compare == Compare::json_member) {
    if (!json.is_object()) return Json();
    auto it = json.find(std::string(column.member));
    return it == json.end() ? Json() : *it;
  }
  // Ignored names are dropped at the top level only; the same name inside a nested object still
  // takes part in the comparison.
  if (json.is_object()) {
    for (std::string_view name : column.ignored) json.erase(std::string(name));
  }
  return json;
}

// Claimed rows are listed beside pending ones so that work whose holder never finished comes back
// once its lease ends. The bound is inclusive: a row leased until 1060 is passed over at 1059 and
// taken at 1060. Error and conflict rows join only when the caller asks for refused ones.
std::string due_condition(const Queue& queue, ClaimFrom from, int now_param) {
  std::string states = quoted(queue.pending) + "," + quoted(queue.claimed);
  if (from == ClaimFrom::due_or_refused) {
    for (std::string_view s : {queue.error, queue.conflict}) {
      if (!s.empty()) states += "," + quoted(s);
    }
  }
  std::string sql = std::string(queue.state_column) + " IN (" + states + ") AND " + std::string(queue.lease_column) +
                    "<=" + param(now_param);
  // The test is for exactly 0, so a NULL in the excluded or review column keeps the row out just
  // as a 1 does.
  if (!queue.excluded_column.empty()) sql += " AND " + std::string(queue.excluded_column) + "=0";
  if (!queue.review_column.empty()) sql += " AND " + std::string(queue.review_column) + "=0";
  return sql;
}

// ?1 store, ?2 now, ?3 lease end, ?4 claim id (when the queue has the column).
std::string claim_assignments(const Queue& queue) {
  std::string sql =
      std::string(queue.state_column) + "=" + quoted(queue.claimed) + "," + std::string(queue.lease_column) + "=?3";
  if (!queue.claim_column.empty()) sql += "," + std::string(queue.claim_column) + "=?4";
  // The attempt is counted when the row is claimed, not when it is finished, so a claim that is
  // abandoned or released still counts.
  if (!queue.attempts_column.empty()) {
    sql += "," + std::string(queue.attempts_column) + "=" + std::string(queue.attempts_column) + "+1";
  }
  if (!queue.attempt_time_column.empty()) {
    // The time bound as ?2 is in whole Unix seconds, so 90 is written as 1970-01-01T00:01:30.000Z.
    sql += "," + std::string(queue.attempt_time_column) + "=strftime('%Y-%m-%dT%H:%M:%fZ',?2,'unixepoch')";
  }
  if (queue.claim_clears_error && !queue.error_column.empty()) sql += "," + std::string(queue.error_column) + "=NULL";
  return sql;
}

struct ClaimStart {
  std::string claim_id;
  std::int64_t lease_until = 0;
};

ClaimStart start_claim(sqlite::Connection& db, const Queue& queue, std::int64_t now) {
  require_lease(queue);
  // Checked before the addition below, which would otherwise overflow a signed integer for a time
  // close to the maximum.
  if (now < 0 || now > std::numeric_limits<std::int64_t>::max() - lease_seconds) misuse(queue, "time out of range");
  ClaimStart start{.claim_id = {}, .lease_until = now + lease_seconds};
  // Sixteen random bytes give a token of 32 hex digits, new for each claim, so a later claim of
  // the same row can be told from an earlier one.
  if (!queue.claim_column.empty()) start.claim_id = sqlite::query_text(db, "SELECT lower(hex(randomblob(16)))").value();
  return start;
}

void bind_claim(sqlite::Statement& stmt, const Queue& queue, std::string_view store, std::int64_t now,
                const ClaimStart& start) {
  // Numbers 1 to 4 are the ones claim_assignments and due_condition write; ?4 is bound only when
  // the queue has a claim column, as the statement does not contain it otherwise.
  stmt.bind(1, store).bind(2, now).bind(3, start.lease_until);
  if (!queue.claim_column.empty()) stmt.bind(4, start.claim_id);
}

// The row still held by this claim: ?1 store, ?2 operation, ?3 the claim's token.
std::string held_by_claim(const Queue& queue) {
  // Matching the state and the token together is what stops a late holder from settling a row that
  // has since been claimed by another. Without a claim column the lease end serves as the token,
  // so a row leased until 1060 and then until 1200 no longer matches the first claim.
  return std::string(queue.store_column) + "=?1 AND " + std::string(queue.operation_column) + "=?2 AND " +
         std::string(queue.state_column) + "=" + quoted(queue.claimed) + " AND " +
         std::string(queue.claim_column.empty() ? queue.lease_column : queue.claim_column) + "=?3";
}

// Must choose between lease end and claim id by the same test as held_by_claim. It takes ?1 to ?3,
// so callers number their own parameters from ?4.
void bind_held(sqlite::Statement& stmt, const Queue& queue, const Claim& claim) {
  stmt.bind(1, claim.store).bind(2, claim.operation);
  if (queue.claim_column.empty()) {
    stmt.bind(3, claim.lease_until);
  } else {
    stmt.bind(3, claim.claim_id);
  }
}

}  // namespace

// The reference points into the row, which must outlive it. A missing column is a caller's mistake
// and throws; it is not treated as null.
const Value& field(const Row& row, std::string_view column) {
  for (const Field& f : row) {
    if (f.column == column) return f.value;
  }
  throw std::logic_error("outbox: no column " + std::string(column) + " in the row");
}

namespace {

// The content columns of `content` in the queue's order.
std::vector<const Value*> wanted_columns(const Queue& queue, const Row& content) {
  // These are pointers into `content`, so that row must stay alive and unchanged while they are
  // used. The queue's order lets find_stored pair entry i with content column i.
  std::vector<const Value*> wanted;
  for (const ContentColumn& c : queue.content) wanted.push_back(&field(content, c.name));
  return wanted;
}

// find_replay, with `content` asked for only once a stored row is found.
std::optional<Row> find_stored(sqlite::Connection& db, const Queue& queue, std::string_view store,
                               std::string_view operation, const std::function<const Row&()>& content,
                               const Refusals& refusals) {
  if (queue.content.empty()) misuse(queue, "no content columns");
  std::string sql = "SELECT " + std::string(queue.store_column);
  for (const ContentColumn& c : queue.content) sql += "," + std::string(c.name);
  sql += " FROM " + std::string(queue.table) + " WHERE ";
  // When operation ids are unique across the file, the store is left out of the search, so a row
  // under another store is found and refused below as reused; with the store in the condition it
  // would look like a new operation.
  if (queue.operation_unique_in_file) {
    sql += std::string(queue.operation_column) + "=?1";
  } else {
    sql += std::string(queue.store_column) + "=?2 AND " + std::string(queue.operation_column) + "=?1";
  }
  auto stmt = db.prepare(sql);
  stmt.bind(1, operation);
  if (!queue.operation_unique_in_file) stmt.bind(2, store);
  if (!stmt.step()) return std::nullopt;

  // The store is compared before the content is asked for, so a row of another store is refused
  // without building it.
  if (stmt.column_type(0) != SQLITE_TEXT || stmt.column_text(0) != store) throw Failure(std::string(refusals.reused));
  const std::vector<const Value*> wanted = wanted_columns(queue, content());
  Row stored;
  bool same = true;
  for (std::size_t i = 0; i < queue.content.size(); ++i) {
    const ContentColumn& c = queue.content[i];
    // Column 0 of the result is the store, so content column i is read at i + 1.
    Value value = column_value(stmt, static_cast<int>(i) + 1);
    if (c.compare == Compare::exact) {
      // A difference does not end the loop: a later stored column that is not readable JSON is
      // still reported as unreadable, which takes precedence over reused.
      same = same && value == *wanted[i];
    } else {
      const auto stored_json = comparable(c, value);
      if (!stored_json) throw Failure(std::string(refusals.unreadable));
      const auto wanted_json = comparable(c, *wanted[i]);
      if (!wanted_json) misuse(queue, "content handed in is not JSON");
      same = same && json_equal::same_json(*stored_json, *wanted_json);
    }
    stored.push_back({c.name, std::move(value)});
  }
  if (!same) throw Failure(std::string(refusals.reused));
  return stored;
}

}  // namespace

std::optional<Row> find_replay(sqlite::Connection& db, const Queue& queue, std::string_view store,
                               std::string_view operation, const Row& content, const Refusals& refusals) {
  if (queue.content.empty()) misuse(queue, "no content columns");
  // The content handed in is only scanned here (no value built): it is read as a value when a
  // stored row is there to compare it with, which a new operation never has.
  for (const ContentColumn& c : queue.content) {
    // field throws when a content column is missing, so an incomplete row is caught even for a new
    // operation that has nothing to be compared with.
    const Value& value = field(content, c.name);
    if (c.compare != Compare::exact) {
      const auto* text = std::get_if<std::string>(&value);
      if (text == nullptr || !Json::accept(*text)) misuse(queue, "content handed in is not JSON");
    }
  }
  return find_stored(
      db, queue, store, operation, [&]() -> const Row& { return content; }, refusals);
}

std::optional<Row> find_replay(sqlite::Connection& db, const Queue& queue, std::string_view store,
                               std::string_view operation, const std::function<Row()>& content,
                               const Refusals& refusals) {
  // Holds the built row in this frame until find_stored returns, because the comparison keeps
  // pointers into it. The callback runs at most once, and not at all when no row is stored.
  std::optional<Row> made;
  return find_stored(
      db, queue, store, operation,
      [&]() -> const Row& {
        made = content();
        return *made;
      },
      refusals);
}

void insert(sqlite::Connection& db, const Queue& queue, std::string_view store, std::string_view operation,
            const Row& row) {
  // Requiring the caller's transaction makes the queued row commit or roll back together with the
  // caller's other writes.
  if (!db.in_transaction()) misuse(queue, "insert outside a transaction");
  std::string names = std::string(queue.store_column) + "," + std::string(queue.operation_column);
  std::string values = "?1,?2";
  std::vector<std::string_view> used;
  // The store and the operation take ?1 and ?2, so the first field of the row becomes ?3, matching
  // the i + 3 used when the values are bound.
  int n = 2;
  for (const Field& f : row) {
    // The statement names the descriptor's own constant, never the caller's text.
    const std::string_view* column = nullptr;
    for (const std::string_view& c : queue.columns) {
      if (c == f.column) column = &c;
    }
    // Refuses a column the descriptor does not list as well as one given twice in the same row.
    if (column == nullptr || listed(used, f.column)) misuse(queue, "column " + std::string(f.column) + " not writable");
    used.push_back(*column);
    names += "," + std::string(*column);
    values += "," + param(++n);
  }
  if (!queue.store_sequence_column.empty()) {
    names += "," + std::string(queue.store_sequence_column);
    // The next number is worked out inside the INSERT and per store: a store with no rows gets 1,
    // and one whose highest is 7 gets 8.
    values += ",(SELECT coalesce(max(" + std::string(queue.store_sequence_column) + "),0)+1 FROM " +
              std::string(queue.table) + " WHERE " + std::string(queue.store_column) + "=?1)";
  }
  auto stmt = db.prepare("INSERT INTO " + std::string(queue.table) + "(" + names + ") VALUES(" + values + ")");
  stmt.bind(1, store).bind(2, operation);
  for (std::size_t i = 0; i < row.size(); ++i) bind_value(stmt, static_cast<int>(i) + 3, row[i].value);
  stmt.run();
}

Enqueued enqueue(sqlite::Connection& db, const Queue& queue, std::string_view store, std::string_view operation,
                 const Row& row, const Refusals& refusals) {
  if (!db.in_transaction()) misuse(queue, "enqueue outside a transaction");
  // The search and the insert share the caller's transaction. A repeat with equal content writes
  // nothing and hands back the stored content columns; a repeat with different content leaves here
  // as a Failure.
  if (auto stored = find_replay(db, queue, store, operation, row, refusals)) {
    return {.replay = true, .stored = std::move(*stored)};
  }
  insert(db, queue, store, operation, row);
  return {};
}

// Claims one known operation. The due test is part of the UPDATE itself, so of two callers trying
// the same row the second finds the lease already moved and gets nothing.
std::optional<Claim> claim(sqlite::Connection& db, const Queue& queue, std::string_view store,
                           std::string_view operation, std::int64_t now, ClaimFrom from) {
  const ClaimStart start = start_claim(db, queue, now);
  auto stmt = db.prepare("UPDATE " + std::string(queue.table) + " SET " + claim_assignments(queue) + " WHERE " +
                         std::string(queue.store_column) + "=?1 AND " + std::string(queue.operation_column) +
                         "=?5 AND " + due_condition(queue, from, 2));
  bind_claim(stmt, queue, store, now, start);
  // The operation is ?5 even when the queue has no claim column and ?4 is absent, since SQLite
  // binds by the written number, not by position.
  stmt.bind(5, operation);
  stmt.run();
  // No changed row covers several cases alike: the operation does not exist, its lease still runs,
  // its state does not qualify, or it is excluded or in review.
  if (db.changes() != 1) return std::nullopt;
  return Claim{std::string(store), std::string(operation), start.claim_id, start.lease_until};
}

std::optional<Claim> claim_next(sqlite::Connection& db, const Queue& queue, std::string_view store, std::int64_t now) {
  const ClaimStart start = start_claim(db, queue, now);
  std::string order = std::string(queue.claim_order);
  if (!queue.claim_tiebreak.empty()) order += "," + std::string(queue.claim_tiebreak);
  // The choice and the lease are one statement: no other writer comes in between.
  const std::string due = due_condition(queue, ClaimFrom::due, 2);
  auto stmt = db.prepare("UPDATE " + std::string(queue.table) + " SET " + claim_assignments(queue) + " WHERE " +
                         std::string(queue.store_column) + "=?1 AND " + std::string(queue.operation_column) +
                         "=(SELECT " + std::string(queue.operation_column) + " FROM " + std::string(queue.table) +
                         " WHERE " + std::string(queue.store_column) + "=?1 AND " + due + " ORDER BY " + order +
                         " LIMIT 1) RETURNING " + std::string(queue.operation_column));
  bind_claim(stmt, queue, store, now, start);
  // With nothing due the inner SELECT yields NULL, which equals no operation, so no row is updated
  // or returned.
  if (!stmt.step()) return std::nullopt;
  // Read while the statement still stands on the returned row, before it is run on.
  Claim claimed{std::string(store), stmt.column_text(0), start.claim_id, start.lease_until};
  stmt.run();
  return claimed;
}

// Settles a claimed row and answers whether this claim still held it. False means nothing was
// written, for instance because the lease ended and another claim took the row, or because the
// same claim was already finished.
bool finish(sqlite::Connection& db, const Queue& queue, const Claim& claim, Outcome outcome,
            const std::optional<std::string>& code, std::int64_t retry_at) {
  require_lease(queue);
  const std::string_view state = state_of(queue, outcome);
  if (retry_at < 0) misuse(queue, "retry time out of range");
  std::string sql = "UPDATE " + std::string(queue.table) + " SET " + std::string(queue.state_column) + "=?4," +
                    std::string(queue.lease_column) + "=?5";
  if (!queue.claim_column.empty()) sql += "," + std::string(queue.claim_column) + "=NULL";
  if (!queue.error_column.empty()) sql += "," + std::string(queue.error_column) + "=?6";
  auto stmt = db.prepare(sql + " WHERE " + held_by_claim(queue));
  bind_held(stmt, queue, claim);
  // For a retry the lease column holds the earliest time of the next claim: with retry_at 1300 the
  // row is pending but not due until 1300. Other outcomes store 0.
  stmt.bind(4, state).bind(5, outcome == Outcome::retry ? retry_at : std::int64_t{0});
  if (!queue.error_column.empty()) stmt.bind(6, code);
  stmt.run();
  return db.changes() == 1;
}

// Gives the row back without an outcome. A lease of 0 makes it due at once, and the stored error
// and attempt count stay as they are.
bool release(sqlite::Connection& db, const Queue& queue, const Claim& claim) {
  require_lease(queue);
  std::string sql = "UPDATE " + std::string(queue.table) + " SET " + std::string(queue.state_column) + "=" +
                    quoted(queue.pending) + "," + std::string(queue.lease_column) + "=0";
  if (!queue.claim_column.empty()) sql += "," + std::string(queue.claim_column) + "=NULL";
  auto stmt = db.prepare(sql + " WHERE " + held_by_claim(queue));
  bind_held(stmt, queue, claim);
  stmt.run();
  return db.changes() == 1;
}

bool record_answer(sqlite::Connection& db, const Queue& queue, std::string_view store, std::string_view operation,
                   Outcome outcome, const std::optional<std::string>& code) {
  if (!queue.lease_column.empty()) misuse(queue, "answers to a leased queue go through finish");
  if (queue.error_column.empty()) misuse(queue, "no error column");
  const std::string_view state = state_of(queue, outcome);
  // Only a pending row takes an answer, so once it is marked sent, a second answer changes nothing
  // and returns false. A retry leaves the row pending, and a later answer can still be recorded.
  auto stmt = db.prepare("UPDATE " + std::string(queue.table) + " SET " + std::string(queue.state_column) + "=?3," +
                         std::string(queue.error_column) + "=?4 WHERE " + std::string(queue.store_column) + "=?1 AND " +
                         std::string(queue.operation_column) + "=?2 AND " + std::string(queue.state_column) + "=" +
                         quoted(queue.pending));
  stmt.bind(1, store).bind(2, operation).bind(3, state).bind(4, code);
  stmt.run();
  return db.changes() == 1;
}

// Puts claimed rows of every store back to pending, even those whose lease still runs. A Claim
// handed out earlier does not match a row that is back to pending, so its holder gets false from
// finish or release.
int reset_claimed(sqlite::Connection& db, const Queue& queue) {
  require_lease(queue);
  std::string sql = "UPDATE " + std::string(queue.table) + " SET " + std::string(queue.state_column) + "=" +
                    quoted(queue.pending) + "," + std::string(queue.lease_column) + "=0";
  if (!queue.claim_column.empty()) sql += "," + std::string(queue.claim_column) + "=NULL";
  sql += " WHERE " + std::string(queue.state_column) + "=" + quoted(queue.claimed);
  // Excluded rows keep their claimed state and are not part of the returned count.
  if (!queue.excluded_column.empty()) sql += " AND " + std::string(queue.excluded_column) + "=0";
  db.exec(sql);
  return db.changes();
}

}  // namespace vexul::outbox
