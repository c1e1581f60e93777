// The finance events this terminal pushes and the finance pages it pulls.

#include "finance/finance_records.h"
#include "finance/finance_sync.h"
#include "support/failure.h"
#include "support/json_text.h"
#include "support/single_row.h"

#include <array>

namespace vexul::finance_sync {

namespace {

using finance::member;

inline constexpr sqlite::RowQuery<1, sqlite::Integer> query_finance_sync_cursor{
    "SELECT cursor FROM finance_sync_state WHERE establishment_id=?1"};

constexpr std::size_t page_rows_limit = 20;

bool text_equals(const Json& value, std::string_view expected) {
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

}  // namespace

// Returns the oldest events first and marks nothing as sent, so the same events come back until
// their state changes. One unreadable event refuses the whole batch instead of letting later ones
// pass it.
std::vector<Json> pending_finance_events(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                         std::string_view operator_id) {
  static constexpr std::array columns = {sqlite::ColumnKind::text};
  // The operator is picked before the limit: events of other operators of this terminal never
  // crowd this operator's out of the 25.
  auto rows = db.prepare(
      "SELECT event FROM finance_outbox WHERE establishment_id=?1 AND state='pending' AND "
      "json_extract(event,'$.intent.terminal')=?2 AND json_extract(event,'$.intent.operator')=?3 ORDER BY sequence "
      "LIMIT 25");
  rows.bind(1, store).bind(2, terminal).bind(3, operator_id);
  std::vector<Json> events;
  while (rows.step()) {
    const std::string text = std::get<std::string>(sqlite::read_current_row(rows, columns)[0]);
    try {
      events.push_back(json_text::parse(text));
    } catch (const Failure&) {
      throw Failure("Fila financeira inválida");
    }
  }
  return events;
}

// Takes the list by value so that the first match can be moved out of it instead of copied.
std::optional<Json> find_entry_by_intent_operator(std::vector<Json> events,
                                                  const local_session::LocalSession& session) {
  for (Json& event : events) {
    if (text_equals(member(member(event, "intent"), "operator"), session.operator_id)) return std::move(event);
  }
  return std::nullopt;
}

// A store without a state row starts at 0, which lets any positive sequence through.
std::int64_t finance_sync_cursor(sqlite::Connection& db, std::string_view store) {
  return sqlite::read_optional_row(db, query_finance_sync_cursor, store).value_or(0);
}

// Applies one pulled page in order and returns its row count, 0 for an empty page. It opens no
// transaction, so rows ahead of a refused one have already been handed on when it throws.
std::size_t ingest_finance_page(sqlite::Connection& db, std::string_view store, std::int64_t cursor, const Json& page) {
  if (!page.is_object() || !text_equals(member(page, "protocol"), page_protocol) ||
      !text_equals(member(page, "store"), store))
    throw Failure("Página financeira divergente");
  const Json& rows = member(page, "rows");
  if (!rows.is_array() || rows.size() > page_rows_limit) throw Failure("Página financeira inválida");
  std::int64_t previous = cursor;
  for (const Json& row : rows) {
    const auto sequence = finance::json_integer(member(row, "sequence"));
    // Sequences must climb strictly but may skip. After cursor 7, rows 8 and 10 pass, while a 7 or
    // a second 8 is refused.
    if (!sequence || *sequence <= previous) throw Failure("Sequência financeira regressiva");
    const Json& receipt = member(row, "receipt");
    // `sequence` holds a value by now, so a receipt whose sequence is not an integer compares
    // unequal and is refused too.
    if (finance::json_integer(member(receipt, "sequence")) != sequence)
      throw Failure("Sequência financeira não corresponde ao recibo");
    apply_finance_receipt(db, store, std::nullopt, receipt, true);
    previous = *sequence;
  }
  // An empty page marks the store as active and clears its last error, which finance_sync_status
  // reports and read_finance turns into its scope. The cursor is not named, so an existing one
  // keeps its value.
  if (rows.empty()) {
    db.prepare(
          "INSERT INTO finance_sync_state(establishment_id,active) VALUES(?1,1) ON CONFLICT(establishment_id) DO "
          "UPDATE SET active=1,last_error=NULL")
        .bind_all(store)
        .run();
  }
  return rows.size();
}

}  // namespace vexul::finance_sync
