#pragma once

// The bodies of the order advance commands: reading an order's advances, recording an action,
// regularising a refused receipt and printing an advance receipt. The first three run inside the
// engine frame the command function opens; the print opens its own, since the printer is reached
// with the gate released.

#include "documents/command_records.h"
#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexul::advance_bodies {

// `order_advances_read` (frame with `orders.manage`): {snapshot, components}.
nlohmann::json read(engine_frame::Frame& frame, std::string_view order);

// `order_advances_commit`: `cash.manage` then `orders.manage`, the clock, then the action.
nlohmann::json commit(engine_frame::Frame& frame, const command_records::order_advance::Command& command);

// `order_advances_resolve` (frame with `cash.manage`): the clock, then the resolution.
nlohmann::json resolve(engine_frame::Frame& frame, std::string_view operation, std::string_view source, bool confirmed,
                       std::string_view reason);

// `order_advance_print`: {printed, lines} and, by case, `already_claimed` true or `error`. An
// automatic print (`manual` false) prints at most once per operation; a manual one every time;
// neither prints with direct printing off.
nlohmann::json print(const desktop_state::DesktopState& state, std::string_view store, std::string_view operation,
                     bool manual);

}  // namespace vexul::advance_bodies
