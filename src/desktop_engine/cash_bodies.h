#pragma once

// The bodies of the cash commands inside the engine frame. The command function picks the frame's
// permission: `cash.manage` for the overview, the cash state, the details and the commit, `sales.write` for the
// sale-ready read. Sessions are opened and closed only through the shared closing, so the commit
// refuses "open" and "close" before the cash command sees them.

#include "documents/command_records.h"
#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::cash_bodies {

inline constexpr std::string_view central_only =
    "Abertura e fechamento exigem confirmação da Central. Utilize a sessão compartilhada; dados preservados";

// `cash_read` without purpose: the cash overview of the store.
nlohmann::json overview(engine_frame::Frame& frame);

// `cash_state`: the open cash's state as the counter's screens show it, without the history of
// sessions the overview lists.
nlohmann::json state(engine_frame::Frame& frame);

// `cash_read` with purpose "sale-ready": {id} of the open session, or the open-session refusal
// ("cash_closed", the review text).
nlohmann::json sale_ready(engine_frame::Frame& frame);

// `cash_details`: the session named as received, with its movements.
nlohmann::json details(engine_frame::Frame& frame, std::string_view session);

// `cash_commit`: the Central text for "open" and "close", `settings.manage` for "configure", the
// clock, then the cash command.
nlohmann::json commit(engine_frame::Frame& frame, const command_records::cash::Command& command);

}  // namespace vexul::cash_bodies
