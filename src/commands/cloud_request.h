#pragma once

// Body of the `cloud_request` command: relays one of the interface's cloud requests through the
// guarded relay and writes its answer. It takes no application state, no lock and no database,
// so any number may run at once on the blocking pool.

#include "cloud/cloud_proxy.h"
#include "cloud/cloud_settings.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::cloud_request {

// What the command answers when its blocking job delivered no result.
inline constexpr std::string_view worker_failed_text = "cloud_worker_failed";

// {"status": n, "body": "...", "headers": {...}} in that key order; every HTTP status is an answer.
// A refusal of the relay throws Failure whose text is its lower-case code ("cloud_path_denied").
nlohmann::ordered_json cloud_request(const cloud_settings::CloudSettings& settings, cloud_proxy::CloudRequest request);

// The whole command after the origin check: reads the argument `request` (object or array form;
// a refusal is the Failure "invalid args `request` for command `cloud_request`: ...") and relays it.
nlohmann::ordered_json cloud_request_command(const cloud_settings::CloudSettings& settings, const nlohmann::json& args);

// The answer's JSON form.
nlohmann::ordered_json cloud_response_json(const cloud_proxy::CloudResponse& response);

}  // namespace vexul::cloud_request
