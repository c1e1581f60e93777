#include "cash/cash_journal.h"

#include "cash/cash_records.h"
#include "support/failure.h"

namespace vexul::cash {

namespace {

using nlohmann::json;

std::optional<std::string> text_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The first lookup of a dependency that decides: true satisfied, false not ready, none goes on.
std::optional<bool> sale_control_rule(sqlite::Connection& db, std::string_view store, const std::string& id) {
  auto read =
      db.prepare("SELECT display_state FROM local_sale_sync_control WHERE establishment_id=?1 AND operation_id=?2");
  read.bind(1, store).bind(2, id);
  if (read.step() && read.column_text(0) != "synced") return false;
  return std::nullopt;
}

std::optional<bool> cash_operation_rule(sqlite::Connection& db, std::string_view store, const std::string& id) {
  auto read = db.prepare(
      "SELECT state,EXISTS(SELECT 1 FROM order_advance_superseded_proposals WHERE establishment_id=?1 AND "
      "operation_id=?2) FROM cash_operations WHERE establishment_id=?1 AND operation_id=?2");
  read.bind(1, store).bind(2, id);
  if (!read.step()) return std::nullopt;
  return read.column_text(0) == "synced" || read.column_int64(1) != 0;
}

std::optional<bool> pdv_operation_rule(sqlite::Connection& db, std::string_view store, const std::string& id) {
  auto read = db.prepare("SELECT state FROM pdv_operations WHERE establishment_id=?1 AND operation_id=?2");
  read.bind(1, store).bind(2, id);
  if (!read.step()) return std::nullopt;
  return read.column_text(0) == "synced";
}

bool local_sale_rule(sqlite::Connection& db, std::string_view store, const std::string& id) {
  auto read = db.prepare("SELECT status FROM local_sales WHERE establishment_id=?1 AND id=?2");
  read.bind(1, store).bind(2, id);
  return read.step() && read.column_text(0) == "synced";
}

bool dependency_ready(sqlite::Connection& db, std::string_view store, const std::string& id) {
  if (auto decided = sale_control_rule(db, store, id)) return *decided;
  if (auto decided = cash_operation_rule(db, store, id)) return *decided;
  if (auto decided = pdv_operation_rule(db, store, id)) return *decided;
  return local_sale_rule(db, store, id);
}

}  // namespace

std::vector<json> pending_cash_operation_events(sqlite::Connection& db, std::string_view store) {
  auto read =
      db.prepare("SELECT event FROM cash_operations WHERE establishment_id=?1 AND state='pending' ORDER BY sequence");
  read.bind(1, store);
  std::vector<json> events;
  while (read.step()) {
    auto event = parse_json_text(read.column_text(0));
    if (!event) throw Failure("Outbox de caixa inválida");
    events.push_back(std::move(*event));
  }
  return events;
}

bool cash_operation_dependencies_ready(sqlite::Connection& db, std::string_view store, const json& event) {
  if (!event.is_object()) return true;
  const auto dependencies = event.find("dependencies");
  if (dependencies == event.end() || !dependencies->is_array()) return true;
  for (const json& entry : *dependencies) {
    if (!entry.is_string()) throw Failure("Dependência inválida");
    if (!dependency_ready(db, store, entry.get<std::string>())) return false;
  }
  return true;
}

void apply_cash_operation_receipt(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                  const json& answer) {
  const auto status = text_member(answer, "status");
  std::string state;
  if (status == "accepted") state = "synced";
  else if (status == "conflict" || status == "error") state = *status;
  else throw Failure("Recibo de caixa inválido");
  const auto code = text_member(answer, "code");

  // Both updates or neither: a session left out of review while its operation moved on would
  // hide the conflict for good, since the operation is never sent again.
  sqlite::Savepoint both(db, "cash_operation_receipt");
  db.prepare(
        "UPDATE cash_operations SET state=?3,last_error=?4 WHERE establishment_id=?1 AND operation_id=?2 AND "
        "state='pending'")
      .bind_all(store, operation, state, code)
      .run();
  if (state != "synced") {
    db.prepare(
          "UPDATE cash_sessions SET status='review',review_reason=?3 WHERE establishment_id=?1 AND id=(SELECT "
          "session_id FROM cash_operations WHERE establishment_id=?1 AND operation_id=?2)")
        .bind_all(store, operation, code.value_or("cash_conflict"))
        .run();
  }
  both.release();
}

std::optional<json> read_cash_financial_context(sqlite::Connection& db, std::string_view store,
                                                std::string_view operation) {
  auto read = db.prepare("SELECT context FROM cash_financial_context WHERE establishment_id=?1 AND operation_id=?2");
  read.bind(1, store).bind(2, operation);
  if (!read.step()) return std::nullopt;
  auto context = parse_json_text(read.column_text(0));
  if (!context) throw Failure("Vínculo inválido");
  return context;
}

std::optional<std::string> query_close_operation_state(sqlite::Connection& db, std::string_view store,
                                                       std::string_view operation) {
  auto read =
      db.prepare("SELECT state FROM cash_operations WHERE establishment_id=?1 AND operation_id=?2 AND action='close'");
  read.bind(1, store).bind(2, operation);
  if (!read.step()) return std::nullopt;
  return read.column_text(0);
}

bool cash_dependencies_synced(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  const auto context = read_cash_financial_context(db, store, operation);
  if (!context) return true;
  const std::string session = json_text_field(*context, "session_id");
  {
    auto open = db.prepare(
        "SELECT state FROM cash_operations WHERE establishment_id=?1 AND session_id=?2 AND action='open' LIMIT 1");
    open.bind(1, store).bind(2, session);
    if (open.step() && open.column_text(0) != "synced") return false;
  }
  if (const auto after_close = text_member(*context, "after_close_operation")) {
    return query_close_operation_state(db, store, *after_close) == "synced";
  }
  return true;
}

void flag_cash_review_on_rejection(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                   const json& answer) {
  const auto status = text_member(answer, "status");
  if (status != "conflict" && status != "error") return;
  db.prepare(
        "UPDATE cash_sessions SET status='review',review_reason=?3 WHERE establishment_id=?1 AND id=(SELECT "
        "session_id FROM cash_financial_context WHERE establishment_id=?1 AND operation_id=?2)")
      .bind_all(store, operation, text_member(answer, "code").value_or("financial_conflict"))
      .run();
}

}  // namespace vexul::cash
