#pragma once

// The auth API under /auth/v1, in the shapes the hosted auth service answers: password and
// refresh-token grants, sign-up, the user, sign-out, the recovery e-mail (written to the mail
// folder) and the verification of an e-mailed link. Passwords are Argon2id; access tokens HS256
// with a short life; refresh tokens random, kept as SHA-256, used once.

#include "vexul_cloud/front.h"

namespace vexul::cloud_server {

enum class BearerState { none, valid, malformed, expired };
struct BearerCheck {
  BearerState state = BearerState::none;
  Caller caller;
};
// The Authorization header's token, verified; a bearer that is the publishable key counts as none.
BearerCheck check_bearer(const ServerState& state, const Request& request);

// The auth service's error body {"code","error_code","msg"}.
Answer auth_error(int status, const std::string& error_code, const std::string& message);

// `route` is the path below /auth/v1/ (e.g. "token").
Answer auth_route(ServerState& state, const std::string& route, const Request& request);

// Creates a confirmed user with this password hash inside the caller's transaction; answers its
// id, or nullopt when the e-mail is taken. Used by the administration commands too.
std::optional<std::string> create_confirmed_user(Connection& db, const std::string& email,
                                                 const std::string& password_hash, const json& user_metadata);

bool looks_like_email(const std::string& email);

}  // namespace vexul::cloud_server
