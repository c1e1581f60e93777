#pragma once

// The shop's keyed interface preferences (store markup, custom fields, printer, WhatsApp
// templates, store name, shortcuts, the category, supplier and brand directory, customers and
// the comments on a customer's documents): the rules of each document, the save with its derived
// rows and its queued operation, the reads the interface shows, the push's batches and receipts,
// the comment dependency retry, and the rows pulled from the cloud. Everything runs on the
// caller's connection while the caller holds the database gate; refusals throw Failure with their
// Portuguese text, database failures throw sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::ux_preferences {

// Rules of the documents.

// True for a text that is blank once trimmed of Unicode white space, or longer than 180
// characters as it stands.
bool blank_or_over_180_chars(std::string_view text);
// JSON null, or a text that is blank once trimmed.
bool is_null_or_blank_value(const nlohmann::json& value);
// The JSON value of the text, or none when it is not JSON.
std::optional<nlohmann::json> parse_json_or_none(std::string_view text);
// Every named member a text of at most 6,000 characters without NUL.
bool text_fields_within_limit(std::span<const std::string_view> members, const nlohmann::json& document);

// Whether an operator (`admin` the session's flag) may store `document` under `key`, and whether
// it has the key's shape; "Preferência não autorizada" for a key outside the namespace.
void validate_preference_document(std::string_view key, std::string_view operator_id, bool admin,
                                  const nlohmann::json& document);

// The permission that saving or pushing a change of `key` needs: "sales.write" for a customer
// registered automatically (`auto_registration` true on a change based on revision 0),
// "clients.manage" for other customers, "sales.edit" for comments, "sales.read" for shortcuts,
// "products.manage" for the directory, "settings.manage" for any other key.
std::string_view key_permission(std::string_view key, std::int64_t expected_revision, const nlohmann::json& document);

// Saving.

// Normalises and checks the document, replays a repeated operation id without effect ("UUID já
// usado com outros dados" for other content), refuses a change over a refused one or over an
// outdated revision, and stores the document at `expected` + 1 with its derived rows and one
// pending queue row; a store markup that reprices existing products is only queued. Runs inside
// the caller's transaction, which the caller rolls back on failure.
void save_preference(sqlite::Connection& db, std::string_view store, std::string_view operator_id, bool admin,
                     std::string_view key, std::string_view operation, std::int64_t expected,
                     const nlohmann::json& document);

// Whether the key has queued changes the cloud has not settled: "blocked" those in error or
// conflict, "dirty" those not synced; changes replaced by a recorded review, pricing changes the
// pricing recovery accounts for, and markup requests that reprice existing products, left out.
bool key_has_unsettled_operations(sqlite::Connection& db, std::string_view store, std::string_view key,
                                  std::string_view selector);

// Whether a comment still waits on its document (an unsynced PDV operation) or its customer
// (unsettled changes).
bool note_dependency_dirty(sqlite::Connection& db, std::string_view store, std::string_view key);

// Reading.

// {revision, document} of a stored key (its document parsed: the JSON reader's text when it is
// not JSON), or revision 0 and `fallback`.
nlohmann::json load_preference_entry(sqlite::Connection& db, std::string_view store, std::string_view key,
                                     const nlohmann::json& fallback);

// The eight members the main window needs at start: `conflicts` and `pending` counts, and the
// entries of `pricing`, `printing`, `settings`, the operator's `shortcuts`, `store_profile`
// (defaulting to `store_name`) and `whatsapp`.
nlohmann::json read_ux_settings(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                std::string_view store_name);

// One comment with the state of its newest unsynced, unreviewed change:
// {document, error, revision, state}.
nlohmann::json preference_with_pending_state(sqlite::Connection& db, std::string_view store, std::string_view key);

// Push and receipts.

// At most 100 events of pending changes in queue order, each {document, expected_revision, key,
// operation, operator[, terminal]}, leaving out those waiting on an older change of their key and
// comments waiting on their dependencies. `eligible`, when given, passes over events the caller
// would not send now, so they never fill the batch.
std::vector<nlohmann::json> pending_preference_batch(
    sqlite::Connection& db, std::string_view store,
    const std::function<bool(const nlohmann::json& event)>& eligible = nullptr);

// The cloud's answer to one pushed change, in one transaction: its state, and the effects of a
// confirmed store markup or of a customer merged into its canonical record.
void apply_preference_receipts(sqlite::Connection& db, std::string_view store, std::string_view operation,
                               const nlohmann::json& answer);

// Comments refused for a missing dependency put back to pending once it is in place, at most once
// per situation; answers how many were.
std::uint64_t retry_note_dependencies(sqlite::Connection& db, std::string_view store);

// The pulled rows.

// Whether the store-profile history settles one unconfirmed profile operation.
using ProfileHistory = std::function<bool(sqlite::Connection& db, std::string_view store, std::string_view operation)>;

// One row pulled from the cloud: its remote base recorded when the key is reviewable, then applied
// with every local effect of its key in one transaction, unless the key has unsynced local
// changes, an unconfirmed store profile the history does not settle, or a higher local revision.
void apply_ux_snapshot(sqlite::Connection& db, std::string_view store, std::string_view key, std::int64_t revision,
                       const nlohmann::json& document, const ProfileHistory& settles_profile_operation);

}  // namespace vexul::ux_preferences
