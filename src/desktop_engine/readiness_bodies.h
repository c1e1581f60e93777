#pragma once

// The bodies of the readiness commands. Both read inside the frame without its transaction: the
// readiness operations open their own (a deferred one always rolled back, or BEGIN IMMEDIATE to
// record a review). Only an administrator session may ask.

#include "cloud/cloud_settings.h"
#include "engine/desktop_state.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vexul::readiness_bodies {

inline constexpr std::string_view admin_required = "Exige administrador";

// The report of the store; with `expected`, its confirmation on that digest.
nlohmann::json readiness_report(const desktop_state::DesktopState& state, const std::string& store,
                                const std::optional<std::string>& expected);

struct ReviewRequest {
  std::string store;
  std::string token;  // the cloud session the authority record is read with
  std::optional<std::string> expected;
  std::optional<std::string> review_operation;
};

// The report with the identity reviews applied, for an administrator holding users.manage: the
// operator's own user record is fetched from the cloud holding no lock, then, for the same
// session and under the gate, evaluated (neither text), confirmed (`expected` alone), or recorded
// as a review at the clock's time and evaluated afresh (both).
nlohmann::json readiness_review(const desktop_state::DesktopState& state, const ReviewRequest& request,
                                const cloud_settings::CloudSettings& settings);

}  // namespace vexul::readiness_bodies
