#include "cash/cash_journal.h"

#include "cash/cash_records.h"
#include "support/failure.h"
#include "support/single_row.h"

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

using sqlite::RowQuery;
using sqlite::Text;

inline constexpr RowQuery<2, Text> query_financial_context{
    "SELECT context FROM cash_financial_context WHERE establishment_id=?1 AND operation_id=?2"};
inline constexpr RowQuery<2, Text> query_close_state{
    "SELECT state FROM cash_operations WHERE establishment_id=?1 AND operation_id=?2 AND action='close'"};
// Every "open" row of the session must be synced, not only the first one found: a second opening
// still pending is as much a dependency as the first.
inline constexpr RowQuery<2, sqlite::Flag> query_unsynced_opening{
    "SELECT EXISTS(SELECT 1 FROM cash_operations WHERE establishment_id=?1 AND session_id=?2 AND action='open' AND "
    "state<>'synced')"};

constexpr std::string_view default_review_reason = "financial_conflict";

// A code that may be stored as a review reason: the cloud's text is kept only in this plain form.
bool plain_code(std::string_view code) {
  if (code.empty() || code.size() > 80) return false;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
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

std::optional<nlohmann::json> read_cash_financial_context(sqlite::Connection& db, std::string_view store,
                                                          std::string_view operation) {
  const auto text = sqlite::read_optional_row(db, query_financial_context, store, operation);
  if (!text) return std::nullopt;
  auto context = parse_json_text(*text);
  if (!context) throw Failure("Vínculo inválido");
  return context;
}

std::optional<std::string> query_close_operation_state(sqlite::Connection& db, std::string_view store,
                                                       std::string_view operation) {
  return sqlite::read_optional_row(db, query_close_state, store, operation);
}

bool cash_dependencies_synced(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  const auto context = read_cash_financial_context(db, store, operation);
  if (!context) return true;
  const std::string session = json_text_field(*context, "session_id");
  if (sqlite::read_single_row(db, query_unsynced_opening, store, session)) return false;
  const auto* after_close = member(*context, "after_close_operation");
  if (after_close == nullptr || !after_close->is_string()) return true;
  return query_close_operation_state(db, store, after_close->get<std::string>()) == "synced";
}

void flag_cash_review_on_rejection(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                   const nlohmann::json& answer) {
  const auto* status = member(answer, "status");
  if (status == nullptr || !status->is_string()) return;
  const auto& text = status->get_ref<const std::string&>();
  if (text != "conflict" && text != "error") return;
  std::string reason(default_review_reason);
  if (const auto* code = member(answer, "code"); code != nullptr && code->is_string()) {
    if (plain_code(code->get_ref<const std::string&>())) reason = code->get<std::string>();
  }
  db.prepare(
        "UPDATE cash_sessions SET status='review',review_reason=?3 WHERE establishment_id=?1 AND id=(SELECT "
        "session_id FROM cash_financial_context WHERE establishment_id=?1 AND operation_id=?2)")
      .bind_all(store, operation, reason)
      .run();
}

}  // namespace vexul::cash
