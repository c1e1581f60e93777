#pragma once

// The write path of the scope documents: one document of the store profile, this terminal's A4
// format, a support ticket or a message on a ticket is checked, stored under its next revision and
// queued as one intent of patch30_outbox, all in the caller's transaction (the command's frame,
// which rolls everything back on a refusal). Refusals are Failure with their Portuguese text;
// database failures throw sqlite::Error.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vexul::patch30 {

// The largest `expected` a save takes (2^53 - 3), so that the stored revision stays exact in every
// JSON reader.
inline constexpr std::int64_t max_expected = 9'007'199'254'740'989;

// The answer: {operation, state "pending", revision} for a save, {operation, state "pending",
// duplicate true} for a repeat of a queued save, {operation, state "pending" | "recorded"} for a
// message.
nlohmann::json save_scope_document(sqlite::Connection& db, const local_session::LocalSession& session,
                                   std::string_view scope, std::string_view operation, std::int64_t expected,
                                   const nlohmann::json& document, std::int64_t now);

// The member `key` (absent counts as null) must be text of at most `max_characters` Unicode
// characters without NUL and, when required, not blank: "Campo inválido: {key}".
void check_text_field(const nlohmann::json& object, std::string_view key, std::size_t max_characters, bool required);

// Whether the operation id already belongs to a row of any other queue of the file.
bool operation_used_by_another_queue(sqlite::Connection& db, std::string_view operation);

}  // namespace vexul::patch30
