#include "cash/cash_journal.h"

#include "cash/cash_records.h"
#include "support/failure.h"
#include "support/single_row.h"

namespace vexul::cash {

namespace {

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
