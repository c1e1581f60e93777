/*
 * Hands each finance and card-fee command to its module with the frame's connection and session,
 * and returns the module's answer unchanged. The commits also pass frame.now(); the reads take no
 * time.
 */
#include "desktop_engine/finance_bodies.h"

#include "finance/card_fees.h"
#include "finance/finance_actions.h"
#include "finance/finance_read.h"

namespace vexul::finance_bodies {

std::string finance_read(engine_frame::Frame& frame) { return finance::read_finance(frame.db(), frame.session()); }

nlohmann::json finance_commit(engine_frame::Frame& frame, const command_records::finance::Command& command) {
  return finance::commit_finance_action(frame.db(), frame.session(), command, frame.now());
}

nlohmann::json card_fees_read(engine_frame::Frame& frame) {
  return card_fees::read_card_fees(frame.db(), frame.session());
}

nlohmann::json card_fees_commit(engine_frame::Frame& frame, const command_records::card_fee::Command& command) {
  return card_fees::commit_card_settlement_transaction(frame.db(), frame.session(), command, frame.now());
}

// The list goes down in one call with one time value, not as a loop over card_fees_commit, so
// card_fees decides how its commands stand or fall together.
nlohmann::json card_fees_commit_batch(engine_frame::Frame& frame,
                                      const std::vector<command_records::card_fee::Command>& commands) {
  return card_fees::commit_card_settlement_batch(frame.db(), frame.session(), commands, frame.now());
}

}  // namespace vexul::finance_bodies
