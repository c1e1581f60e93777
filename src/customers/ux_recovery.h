#pragma once

// The review of a customer or comment change the cloud refused because the record moved on
// there: the cloud's copy of each reviewable record kept as its remote base, the preview of the
// refused change beside it, and its resolution by a new change based on the cloud's revision, tied
// to the refused one by a resolution record that every reader of the queue asks about. Runs on the
// caller's connection while the caller holds the database gate; refusals throw Failure, database
// failures sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vexul::ux_recovery {

// "customer:" followed by a UUID, or a comment key.
bool is_reviewable_key(std::string_view key);

// Keeps the cloud's newest revision and document of a reviewable record (a lower revision leaves
// the stored one; the same revision must carry the same document: "Cadastro remoto mudou sem
// revisão"); nothing for any other key. "Snapshot de cadastro inválido" for a negative revision
// or a document that is not an object.
void record_ux_remote_base(sqlite::Connection& db, std::string_view store, std::string_view key, std::int64_t revision,
                           const nlohmann::json& document);

// True when the refused change `operation` is settled by the replacement its resolution record
// names, both still as recorded.
bool load_ux_conflict_resolution(sqlite::Connection& db, std::string_view store, std::string_view operation);

// {kind, local_document, local_revision, remote_document, remote_revision, source_operation} of the
// one unsettled refused change of the key.
nlohmann::json preview_ux_conflict(sqlite::Connection& db, std::string_view store, std::string_view key);

// Settles the refused change the request names by a replacement based on the cloud's revision R
// (stored at R + 1 and queued against R) and its resolution record, in one transaction; the same
// request again writes nothing.
void resolve_ux_conflict(sqlite::Connection& db, std::string_view store, std::string_view actor, bool admin,
                         std::string_view key, const nlohmann::json& request);

}  // namespace vexul::ux_recovery
