#pragma once

// The edge function operational-users: an administrator of a store creates an operator's account
// or resets the password of one created in that store. The front checks the request and hashes the
// password (SQL never sees a password); public.operational_users_v1 does the rest in one
// transaction, as the caller, under the service role.

#include "vexul_cloud/front.h"

namespace vexul::cloud_server {

Answer operational_users(ServerState& state, const Caller& caller, const Request& request);

}  // namespace vexul::cloud_server
