// The one road by which a finance receipt of the cloud reaches the local database.

#include "finance/finance_records.h"
#include "finance/finance_sync.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/single_row.h"

#include <limits>

namespace vexul::finance_sync {

namespace {

using finance::compact;
using finance::member;
using json_equal::same_json;

inline constexpr sqlite::RowQuery<2, sqlite::Text> query_stored_finance_event{
    "SELECT event FROM finance_outbox WHERE establishment_id=?1 AND operation=?2"};
// Searches by operation alone, without the store, so that a UUID already used by another
// establishment is found and refused instead of being taken for a new operation.
inline constexpr sqlite::RowQuery<1, sqlite::Text, sqlite::Text> query_finance_outbox_row{
    "SELECT establishment_id,event FROM finance_outbox WHERE operation=?1"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> query_stored_finance_receipt{
    "SELECT receipt FROM finance_sync_receipts WHERE establishment_id=?1 AND operation=?2"};

// Bounds the compact text of the whole receipt. Four records at the single-record limit of
// 3,000,000 bytes would already fill it, so this limit can be reached long before sixty records
// are.
constexpr std::size_t receipt_limit_bytes = 12'000'000;
constexpr std::size_t records_limit = 60;
constexpr std::size_t entries_limit = 2;

// An empty result stands for unreadable text; each caller turns it into a failure that names the
// stored row at fault.
std::optional<Json> parse(std::string_view text) {
  try {
    return json_text::parse(text);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

bool text_equals(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// Records the cloud's refusal of a pushed event. It makes one UPDATE on the outbox row and leaves
// records, entries, stored receipts and the cursor alone.
void refuse(sqlite::Connection& db, std::string_view store, const std::string& operation, const Json& pushed,
            const Json& receipt) {
  const Json& code = member(receipt, "code");
  if (!is_finance_code(code)) throw Failure("Recusa financeira inválida");
  // A conflict is stored under that name and a rejection as 'error'. Neither is 'synced', so
  // finance_record_has_local_changes goes on counting the event as local work.
  const Json& status = member(receipt, "status");
  if (!text_equals(status, "conflict") && !text_equals(status, "rejected")) throw Failure("Estado financeiro inválido");
  const std::string stored = sqlite::read_single_row(db, query_stored_finance_event, store, operation);
  const auto event = parse(stored);
  if (!event) throw Failure("Fila financeira inválida");
  // The refusal speaks of the content that was pushed, so it may mark the row only while the row
  // still holds that content.
  if (!same_json(*event, pushed)) throw Failure("Conteúdo financeiro mudou; dados preservados");
  // A row already synced stays as it is, and the call still succeeds.
  db.prepare(
        "UPDATE finance_outbox SET state=?3,error=?4 WHERE establishment_id=?1 AND operation=?2 AND state<>'synced'")
      .bind_all(store, operation, text_equals(status, "conflict") ? "conflict" : "error",
                code.get_ref<const std::string&>())
      .run();
}

// Sequences count from 1. Zero, negative numbers and values that are not integers give an empty
// result.
std::optional<std::int64_t> positive_sequence(const Json& value) {
  const auto n = finance::json_integer(value);
  if (!n || *n < 1) return std::nullopt;
  return n;
}

}  // namespace

// The code ends up in the outbox's error column, so its form is checked strictly. The prefix
// alone, eight bytes long, is the shortest code accepted, and the explicit ASCII ranges refuse
// accented letters, spaces and punctuation.
bool is_finance_code(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& code = value.get_ref<const std::string&>();
  if (code.size() < 8 || code.size() > 99 || !code.starts_with("finance_")) return false;
  for (const char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// With `pushed`, the receipt answers an event this side sent and may be a refusal; without it,
// only an accepted receipt will do. An accepted receipt is checked as a whole before the
// transaction opens. The commit is the last step, so a failure in any single record or entry means
// the receipt is not committed in part.
void apply_finance_receipt(sqlite::Connection& db, std::string_view store, const std::optional<Json>& pushed,
                           const Json& receipt, bool advance_cursor) {
  if (!text_equals(member(receipt, "protocol"), receipt_protocol) || !text_equals(member(receipt, "store"), store))
    throw Failure("Recibo financeiro pertence a outro contrato/estabelecimento");
  const std::string operation = receipt_uuid_text(receipt, "operation");
  if (pushed) {
    if (!text_equals(member(*pushed, "operation"), operation) || !text_equals(member(*pushed, "store"), store))
      throw Failure("Tentativa financeira divergente");
    // A refusal leaves here, before the sequence, event, records and entries are looked at, so it
    // does not need to carry them.
    if (!text_equals(member(receipt, "status"), "accepted")) return refuse(db, store, operation, *pushed, receipt);
  } else if (!text_equals(member(receipt, "status"), "accepted")) {
    throw Failure("Recibo financeiro não confirmado");
  }

  const auto sequence = positive_sequence(member(receipt, "sequence"));
  if (!sequence) throw Failure("Sequência financeira inválida");
  const Json& event = member(receipt, "event");
  // The operation must agree in the receipt, in its event and in the command inside the event.
  // When the event was pushed from here, it must also equal what was sent in full, not only by its
  // identity.
  const bool matches = text_equals(member(event, "protocol"), "finance_local_patch29") &&
                       text_equals(member(event, "operation"), operation) &&
                       text_equals(member(event, "store"), store) &&
                       text_equals(member(member(member(event, "intent"), "command"), "operation"), operation) &&
                       (!pushed || same_json(event, *pushed));
  if (!matches) throw Failure("Recibo não corresponde à operação financeira original");
  // These two calls are made only for their checks: they throw when the operator or the terminal
  // is not a UUID, and their results are not used.
  receipt_uuid_text(member(event, "intent"), "operator");
  receipt_uuid_text(member(event, "intent"), "terminal");
  const Json& records = member(receipt, "records");
  if (!records.is_array() || records.size() > records_limit) throw Failure("Recibo financeiro sem registros válidos");
  const Json& entries = member(receipt, "entries");
  if (!entries.is_array() || entries.size() > entries_limit) throw Failure("Recibo financeiro sem lançamentos válidos");
  // Nested deeper than any reader of this program takes, a receipt could not be written out
  // safely; it is refused like one past the size limit.
  if (json_read::nesting_reaches_budget(receipt) || compact(receipt).size() > receipt_limit_bytes)
    throw Failure("Recibo financeiro excede o limite");
  // The "duplicate" member is left out of the stored form, so a repeated answer that differs only
  // there still equals the receipt kept earlier.
  Json stored_form = receipt;
  stored_form.erase("duplicate");
  const std::string stored_text = compact(stored_form);

  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // write between the checks below and the writes that rely on them.
  sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
  // The outbox row is settled first: every entry refers to it, and the operation's own event, now
  // synced, no longer counts as local work when its records are applied.
  if (auto row = sqlite::read_optional_row(db, query_finance_outbox_row, operation)) {
    auto& [row_store, row_event] = *row;
    const auto local = parse(row_event);
    if (!local) throw Failure("Fila financeira inválida");
    // The existing row must belong to this store and hold this very event; the same UUID with
    // other content is a different operation and stops the receipt.
    if (row_store != store || !same_json(*local, event))
      throw Failure("UUID financeiro reutilizado; dados preservados");
    db.prepare("UPDATE finance_outbox SET state='synced',error=NULL WHERE operation=?1").bind_all(operation).run();
  } else {
    // An operation with no row here enters the outbox as already synced. It takes the store's next
    // local sequence: 8 when the highest is 7, and 1 when the store has no rows.
    db.prepare(
          "INSERT INTO finance_outbox(operation,establishment_id,event,state,sequence) "
          "VALUES(?1,?2,?3,'synced',(SELECT "
          "coalesce(max(sequence),0)+1 FROM finance_outbox WHERE establishment_id=?2))")
        .bind_all(operation, store, compact(event))
        .run();
  }
  // A receipt kept earlier must equal this one, its sequence included. When it does, the steps
  // below still run; they tolerate repetition because equal records and entries are accepted
  // again.
  if (const auto kept = sqlite::read_optional_row(db, query_stored_finance_receipt, store, operation)) {
    const auto earlier = parse(*kept);
    if (!earlier) throw Failure("Recibo financeiro armazenado inválido");
    if (!same_json(*earlier, stored_form)) throw Failure("Recibo financeiro mudou; dados preservados");
  }
  for (const Json& item : records) apply_receipt_record(db, store, item);
  for (const Json& item : entries) apply_receipt_entry(db, store, operation, item);
  db.prepare("INSERT INTO finance_sync_receipts VALUES(?1,?2,?3,?4) ON CONFLICT(establishment_id,operation) DO NOTHING")
      .bind_all(store, operation, *sequence, stored_text)
      .run();
  // The cursor never moves back. From a cursor of 12, a receipt with sequence 15 moves it to 15
  // when advance_cursor is set; otherwise 0 is offered, max() keeps 12, and a new row starts at 0.
  // Either way the sync becomes active and its last error is cleared.
  db.prepare(
        "INSERT INTO finance_sync_state(establishment_id,cursor,active) VALUES(?1,?2,1) ON CONFLICT(establishment_id) "
        "DO UPDATE SET cursor=max(cursor,excluded.cursor),active=1,last_error=NULL")
      .bind_all(store, advance_cursor ? *sequence : std::int64_t{0})
      .run();
  transaction.commit();
}

}  // namespace vexul::finance_sync
