#pragma once

// The online sign-in bodies: `open_local_session` unlocks a bound terminal for the operator signed
// in to the cloud account, `connect` binds this computer to the establishment at first sign-in,
// pulls its catalogue, prepares the terminal local code and unlocks it, `operational_access`
// answers the unlocked operator's user record, and `enroll_operator_offline` prepares the
// operator's offline sign-in on this computer. No lock is held during a cloud call; the bodies
// that install a session read the generation counter first and refuse to install when a session
// was installed or cleared meanwhile. Each throws Failure with its one message.

#include "access/local_session.h"
#include "cloud/cloud_settings.h"
#include "engine/desktop_state.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vexul::session_bodies {

using desktop_state::DesktopState;

// The cloud confirms the operator (`desktop_operator_status`) and sends the operator's user record
// (`operational_access_v26`), applied only when it is that operator's user record ("Perfil da conta
// não confirmado" otherwise); the terminal must be bound with its catalogue pulled ("Vincule e
// sincronize este terminal pelo Catálogo local primeiro"); the check is stamped, the operator's
// standing checked, the role of the operator's terminal local code set and the session installed
// ("Acesso cancelado; tente novamente" when the generation moved during the call).
local_session::LocalSession open_local_session(const DesktopState& state, std::string_view store, std::string token,
                                               const cloud_settings::CloudSettings& settings);

// The unlocked operator's user record {kind, id, revision, document}, or the fallback record.
nlohmann::json operational_access(const DesktopState& state, std::string_view store);

struct TerminalBinding {
  std::string store;
  std::string name;    // the terminal's name, stored untrimmed
  std::string token;   // the cloud access token
  std::string secret;  // the terminal local code prepared when the store has none
};

// `connect`: true when this call prepared the store's terminal local code, false when the store
// had one. Refusals first: "Loja inválida", "Dados inválidos" (a blank name or one over 120 bytes,
// a code outside 8 to 128 characters). Holds the sync coordinator for the whole binding.
bool connect(const DesktopState& state, TerminalBinding binding, const cloud_settings::CloudSettings& settings);

struct OfflineEnrolment {
  std::string store;
  std::string secret;  // the personal code, or the account password just used online
  std::optional<std::string> login;
  std::optional<std::string> token;
};

// `enroll_operator_offline`: with neither login nor token, the operator's personal code; with both,
// the account password once the cloud has confirmed the account, its e-mail and the password
// itself; with one of them, "Confirmação da conta incompleta". The session never changes.
void enroll_operator_offline(const DesktopState& state, OfflineEnrolment enrolment,
                             const cloud_settings::CloudSettings& settings);

// The e-mail and the login are the same account when, trimmed of Unicode white space and
// lower-cased with Unicode's full mapping, they are the same text.
bool same_account_email(std::string_view email, std::string_view login);

}  // namespace vexul::session_bodies
