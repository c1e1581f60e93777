/*
 * Links a pushed operation back to its cash session through the context row stored under the
 * operation's id. One function hands that context out; the other uses its session id to mark the
 * session for review after a refusal by the cloud, whatever status the session had.
 */
#include "cash/cash_journal.h"

#include "cash/cash_records.h"
#include "support/failure.h"
#include "support/single_row.h"

#include <string>

namespace vexul::cash {

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Text> query_financial_context{
    "SELECT context FROM cash_financial_context WHERE establishment_id=?1 AND operation_id=?2"};

// The cloud's code as the session's review reason: only a plain lower-case code, never raw text.
bool plain_code(std::string_view code) {
  if (code.empty() || code.size() > 80) return false;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Points into `value` without copying, so the result lasts only as long as that object does; a
// value that is not an object gives null, like an absent key.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::optional<nlohmann::json> read_cash_financial_context(sqlite::Connection& db, std::string_view store,
                                                          std::string_view operation) {
  const auto stored = sqlite::read_optional_row(db, query_financial_context, store, operation);
  if (!stored) return std::nullopt;
  auto parsed = parse_json_text(*stored);
  if (!parsed) throw Failure("Vínculo inválido");
  return parsed;
}

void flag_cash_review_on_rejection(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                   const nlohmann::json& answer) {
  const nlohmann::json* status = member(answer, "status");
  if (!status || !status->is_string() || (*status != "conflict" && *status != "error")) return;
  const nlohmann::json* code = member(answer, "code");
  // "cash_closed" is kept as the reason, while "Cash closed" or a number becomes
  // "financial_conflict".
  const std::string reason = code && code->is_string() && plain_code(code->get_ref<const std::string&>())
                                 ? code->get<std::string>()
                                 : std::string("financial_conflict");
  // Without a context row the subquery gives NULL, which equals no id, so the update changes no
  // session.
  db.prepare(
        "UPDATE cash_sessions SET status='review',review_reason=?3 WHERE establishment_id=?1 AND id=(SELECT "
        "session_id FROM cash_financial_context WHERE establishment_id=?1 AND operation_id=?2)")
      .bind_all(store, operation, reason)
      .run();
}

}  // namespace vexul::cash
