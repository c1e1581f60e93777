#pragma once

// The bodies of `sale_history` and `sale_operation` inside the engine frame (permission
// `sales.read`, no local code). Both only read.

#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vexul::sale_bodies {

// `sale_history`: the sale views of the frame's store (sale_read_model).
nlohmann::json history(engine_frame::Frame& frame);

// The same views as the command answers them, their compact text written straight from the rows
// read: at tens of thousands of sales, building every view as a value first and writing it out
// after took most of the command's time.
std::string history_text(engine_frame::Frame& frame);

// `sale_operation`: the id of the local sale this terminal recorded under `operation`, taken as
// received (need not be a UUID), or none.
std::optional<std::string> operation(engine_frame::Frame& frame, std::string_view operation);

}  // namespace vexul::sale_bodies
