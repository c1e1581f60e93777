#pragma once

// The maker's central service as this server answers it, under /api/public/windows/v1/: the
// support exchange (`support`) and the terminals' signed cash-closing commands (`enrollments`).
// Both take the signed-in user's access token as bearer and no API key, as the terminals send
// them. A closing command's Ed25519 signature and its time are checked here; what it does to the
// store's cash is decided in the database, in one transaction per command.

#include <optional>
#include <string>

#include "vexul_cloud/front.h"

namespace vexul::cloud_server {

inline constexpr const char* central_prefix = "/api/public/windows/v1/";

bool is_central_path(const std::string& path);
Answer central_route(ServerState& state, const Request& request);

// The payload of a signed closing envelope whose signature verifies with the key the payload
// names, over `label`, a line feed, the payload's SHA-256 in lower-case hex and a line feed; and
// whose time window holds `now` (with a tolerance for the terminals' clocks). nullopt otherwise.
enum class EnvelopeVerdict { valid, malformed, bad_signature, expired };
struct VerifiedEnvelope {
  EnvelopeVerdict verdict = EnvelopeVerdict::malformed;
  json payload;
};
VerifiedEnvelope verify_closing_envelope(const json& envelope, const std::string& label, std::int64_t now);

// How far a terminal's clock may stand from the server's.
inline constexpr std::int64_t closing_clock_tolerance_seconds = 300;

}  // namespace vexul::cloud_server
