#pragma once

// Whether a cash session was closed by a shared closing the central service accepted, decided from
// local rows alone: finalized by the operator from the terminal, confirmed closed at a known epoch
// and revision, the operator's bank conference applied here with the settlement the closing
// recorded. Reads only.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vexul::shared_closing_audit {

inline constexpr std::string_view proof_unavailable = "SHARED_CLOSING_PROOF_UNAVAILABLE";
inline constexpr std::string_view proof_invalid = "SHARED_CLOSING_PROOF_INVALID";
inline constexpr std::string_view fence_unavailable = "SHARED_CLOSING_FENCE_UNAVAILABLE";

// true (proven), false (not proven) or one of the three codes.
using ProofResult = std::variant<bool, std::string>;

ProofResult verify_shared_closing_proof(sqlite::Connection& db, std::string_view store, std::string_view terminal,
                                        std::string_view request, std::string_view session,
                                        std::string_view operator_id, const nlohmann::json& settlement);

bool closed_fence_exists(sqlite::Connection& db, std::string_view store, std::string_view session,
                         std::string_view request, std::int64_t epoch, std::int64_t revision);

}  // namespace vexul::shared_closing_audit
