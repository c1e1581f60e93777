#pragma once

// The bodies of the finance and card-fee commands inside the engine frame. The frame runs the
// session guard without a permission of its own and without a transaction: the finance and
// card-fee modules test the operator's rights and open their own transaction.

#include "documents/command_records.h"
#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vexul::finance_bodies {

// The frame's access for these bodies.
inline constexpr engine_frame::Access finance_access{.transaction = false};

// The snapshot as its compact JSON text.
std::string finance_read(engine_frame::Frame& frame);
nlohmann::json finance_commit(engine_frame::Frame& frame, const command_records::finance::Command& command);
nlohmann::json card_fees_read(engine_frame::Frame& frame);
nlohmann::json card_fees_commit(engine_frame::Frame& frame, const command_records::card_fee::Command& command);
nlohmann::json card_fees_commit_batch(engine_frame::Frame& frame,
                                      const std::vector<command_records::card_fee::Command>& commands);

}  // namespace vexul::finance_bodies
