#pragma once

// Small operations the sync engine and many command bodies share: the text of a database error,
// the decimal text of an integer, the operation of a JSON record (the support pages' cursor), the
// newest-first order of sale views, the purge of old purchase-list previews and the copy of a
// database file.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::engine_helpers {

// The display text of a database error; the one definition lives with the database layer.
using sqlite::database_error_text;

// Decimal digits with a leading "-" for negative values; the smallest value keeps all nineteen.
std::string integer_text(std::int64_t value);

// Whether sale view `a` sorts before `b`: `occurred_at` (a text, else "") descending, then a text
// `id` descending, a view without one after every view with one. Used with a stable sort.
bool newest_first(const nlohmann::json& a, const nlohmann::json& b);

// The text of the member `operation` of an object holding it as text; nothing for any other value.
std::optional<std::string> json_operation_text(const nlohmann::json& value);

// Deletes the previews of every establishment of the file older than one day; returns how many.
std::int64_t purge_old_purchase_previews(sqlite::Connection& db);

// A compacted copy of the whole database at `target` (VACUUM INTO); an existing target is
// refused by SQLite with its own error.
void backup_database_into(sqlite::Connection& db, std::string_view target);

}  // namespace vexul::engine_helpers
