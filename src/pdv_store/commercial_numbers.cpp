/*
 * Copies commercial numbers from the cloud into commercial_numbers, where the two read functions
 * look them up. The pull walks each kind by an id cursor: the remote call runs without the gate,
 * the page is checked for order, then the session is checked again and the page is stored under
 * the gate. Storing keeps a number already there and refuses the whole page if a row contradicts
 * it. The cursor lives only in the loop, so a run after a failure starts over and meets the stored
 * pages as rows that already agree.
 */
#include "pdv_store/commercial_numbers.h"

#include "support/failure.h"
#include "support/json_messages.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <array>
#include <string>

namespace vexul::commercial_numbers {

namespace {

// 2^53 − 1: up to here a double holds every integer exactly, so a number survives a reader that
// keeps JSON numbers as doubles.
constexpr std::int64_t max_number = 9'007'199'254'740'991;

inline constexpr sqlite::RowQuery<3, sqlite::Integer> query_commercial_number{
    "SELECT number FROM commercial_numbers WHERE establishment_id=?1 AND entity_kind=?2 AND entity_id=?3"};

// One local step under the gate, as every unit of the sync run: a database error becomes its
// text, and a fault poisons the gate.
template <class F>
void under_gate(database_gate::DatabaseGate& gate, F&& step) {
  // Taken outside the try block so that the handlers below still have the hold to poison. A
  // Failure or a database error leaves the gate usable; only an exception of another kind poisons
  // it.
  auto hold = gate.hold(database_gate::database_unavailable);
  try {
    std::forward<F>(step)();
  } catch (const Failure&) {
    throw;
  } catch (const sqlite::Error& error) {
    throw Failure(sqlite::database_error_text(error));
  } catch (...) {
    hold.poison();
    throw;
  }
}

std::vector<cloud_rows::NumberRow> read_page(const nlohmann::json& answer) {
  try {
    return cloud_rows::number_rows_from_json_value(answer);
  } catch (const json_messages::ReadError&) {
    throw Failure("Numeração comercial inválida");
  }
}

}  // namespace

std::optional<std::int64_t> read_commercial_number(sqlite::Connection& db, std::string_view store,
                                                   std::string_view kind, std::string_view entity) {
  return sqlite::read_optional_row(db, query_commercial_number, store, kind, entity);
}

std::vector<std::pair<std::string, std::int64_t>> read_commercial_numbers(sqlite::Connection& db,
                                                                          std::string_view store,
                                                                          std::string_view kind) {
  auto rows =
      db.prepare("SELECT entity_id,number FROM commercial_numbers WHERE establishment_id=?1 AND entity_kind=?2");
  rows.bind_all(store, kind);
  static constexpr std::array columns = {sqlite::ColumnKind::text, sqlite::ColumnKind::integer};
  std::vector<std::pair<std::string, std::int64_t>> numbers;
  while (rows.step()) {
    auto values = sqlite::read_current_row(rows, columns);
    numbers.emplace_back(std::get<std::string>(std::move(values[0])), std::get<std::int64_t>(values[1]));
  }
  return numbers;
}

void store_commercial_numbers(sqlite::Connection& db, std::string_view store, std::string_view kind,
                              std::span<const cloud_rows::NumberRow> rows) {
  if (kind != "sale" && kind != "order") throw Failure("Tipo de numeração inválido");
  sqlite::errors_as_failure([&] {
    // Released only after the last row, so a refusal at row 150 also undoes the 149 before it.
    sqlite::Savepoint page(db, "commercial_numbers_page");
    auto insert = db.prepare("INSERT OR IGNORE INTO commercial_numbers VALUES(?1,?2,?3,?4)");
    for (const auto& row : rows) {
      if (!uuid::is_uuid(row.id)) throw Failure("Identidade de numeração inválida");
      if (row.number < 1 || row.number > max_number) throw Failure("Número comercial inválido");
      const auto stored = read_commercial_number(db, store, kind, row.id);
      // Tested before the insert, which would ignore the conflict and leave the old number in
      // place. With 12 stored, a row saying 12 passes and changes nothing, while a row saying 13
      // is refused here.
      if (stored && *stored != row.number) throw Failure("Número comercial divergente");
      insert.bind_all(store, kind, row.id, row.number);
      insert.run();
      insert.reset();
      // Ignored when another document of the kind already holds the number.
      if (read_commercial_number(db, store, kind, row.id) != row.number) throw Failure("Colisão de número comercial");
    }
    page.release();
  });
}

void pull_commercial_numbers(const NumbersStep& step) {
  const auto check_session = [&] { local_session::ensure_session_unchanged(step.sessions, step.snapshot); };
  for (const std::string_view kind : std::array<std::string_view, 2>{"sale", "order"}) {
    std::string cursor(uuid::nil);
    for (;;) {
      if (step.between_pages) step.between_pages();
      // Checked here before the remote call and again under the gate, because the operator can
      // change while the call is waiting; without the second check the page would be stored for a
      // session that has ended.
      check_session();
      const auto rows = read_page(step.call_cloud(numbers_page_procedure, {{"_store", std::string(step.store)},
                                                                           {"_kind", std::string(kind)},
                                                                           {"_after", cursor},
                                                                           {"_limit", page_size}}));
      if (rows.empty()) break;
      // Byte order, a prefix before what it begins: std::string's own comparison.
      std::string previous = cursor;
      for (const auto& row : rows) {
        // Ids must rise strictly from the cursor on. A repeated or earlier id is refused before
        // anything of the page is stored, and since each accepted page moves the cursor forward,
        // the loop cannot circle over the same rows.
        if (!(row.id > previous)) throw Failure("Cursor de numeração inválido");
        previous = row.id;
      }
      under_gate(step.gate, [&] {
        check_session();
        store_commercial_numbers(step.db, step.store, kind, rows);
      });
      cursor = previous;
      if (step.page_stored) step.page_stored();
      // A short page is the last one. With 450 numbers the pages hold 200, 200 and 50 and the
      // third ends the kind; with exactly 400 a third call is needed, whose empty answer ends it
      // above.
      if (rows.size() < static_cast<std::size_t>(page_size)) break;
    }
  }
}

}  // namespace vexul::commercial_numbers
