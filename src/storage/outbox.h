#pragma once

// The one place that writes the bookkeeping of the queue tables. Each domain module keeps its own
// table of operations to push; what they share is done here, from a descriptor of the table's
// column names and state values:
//
// - enqueue by operation id: a new id inserts; the same id with the same content is a replay that
//   writes nothing and hands back what was stored first; other content is refused;
// - claim a row for sending with a 120-second lease (only tables with a lease column), so that of
//   two claimers racing for one row exactly one wins;
// - at start, put the rows a previous process left claimed back to pending;
// - record the outcome of a claimed row while it still carries that claim, or the answer to an
//   unleased row while it is still pending.
//
// Nothing here ever deletes a queue row. SQL is built only from the descriptors' compile-time
// names (checked below to be plain lower-case identifiers) and numbered parameters; every value
// that comes from a caller is bound. Time is whole Unix seconds handed in by the caller from the
// program's clock. Every function runs on the caller's connection and opens no transaction of
// its own. A call that does not fit the descriptor (an operation the table cannot serve, a
// column it does not have) is a fault and throws std::logic_error; database failures throw
// sqlite::Error.

#include "support/sqlite.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexul::outbox {

inline constexpr std::int64_t lease_seconds = 120;

// How a stored content column is compared with the one handed in on a repeat.
enum class Compare {
  exact,        // same SQLite type and value; texts byte for byte
  json,         // equal JSON values (key order and spacing play no part; 2 and 2.0 differ)
  json_member,  // the member `member` of both values equal as JSON (null when absent)
};

struct ContentColumn {
  std::string_view name;
  Compare compare = Compare::exact;
  std::string_view member = {};                    // json_member only
  std::span<const std::string_view> ignored = {};  // json: top-level members left out on both sides
};

// One queue table. An empty name means the table has no such column (or state), and the
// operations that need it are not served for that table.
struct Queue {
  std::string_view table;
  std::string_view store_column = "establishment_id";
  std::string_view operation_column;
  // The operation id is a key of the whole file, so a repeat is looked up by id alone and a row
  // of another store is refused like other content.
  bool operation_unique_in_file = false;
  // Columns enqueue may write besides the store and the operation.
  std::span<const std::string_view> columns = {};
  // Columns compared on a repeat; none: enqueue is not served.
  std::span<const ContentColumn> content = {};
  // Numbered per store by the insert: one more than the store's largest (1 for the first).
  std::string_view store_sequence_column = {};

  std::string_view state_column = "state";
  std::string_view pending = "pending";
  std::string_view claimed = {};
  std::string_view sent = "synced";
  std::string_view error = "error";
  std::string_view conflict = "conflict";
  std::string_view error_column = {};  // code or text of the last answer

  // Lease: Unix seconds until which a claim holds the row; 0 when free. None: not claimable.
  std::string_view lease_column = {};
  std::string_view claim_column = {};         // token of the current claim; NULL when free
  std::string_view attempts_column = {};      // claims counted
  std::string_view attempt_time_column = {};  // time of the last claim, UTC text with milliseconds
  bool claim_clears_error = false;
  std::string_view excluded_column = {};  // 1: never claimed and left alone at start
  std::string_view review_column = {};    // 1: never claimed
  std::string_view claim_order = {};      // oldest first for claim_next
  std::string_view claim_tiebreak = {};   // then by this
};

// Plain lower-case identifiers and values only, so the names can be written into SQL as they are.
constexpr bool plain_name(std::string_view name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

constexpr bool well_formed(const Queue& q) {
  const auto all_plain = [](auto names) {
    for (std::string_view n : names) {
      if (!plain_name(n)) return false;
    }
    return true;
  };
  if (q.table.empty() || q.store_column.empty() || q.operation_column.empty() || q.state_column.empty()) return false;
  if (q.pending.empty() || q.sent.empty()) return false;
  if (!all_plain(std::array{q.table, q.store_column, q.operation_column, q.store_sequence_column, q.state_column,
                            q.pending, q.claimed, q.sent, q.error, q.conflict, q.error_column, q.lease_column,
                            q.claim_column, q.attempts_column, q.attempt_time_column, q.excluded_column,
                            q.review_column, q.claim_order, q.claim_tiebreak}))
    return false;
  if (!all_plain(q.columns)) return false;
  for (const ContentColumn& c : q.content) {
    if (!plain_name(c.name) || !plain_name(c.member) || !all_plain(c.ignored)) return false;
    if ((c.compare == Compare::json_member) == c.member.empty()) return false;
  }
  // A lease needs a claimed state and an order; a claim token or counter needs a lease.
  if (!q.lease_column.empty() && (q.claimed.empty() || q.claim_order.empty())) return false;
  if (q.lease_column.empty() &&
      !(q.claimed.empty() && q.claim_column.empty() && q.attempts_column.empty() && q.attempt_time_column.empty() &&
        q.excluded_column.empty() && q.review_column.empty()))
    return false;
  return true;
}

// The queue tables of the schema, by table name.

namespace detail {
inline constexpr ContentColumn pdv_content[] = {{"before_document", Compare::json_member, "intent"}};
inline constexpr std::string_view pdv_columns[] = {
    "terminal_id", "operator_id",     "entity_kind",    "entity_id",    "expected_revision",
    "action",      "before_document", "after_document", "sale_payload", "created_at"};

inline constexpr ContentColumn ux_content[] = {{"operator"}, {"pref_key"}, {"expected_revision"}, {"document"}};
inline constexpr std::string_view ux_columns[] = {"operator", "pref_key", "expected_revision", "document",
                                                  "terminal_id"};

inline constexpr std::string_view product_admin_stock_base[] = {"stock_base_confirmed_milliunits", "stock_base_version",
                                                                "stock_pending"};
inline constexpr ContentColumn product_admin_content[] = {{"operator"},
                                                          {"terminal"},
                                                          {"product"},
                                                          {"expected_revision"},
                                                          {"document", Compare::json, {}, product_admin_stock_base}};
inline constexpr std::string_view product_admin_columns[] = {"operator",          "terminal", "product",
                                                             "expected_revision", "document", "requested_fields"};

inline constexpr ContentColumn operational_content[] = {{"document"}};
inline constexpr std::string_view operational_columns[] = {"operator", "terminal",          "kind",
                                                           "entity",   "expected_revision", "document"};

inline constexpr ContentColumn event_intent_content[] = {{"event", Compare::json_member, "intent"}};
inline constexpr std::string_view cash_columns[] = {"session_id", "action", "event"};
inline constexpr std::string_view finance_columns[] = {"event"};

inline constexpr std::string_view patch30_envelope_extras[] = {"base_document", "common_event"};
inline constexpr ContentColumn patch30_content[] = {{"intent", Compare::json, {}, patch30_envelope_extras}};
inline constexpr std::string_view patch30_columns[] = {"operator_id", "terminal_id",  "intent",
                                                       "scope",       "document_key", "captured_at"};

inline constexpr ContentColumn card_settlement_content[] = {{"intent", Compare::json}};
inline constexpr std::string_view card_settlement_columns[] = {"intent", "captured_at"};
}  // namespace detail

// PDV operations: a repeat compares the `intent` of `before_document`; claimed oldest first
// (created_at, then operation id), each claim counted in `attempts`. There is no claim column: a
// claim is told from a later one by its lease end, which differs for every claim the row can get
// while an earlier one is still held (a later claim needs the lease passed or the row given back).
inline constexpr Queue pdv_operations{
    .table = "pdv_operations",
    .operation_column = "operation_id",
    .operation_unique_in_file = true,
    .columns = detail::pdv_columns,
    .content = detail::pdv_content,
    .claimed = "syncing",
    .error_column = "last_error",
    .lease_column = "lease_until",
    .attempts_column = "attempts",
    .claim_order = "created_at",
    .claim_tiebreak = "operation_id",
};

// The sending side of local sales: rows come from the trigger on local_sale_outbox, so there is
// nothing to enqueue here. A claim writes a random claim id and the claim time and clears the
// last error; excluded sales are never claimed or reset, sales held for review never claimed.
inline constexpr Queue local_sale_sync_control{
    .table = "local_sale_sync_control",
    .operation_column = "operation_id",
    .state_column = "display_state",
    .claimed = "syncing",
    .error_column = "last_error",
    .lease_column = "lease_until",
    .claim_column = "claim_id",
    .attempt_time_column = "last_attempt_at",
    .claim_clears_error = true,
    .excluded_column = "excluded",
    .review_column = "requires_review",
    .claim_order = "operation_id",
};

inline constexpr Queue ux_outbox{
    .table = "ux_outbox",
    .operation_column = "operation",
    .operation_unique_in_file = true,
    .columns = detail::ux_columns,
    .content = detail::ux_content,
    .error_column = "last_error",
};

// A repeat compares the stored edit record without the stock base that the save adds to it.
inline constexpr Queue product_admin_outbox{
    .table = "product_admin_outbox",
    .operation_column = "operation",
    .operation_unique_in_file = true,
    .columns = detail::product_admin_columns,
    .content = detail::product_admin_content,
    .error_column = "last_error",
};

inline constexpr Queue operational_outbox{
    .table = "operational_outbox",
    .operation_column = "operation",
    .operation_unique_in_file = true,
    .columns = detail::operational_columns,
    .content = detail::operational_content,
    .error_column = "last_error",
};

// The cash journal, also the queue of order advances and their resolutions.
inline constexpr Queue cash_operations{
    .table = "cash_operations",
    .operation_column = "operation_id",
    .columns = detail::cash_columns,
    .content = detail::event_intent_content,
    .store_sequence_column = "sequence",
    .error_column = "last_error",
};

inline constexpr Queue finance_outbox{
    .table = "finance_outbox",
    .operation_column = "operation",
    .operation_unique_in_file = true,
    .columns = detail::finance_columns,
    .content = detail::event_intent_content,
    .store_sequence_column = "sequence",
    .error_column = "error",
};

// Intent queues: the answer is kept as a receipt, not as an error text, so recording an answer
// is left to their modules.
inline constexpr Queue patch30_outbox{
    .table = "patch30_outbox",
    .operation_column = "operation",
    .operation_unique_in_file = true,
    .columns = detail::patch30_columns,
    .content = detail::patch30_content,
    .sent = "confirmed",
};

inline constexpr Queue card_settlement_outbox{
    .table = "card_settlement_outbox",
    .operation_column = "operation",
    .operation_unique_in_file = true,
    .columns = detail::card_settlement_columns,
    .content = detail::card_settlement_content,
    .sent = "confirmed",
};

static_assert(well_formed(pdv_operations) && well_formed(local_sale_sync_control) && well_formed(ux_outbox) &&
              well_formed(product_admin_outbox) && well_formed(operational_outbox) && well_formed(cash_operations) &&
              well_formed(finance_outbox) && well_formed(patch30_outbox) && well_formed(card_settlement_outbox));

// Every described queue, for code that must look at all of them.
inline constexpr const Queue* all_queues[] = {
    &pdv_operations,  &local_sale_sync_control, &ux_outbox,      &product_admin_outbox,   &operational_outbox,
    &cash_operations, &finance_outbox,          &patch30_outbox, &card_settlement_outbox,
};

// A column value as SQLite stores it.
using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;

struct Field {
  std::string_view column;
  Value value;
};
using Row = std::vector<Field>;

// The value of `column` in the row; std::logic_error when the row has none.
const Value& field(const Row& row, std::string_view column);

// The two texts of a refused repeat, chosen by the calling module.
struct Refusals {
  std::string_view reused;      // same id, other content (or a row of another store)
  std::string_view unreadable;  // the stored content compared as JSON is not JSON
};

// Looks for the queue row of `operation` and compares its content with `content` (the queue's
// content columns, all of them). Returns nothing when the id is not queued; the stored content
// columns when it is queued with the same content (a replay: the caller answers as the first
// time). Refusals, in order: a row of another store (where the id is a key of the whole file):
// Failure `reused`; stored content that should be JSON and is not: Failure `unreadable`; other
// content: Failure `reused`. Writes nothing. std::logic_error when the queue has no content
// columns or `content` lacks one, or when a JSON column handed in is not JSON.
std::optional<Row> find_replay(sqlite::Connection& db, const Queue& queue, std::string_view store,
                               std::string_view operation, const Row& content, const Refusals& refusals);

// The same with the content made by `content` only when a stored row is there to compare it with,
// which a new operation never has: for a caller whose content costs more to write than the
// look-up. Content that lacks a column, or is not JSON where it should be, is found only then.
std::optional<Row> find_replay(sqlite::Connection& db, const Queue& queue, std::string_view store,
                               std::string_view operation, const std::function<Row()>& content,
                               const Refusals& refusals);

// Inserts the queue row of `operation` with the given columns; the state and the other columns
// take their defaults, the per-store sequence is numbered. Must run inside the caller's
// transaction. std::logic_error for a column the queue does not list (or listed twice), or
// outside a transaction; a second row for the id fails with the database's constraint error.
void insert(sqlite::Connection& db, const Queue& queue, std::string_view store, std::string_view operation,
            const Row& row);

struct Enqueued {
  bool replay = false;  // the id was queued before with this content; nothing was written
  Row stored;           // replay: the stored content columns
};

// find_replay with the content columns of `row`, then insert when the id is new; for callers
// that have nothing to check between the two. Must run inside the caller's transaction; the
// refusals and faults of both.
Enqueued enqueue(sqlite::Connection& db, const Queue& queue, std::string_view store, std::string_view operation,
                 const Row& row, const Refusals& refusals);

// A row held for sending. `lease_until` also tells this claim from any later one of the row.
struct Claim {
  std::string store;
  std::string operation;
  std::string claim_id;  // 32 lower-case hex digits; empty where the table has no claim column
  std::int64_t lease_until = 0;
};

enum class ClaimFrom {
  due,             // pending (or claimed with its lease passed) and not waiting for a retry time
  due_or_refused,  // also rows in error or conflict: an operator asked to send them again
};

// Claims the row of `operation` at Unix second `now` when it is due: state claimed, lease until
// now + 120, a new claim id, the claim counted and timed, the last error cleared, as the queue
// has those columns. A row is due when its state is pending or claimed (or, with due_or_refused,
// error or conflict) and its lease is at most `now`, and it is neither excluded nor held for
// review. One conditional UPDATE, so of two claimers of one row only one gets the claim.
// Returns nothing when the row is missing or not due. std::logic_error when the queue has no
// lease or `now` is negative or too large for the lease.
std::optional<Claim> claim(sqlite::Connection& db, const Queue& queue, std::string_view store,
                           std::string_view operation, std::int64_t now, ClaimFrom from = ClaimFrom::due);

// Claims the oldest due row of the store (in the queue's claim order) in one statement; nothing
// when none is due. The faults of claim.
std::optional<Claim> claim_next(sqlite::Connection& db, const Queue& queue, std::string_view store, std::int64_t now);

enum class Outcome { sent, error, conflict, retry };

// Records the answer to a claim while the row is still claimed by it (a claim that has been
// reset, given back, finished or overtaken after its lease passed changes nothing): state sent,
// error, conflict, or pending again for `retry` (due at `retry_at`, 0 at once); the lease and the
// claim id are cleared; the error column takes `code` (NULL when none); the claim count stays.
// Returns whether the row changed. std::logic_error when the queue has no lease or lacks the
// state, or `retry_at` is negative.
bool finish(sqlite::Connection& db, const Queue& queue, const Claim& claim, Outcome outcome,
            const std::optional<std::string>& code, std::int64_t retry_at = 0);

// Gives a claim back unanswered: pending, due at once, the last error kept. Returns whether the
// row still carried the claim. std::logic_error when the queue has no lease.
bool release(sqlite::Connection& db, const Queue& queue, const Claim& claim);

// Records the answer to a row of a queue without a lease while it is still pending: state sent,
// error or conflict, or still pending for `retry`; the error column takes `code` (NULL when
// none). A row that has left pending, or no row, changes nothing. Returns whether the row
// changed. std::logic_error when the queue has a lease (answers go through finish), has no error
// column, or lacks the state.
bool record_answer(sqlite::Connection& db, const Queue& queue, std::string_view store, std::string_view operation,
                   Outcome outcome, const std::optional<std::string>& code);

// Start-up: every claimed row of the file, whatever its store and lease, goes back to pending
// with no lease and no claim id; excluded rows stay as they are; the claim count, claim time and
// last error are kept. Returns the number of rows changed. std::logic_error when the queue has
// no lease.
int reset_claimed(sqlite::Connection& db, const Queue& queue);

}  // namespace vexul::outbox
