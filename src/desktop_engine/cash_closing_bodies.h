#pragma once

// The body of `cash_closing`: one signed command to the central service about a shared cash session
// ("open", "read", "start", "cancel", "finalize"), prepared under the gate, sent without it, and the
// answer recorded under it again. Opening and closing are never done locally.

#include "cash/cash_closing_runtime.h"
#include "cloud/central_settings.h"
#include "cloud/cloud_settings.h"
#include "engine/desktop_state.h"
#include "finance/card_bank_conference.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::cash_closing_bodies {

inline constexpr std::string_view native_only = "A confirmação de sincronização é exclusiva do mecanismo nativo";

struct Reach {
  cloud_settings::CloudSettings cloud;
  central_settings::CentralSettings central;
  card_bank_conference::CardBankClosing card_bank_closing;
};
Reach application_reach();

// The central service's answer, unchanged, or a Failure with the first refusal met.
nlohmann::json cash_closing(const desktop_state::DesktopState& state, std::string_view store, std::string_view token,
                            const nlohmann::json& command, const Reach& reach);

// The command that is signed: the action's own members only, each checked ("Conferência de caixa
// inválida"); `local_check` never travels.
nlohmann::json signed_members(const nlohmann::json& command);

}  // namespace vexul::cash_closing_bodies
