#pragma once

// The store profile as the cloud and this terminal share it: the comparison form of its fields,
// the tax-id-free copy that the common event carries, the event itself (contract
// "store_profile_common_v1"), and the remote base, the last profile the cloud confirmed. Runs on
// the caller's connection inside whatever transaction the caller holds; database failures throw
// sqlite::Error, every other refusal Failure with its text.

#include "access/local_session.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::profile_common {

inline constexpr std::string_view common_contract = "store_profile_common_v1";
inline constexpr std::string_view profile_key = "store_profile";

// The fourteen members the interface edits.
inline constexpr std::array<std::string_view, 14> profile_keys = {
    "name", "legal_name",    "tax_id",     "state_registration", "address", "phone", "email",
    "logo", "addressNumber", "postalCode", "province",           "city",    "state", "complement"};

bool is_profile_key(std::string_view key);

// Full Unicode upper case (root locale), so "ç" becomes "Ç" and "ß" "SS".
std::string upper_case(std::string_view text);

// The ASCII digits of a text, every other character dropped.
std::string ascii_digits(std::string_view text);

// The form two profile values are compared in: none for a value that is not text; `name`,
// `legal_name`, `address` and `state` trimmed of Unicode white space and upper-cased; `tax_id`
// its ASCII digits (possibly empty); every other key the text as it is.
std::optional<std::string> normalize_profile_field(std::string_view key, const nlohmann::json& value);

// The comparison form of the text of member `key`.
std::string normalize_profile_text(std::string_view key, std::string_view text);

// The member `key` of an object, null when the value is no object or lacks the member: how every
// reader here takes an absent member.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

// A JSON integer within the signed 64-bit range (positive ones parse as unsigned); none otherwise.
std::optional<std::int64_t> signed_integer(const nlohmann::json& value);

// The comparison form of member `key` of an object; none when the value is no object, lacks the
// member or holds no text there.
std::optional<std::string> member_form(const nlohmann::json& object, std::string_view key);

// A copy without the member `tax_id`; a value that is not an object is copied unchanged.
nlohmann::json strip_tax_id(const nlohmann::json& value);

// The largest remote revision a base is stored with (2^53 - 3), so that its row revision stays
// within what every JSON reader holds exactly.
inline constexpr std::int64_t max_remote_revision = 9'007'199'254'740'989;

// The newest common-event edit of this operator and terminal still waiting to be sent.
std::optional<std::string> find_parent_common_event_operation(sqlite::Connection& db, std::string_view store,
                                                              std::string_view operator_id,
                                                              std::string_view terminal_id);

// The event a profile save sends field by field, or none: an edit that changes the digits of the
// tax id, or one made before any remote base exists, goes as a whole document. `document` is the
// normalised profile being saved, `base_document` the one the save started from. Refusals: "Base
// remota inválida", "Revisão remota inválida".
std::optional<nlohmann::json> build_profile_common_event(sqlite::Connection& db,
                                                         const local_session::LocalSession& session,
                                                         std::string_view terminal_id, std::string_view operation,
                                                         const nlohmann::json& base_document,
                                                         const nlohmann::json& document);

// Stores the profile as the cloud holds it at `remote_revision`; an older base never replaces a
// newer one. Refusals: "Base remota cadastral inválida", "Base remota inválida", "Revisão remota
// inválida", "Base remota mudou sem revisão".
void store_profile_remote_base(sqlite::Connection& db, std::string_view store, std::int64_t remote_revision,
                               const nlohmann::json& document);

// The local working copy's text, or none without a row.
std::optional<std::string> read_local_store_profile(sqlite::Connection& db, std::string_view store);

// Carries the cloud's acknowledgement of a common event into the database: every field the edit
// changed must have come back with its value; the acknowledged profile becomes the remote base, and
// the local copy takes it (keeping its own tax id) while the copy is still the edit as sent.
// Refusals: "Documento canônico ausente no ACK", "Evento comum inválido", "Campo alterado não
// confirmado no ACK", "Revisão remota ausente", "Perfil local inválido", and those of the remote base.
void apply_profile_common_ack(sqlite::Connection& db, const local_session::LocalSession& session,
                              const nlohmann::json& intent, const nlohmann::json& acknowledgement);

}  // namespace vexul::profile_common
