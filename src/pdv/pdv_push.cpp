/*
 * Takes committed PDV operations out of a leased queue and writes the cloud's answer back into the
 * local database; the sending itself happens elsewhere. A claim picks one due row, reads its
 * stored documents and leases it, and the claimed value then feeds the event and the remote
 * procedure's name. It ends either in a release, matched by its lease end, or in an outcome,
 * matched by operation id alone. The outcome checks the receipts before it changes the operation's
 * state, so a refused receipt rolls back the whole answer and the row keeps its lease, coming due
 * again once that runs out.
 */
#include "pdv/pdv_push.h"

#include "cash/cash_journal.h"
#include "documents/cloud_rows.h"
#include "pdv/local_sale_outcome.h"
#include "pdv/pdv_log.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "support/single_row.h"

#include <array>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace vexul::pdv_operations {

namespace {

using nlohmann::json;
using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;
using sqlite::TextOrNull;

// The database's clock, the one clock of leases and retries.
inline constexpr RowQuery<0, Integer> query_database_now{"SELECT CAST(strftime('%s','now') AS INTEGER)"};

// The oldest due operation of this terminal in the store none of whose dependencies is still
// unsynced: an earlier revision of its entity; the local sale of the sale it changes (a conversion
// carries its own sale); the product edits of its items (not for a cancellation); the opening or
// the closing of the cash session it was recorded in; for a conversion or an order cancellation,
// the cash operations of the order's advances; its customer's record; the quote conversion that
// made the order. A stored text that is not JSON holds nothing here, so its row is still reached
// and found unreadable.
inline constexpr RowQuery<1, Text> query_next_due_operation{
    "SELECT o.operation_id FROM pdv_operations o WHERE o.establishment_id=?1 AND o.terminal_id=(SELECT "
    "installation_id FROM installation_identity WHERE singleton=1) AND o.state IN ('pending','syncing') AND "
    "o.lease_until<=CAST(strftime('%s','now') AS INTEGER) "
    "AND NOT EXISTS(SELECT 1 FROM pdv_operations e WHERE e.establishment_id=o.establishment_id AND "
    "e.state IN ('pending','syncing','error','conflict') AND e.entity_kind=o.entity_kind AND e.entity_id=o.entity_id "
    "AND e.expected_revision<o.expected_revision) "
    "AND (o.action IN ('convert','quote_sale') OR NOT EXISTS(SELECT 1 FROM local_sale_sync_control c WHERE "
    "c.establishment_id=o.establishment_id AND c.operation_id=o.entity_id AND c.display_state<>'synced')) "
    "AND (o.action IN ('cancel','cancel_order','cancel_quote','delete_order') OR NOT json_valid(o.after_document) OR "
    "NOT EXISTS(SELECT 1 FROM json_each(o.after_document,'$.items') i JOIN product_admin_outbox p ON "
    "p.establishment_id=o.establishment_id AND p.product=json_extract(i.value,'$.product_id') WHERE "
    "p.state<>'synced')) "
    "AND NOT EXISTS(SELECT 1 FROM cash_financial_context f JOIN cash_operations c ON "
    "c.establishment_id=f.establishment_id AND ((c.session_id=f.session_id AND c.action='open') OR "
    "(json_valid(f.context) AND c.operation_id=json_extract(f.context,'$.after_close_operation'))) WHERE "
    "f.establishment_id=o.establishment_id AND f.operation_id=o.operation_id AND c.state<>'synced') "
    "AND (o.action NOT IN ('convert','cancel_order') OR NOT EXISTS(SELECT 1 FROM order_advance_events a JOIN "
    "cash_operations c ON c.establishment_id=a.establishment_id AND c.operation_id=a.operation_id WHERE "
    "a.establishment_id=o.establishment_id AND a.order_id=o.entity_id AND c.state<>'synced')) "
    "AND (NOT json_valid(o.after_document) OR NOT EXISTS(SELECT 1 FROM ux_outbox u WHERE "
    "u.establishment_id=o.establishment_id AND u.pref_key='customer:'||json_extract(o.after_document,"
    "'$.customer_id') AND u.state<>'synced')) "
    "AND NOT EXISTS(SELECT 1 FROM pdv_operations q WHERE q.establishment_id=o.establishment_id AND "
    "q.state IN ('pending','syncing','error','conflict') AND q.action='quote_order' AND json_valid(q.after_document) "
    "AND json_extract(q.after_document,'$.converted_order_id')=o.entity_id) "
    "ORDER BY o.created_at,o.operation_id LIMIT 1"};

// load_operation unpacks these columns by position, so the two lists must change together. The
// conversion payload has its own query because it may be NULL, while these columns are read as
// plain, non-null values.
inline constexpr RowQuery<2, Text, Text, Text, Text, Text, Integer, Text, Text, Text, Text> query_operation_row{
    "SELECT operation_id,terminal_id,operator_id,entity_kind,entity_id,expected_revision,action,before_document,"
    "after_document,created_at FROM pdv_operations WHERE establishment_id=?1 AND operation_id=?2"};
inline constexpr RowQuery<2, TextOrNull> query_sale_payload{
    "SELECT sale_payload FROM pdv_operations WHERE establishment_id=?1 AND operation_id=?2"};
// The converted sale of a conversion; none for other actions, NULL when the document has none.
inline constexpr RowQuery<2, TextOrNull> query_converted_sale{
    "SELECT json_extract(after_document,'$.converted_sale_id') FROM pdv_operations WHERE establishment_id=?1 AND "
    "operation_id=?2 AND action IN ('convert','quote_sale')"};
inline constexpr RowQuery<3, Integer, Integer> query_stored_receipt{
    "SELECT applied_version,delta_milliunits FROM local_stock_receipts WHERE establishment_id=?1 AND operation_id=?2 "
    "AND product_id=?3"};

// Null means that the value is not an object or lacks the key; a key holding JSON null still gives
// a pointer. The pointer borrows from `value` and must not outlive it.
const json* member(const json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A member of another type reads the same as an absent one, so callers have a single case to
// refuse.
const std::string* text_member(const json& value, std::string_view key) {
  const json* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A JSON integer within the signed 64-bit range (3.0 is not one).
std::optional<std::int64_t> whole_integer(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  // The parser keeps non-negative integers as unsigned, so 9223372036854775808 counts as an
  // integer here and would turn negative in the conversion below.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

// Marks a fault in the row's stored text, as opposed to one of the database. Only the claim loop
// catches it; a sqlite::Error passes by and ends the claim. It stays inside this file because it
// is not a std::exception.
struct UnreadableRecord {
  std::string message;
};

// The operation's row with its stored documents read; UnreadableRecord when one cannot be.
ClaimedPdvOperation load_operation(sqlite::Connection& db, std::string_view store, const std::string& operation) {
  auto [id, terminal, operator_id, kind, entity, expected, action, before, after, created_at] =
      sqlite::read_single_row(db, query_operation_row, store, operation);
  ClaimedPdvOperation claimed;
  claimed.operation = std::move(id);
  claimed.terminal = std::move(terminal);
  claimed.operator_id = std::move(operator_id);
  claimed.kind = std::move(kind);
  claimed.entity = std::move(entity);
  claimed.expected_revision = expected;
  claimed.action = std::move(action);
  claimed.captured_at = std::move(created_at);
  // With exceptions off, a text that is not JSON comes back as a discarded value instead of
  // throwing. The text "null" is valid JSON and passes.
  claimed.before = json::parse(before, nullptr, false);
  if (claimed.before.is_discarded()) throw UnreadableRecord{"Auditoria inválida"};
  try {
    claimed.document = parse_stored_document(after);
  } catch (const Failure& failure) {
    throw UnreadableRecord{failure.what()};
  }
  // A NULL column leaves the payload empty, which is normal and not an error. Only a text that is
  // present and does not parse makes the row unreadable.
  if (const auto payload = sqlite::read_single_row(db, query_sale_payload, store, operation)) {
    json parsed = json::parse(*payload, nullptr, false);
    if (parsed.is_discarded()) throw UnreadableRecord{"Snapshot de conversão inválido"};
    claimed.sale_payload = std::move(parsed);
  }
  return claimed;
}

// A row that can never be sent as stored leaves the queue in error, so the operations behind it
// still go; its entity stays held until someone looks at it.
void set_aside_unreadable(sqlite::Connection& db, std::string_view store, const std::string& operation,
                          const std::string& message) {
  // Leaving 'pending' and 'syncing' takes the row out of the due query, which is what lets the
  // claim loop move forward instead of finding it again. The same query still counts 'error' as
  // unsynced for the entity: with revision 4 set aside, revision 5 of that entity waits while
  // other entities go on.
  db.prepare(
        "UPDATE pdv_operations SET state='error',lease_until=0,last_error='invalid_local_record' WHERE "
        "establishment_id=?1 AND operation_id=?2")
      .bind_all(store, operation)
      .run();
  log_sink::write_log_line("pdv: operation=" + operation + " invalid local record (" + message +
                           "); set aside in error, its entity held");
}

struct Movement {
  std::string product;
  std::int64_t delta = 0;
};

// An operation that moved no stock gives an empty list, and its answer must then carry an empty
// receipts array, not a missing one.
std::vector<Movement> operation_movements(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  auto read = db.prepare(
      "SELECT product_id,delta_milliunits FROM pdv_stock_movements WHERE establishment_id=?1 AND operation_id=?2 "
      "ORDER BY product_id");
  read.bind_all(store, operation);
  using K = sqlite::ColumnKind;
  static constexpr std::array columns = {K::text, K::integer};
  std::vector<Movement> out;
  while (read.step()) {
    auto row = sqlite::read_current_row(read, columns);
    out.push_back({std::get<std::string>(row[0]), std::get<std::int64_t>(row[1])});
  }
  return out;
}

// The converted sale's receipts, handed to its local sale in this same transaction.
void apply_converted_sale_receipt(sqlite::Connection& db, std::string_view store, const std::string& sale,
                                  const json& answer) {
  // The answer must name the sale this conversion created locally; otherwise another sale's
  // receipts would be applied to it.
  const std::string* sale_id = text_member(answer, "sale_id");
  if (!sale_id || *sale_id != sale) throw Failure("Recibo de conversão inválido");
  const json* receipts = member(answer, "sale_stock_receipts");
  std::vector<cloud_rows::StockProof> proofs;
  try {
    // Thrown only to reach the handler below, so that absent and malformed receipts end in the
    // same refusal.
    if (!receipts) throw json_messages::ReadError("missing");
    proofs = cloud_rows::stock_proofs_from_json_value(*receipts);
  } catch (const json_messages::ReadError&) {
    throw Failure("Recibo de venda incompleto");
  }
  std::vector<offline_sales::StockProof> kept;
  for (auto& proof : proofs) kept.push_back({std::move(proof.product_id), proof.version, proof.delta_milliunits});
  offline_sales::apply_local_sale_receipt(db, store, sale, kept);
}

void apply_stock_receipts(sqlite::Connection& db, std::string_view store, std::string_view operation,
                          const json& answer) {
  const json* receipts = member(answer, "stock_receipts");
  if (!receipts || !receipts->is_array()) throw Failure("Recibo inválido");
  const std::vector<Movement> movements = operation_movements(db, store, operation);
  // Equal counts, distinct products and a matching movement for each receipt together make the
  // match one to one. With movements A -2000 and B -1000, a lone receipt for A fails here, and A
  // sent twice passes here but fails as a duplicate in the loop.
  if (receipts->size() != movements.size()) throw Failure("Recibo incompleto");
  std::set<std::string> seen;
  auto insert = db.prepare(
      "INSERT OR IGNORE INTO local_stock_receipts(establishment_id,operation_id,product_id,applied_version,"
      "delta_milliunits) VALUES(?1,?2,?3,?4,?5)");
  for (const json& receipt : *receipts) {
    const std::string* product = text_member(receipt, "product_id");
    if (!product) throw Failure("Produto inválido");
    const auto version = whole_integer(member(receipt, "version"));
    if (!version) throw Failure("Versão inválida");
    const auto delta = whole_integer(member(receipt, "delta_milliunits"));
    if (!delta) throw Failure("Quantidade inválida");
    if (*version <= 0 || !seen.insert(*product).second) throw Failure("Recibo divergente");
    bool matches = false;
    // The delta must agree in sign as well as in size: a receipt of 2000 does not answer a
    // movement of -2000.
    for (const auto& movement : movements)
      matches = matches || (movement.product == *product && movement.delta == *delta);
    if (!matches) throw Failure("Recibo divergente");
    // The same answer may arrive again after a retry, so a receipt already stored is accepted when
    // it is identical. If version 7 is stored and the answer now says 8, the whole answer is
    // refused and the stored row stays as it was.
    if (const auto stored = sqlite::read_optional_row(db, query_stored_receipt, store, operation, *product)) {
      if (std::get<0>(*stored) != *version || std::get<1>(*stored) != *delta) throw Failure("Recibo alterado");
    }
    insert.bind_all(store, operation, *product, *version, *delta);
    insert.run();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // receipt depends on this.
    insert.reset();
  }
}

}  // namespace

std::optional<ClaimedPdvOperation> claim_next_pdv_operation(sqlite::Connection& db, std::string_view store) {
  // Choosing the row and leasing it share this transaction, as do the rows set aside on the way.
  sqlite::Transaction transaction(db);
  for (;;) {
    const auto next = sqlite::read_optional_row(db, query_next_due_operation, store);
    if (!next) {
      // Commits even though nothing was claimed, because the loop may already have set unreadable
      // rows aside; a rollback would bring them back at the next claim.
      transaction.commit();
      return std::nullopt;
    }
    ClaimedPdvOperation claimed;
    try {
      claimed = load_operation(db, store, *next);
    } catch (const UnreadableRecord& unreadable) {
      set_aside_unreadable(db, store, *next, unreadable.message);
      continue;
    }
    // The due query compares lease_until with this same clock, so the lease is measured from it
    // and not from the process's own time.
    const std::int64_t now = sqlite::read_single_row(db, query_database_now);
    const auto lease = outbox::claim(db, outbox::pdv_operations, store, *next, now);
    // The row was chosen as due in this same transaction, so the lease cannot miss it; if it
    // does, nothing is leased and nothing is sent.
    if (!lease) {
      transaction.commit();
      return std::nullopt;
    }
    // The lease end is kept as the mark of this claim, and the release hands it back to tell this
    // claim from a later one on the same row.
    claimed.lease_until = lease->lease_until;
    transaction.commit();
    return claimed;
  }
}

bool release_pdv_operation(sqlite::Connection& db, std::string_view store, const ClaimedPdvOperation& claimed) {
  return outbox::release(db, outbox::pdv_operations,
                         outbox::Claim{std::string(store), claimed.operation, {}, claimed.lease_until});
}

json pdv_operation_event_to_json(const ClaimedPdvOperation& claimed) {
  // `before` goes out as the JSON that was stored, while `document` is written anew from the
  // parsed document.
  return {{"operation", claimed.operation},
          {"terminal", claimed.terminal},
          {"operator", claimed.operator_id},
          {"kind", claimed.kind},
          {"entity", claimed.entity},
          {"action", claimed.action},
          {"captured_at", claimed.captured_at},
          {"expected_revision", claimed.expected_revision},
          {"before", claimed.before},
          {"document", document::document_to_value(claimed.document)},
          {"sale_payload", claimed.sale_payload ? *claimed.sale_payload : json(nullptr)}};
}

std::string_view pdv_operation_rpc_name(std::string_view kind, std::string_view action,
                                        std::int64_t stock_commitment_version) {
  // Kind and action must match together, and the version must be exactly 1. An order's "convert"
  // with version 1 goes by the stock procedure; a quote's "quote_sale" with version 1, or the same
  // "convert" with version 0 or 2, goes by the general one.
  const bool order_stock =
      (kind == "order" && (action == "order" || action == "convert" || action == "cancel_order")) ||
      (kind == "quote" && action == "quote_order");
  return stock_commitment_version == 1 && order_stock ? "sync_pdv_order_stock_v1" : "sync_pdv_operation_zip23";
}

std::optional<std::string> kept_answer_code(const json& answer) {
  const std::string* code = text_member(answer, "code");
  if (!code) return std::nullopt;
  // The result ends up in last_error, so free text from the answer is not stored. "stock_low" is
  // kept, while "Stock low", an empty text or 81 letters become "invalid_reply".
  bool plain = !code->empty() && code->size() <= 80;
  for (char c : *code) plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  return plain ? *code : std::string("invalid_reply");
}

void apply_pdv_operation_outcome(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                 const json& answer) {
  // The transaction lives inside this wrapper, so an exception unwinds and rolls it back before
  // the caller sees a Failure.
  sqlite::errors_as_failure([&] {
    sqlite::Transaction transaction(db);
    const std::string* status_text = text_member(answer, "status");
    // An answer without a readable status counts as no decision, so the operation is retried
    // rather than closed.
    const std::string status = status_text ? *status_text : "pending";
    const auto code = kept_answer_code(answer);
    // Two layers of absence are flattened here: no row means the action is not a conversion, and a
    // NULL means its document names no sale. Either way the steps for a converted sale are
    // skipped.
    const auto converted_sale =
        sqlite::read_optional_row(db, query_converted_sale, store, operation).value_or(std::nullopt);
    if (status == "accepted") {
      // Checked before anything is stored, so an answer meant for another operation cannot leave
      // receipts under this one.
      const std::string* answered = text_member(answer, "operation");
      if (!answered || *answered != operation) throw Failure("Recibo de outra operação");
      if (converted_sale) apply_converted_sale_receipt(db, store, *converted_sale, answer);
      apply_stock_receipts(db, store, operation, answer);
    } else if ((status == "error" || status == "conflict") && converted_sale) {
      // The local sale of a refused conversion takes the same state and code, and its lease is
      // cleared so that it does not look in progress.
      db.prepare(
            "UPDATE local_sale_sync_control SET display_state=?3,last_error=?4,lease_until=0 WHERE establishment_id=?1 "
            "AND operation_id=?2")
          .bind_all(store, *converted_sale, status, code)
          .run();
    }
    // A status outside the three known ones falls back to pending, which keeps the operation in
    // the queue.
    const std::string state = status == "accepted"   ? "synced"
                              : status == "error"    ? "error"
                              : status == "conflict" ? "conflict"
                                                     : "pending";
    // For a pending row lease_until serves as the retry time: an answer recorded at clock 1000
    // makes it due at 1015, replacing what was left of the claim's lease. The other states set it
    // to 0. The code is written each time, so an answer without one clears the earlier last_error.
    db.prepare(
          "UPDATE pdv_operations SET state=?3,lease_until=CASE WHEN ?3='pending' THEN CAST(strftime('%s','now') AS "
          "INTEGER)+15 ELSE 0 END,last_error=?4 WHERE establishment_id=?1 AND operation_id=?2 AND state<>'synced'")
        .bind_all(store, operation, state, code)
        .run();
    // A refusal stands only with its cash session in review, so both are kept or neither.
    cash::flag_cash_review_on_rejection(db, store, operation, answer);
    transaction.commit();
  });
}

}  // namespace vexul::pdv_operations
