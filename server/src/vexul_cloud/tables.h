#pragma once

// The table routes of sign-in and store registration, as PostgREST answers them:
//   GET  /rest/v1/{user_roles|establishments}?select=a,b&col=eq.value&order=a.desc&limit=N&offset=M
//        (and HEAD; Prefer: count=exact answers the total in Content-Range)
//   POST /rest/v1/establishments   (Prefer: return=minimal | return=representation)
// Only these two tables; column names checked against the catalogue, values bound as
// parameters, and the rows read and written as the caller, so row security decides.

#include "vexul_cloud/front.h"

namespace vexul::cloud_server {

bool is_served_table(const std::string& name);
Answer read_table(ServerState& state, const Caller& caller, const std::string& table, const Request& request);
Answer insert_rows(ServerState& state, const Caller& caller, const std::string& table, const Request& request);

}  // namespace vexul::cloud_server
