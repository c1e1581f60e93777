/*
 * Stateless helpers that format integers, read and order JSON records, and run two maintenance
 * statements on the caller's connection.
 */
#include "storage/engine_helpers.h"

#include <optional>

namespace vexul::engine_helpers {

namespace {

// The returned view points into the JSON value's own string, so it is valid only while that value
// lives unchanged.
std::optional<std::string_view> text_member(const nlohmann::json& view, std::string_view key) {
  if (!view.is_object()) return std::nullopt;
  const auto it = view.find(key);
  if (it == view.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

}  // namespace

std::string integer_text(std::int64_t value) {
  // The magnitude in unsigned arithmetic, so the smallest value does not overflow.
  const auto magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  return value < 0 ? "-" + digits : digits;
}

bool newest_first(const nlohmann::json& a, const nlohmann::json& b) {
  // A missing time becomes "", which places that view after every dated one. Times compare as
  // text, byte by byte.
  const std::string_view at_a = text_member(a, "occurred_at").value_or("");
  const std::string_view at_b = text_member(b, "occurred_at").value_or("");
  if (at_a != at_b) return at_a > at_b;
  // An absent id compares below every text, so it sorts after them.
  return text_member(a, "id") > text_member(b, "id");
}

std::optional<std::string> json_operation_text(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find("operation");
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::int64_t purge_old_purchase_previews(sqlite::Connection& db) {
  // Also a text comparison, against SQLite's "YYYY-MM-DD HH:MM:SS" in UTC; a NULL created_at never
  // matches and stays.
  db.prepare("DELETE FROM purchase_previews WHERE created_at < datetime('now','-1 day')").run();
  // Must directly follow the delete, since another write on this connection would replace the
  // count.
  return db.changes();
}

void backup_database_into(sqlite::Connection& db, std::string_view target) {
  // SQLite rejects VACUUM inside an open transaction, so call this outside one.
  db.prepare("VACUUM INTO ?1").bind_all(target).run();
}

}  // namespace vexul::engine_helpers
