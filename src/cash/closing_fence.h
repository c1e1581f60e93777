#pragma once

// The closing fence of a shared cash session: the last state of its closing conference that the
// central service confirmed to this terminal, kept under strict ordering rules so that an old,
// diverging or backward answer never moves it. One writer for every caller.

#include "support/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::cash_closing_store {

enum class FenceState { frozen, aborted, closed };

std::string_view fence_state_text(FenceState state);
// "frozen", "aborted" or "closed"; none for anything else.
std::optional<FenceState> parse_fence_state(std::string_view text);

struct ClosingFence {
  std::string establishment_id;
  std::string session_id;
  std::string request_id;
  std::int64_t revision = 0;
  std::int64_t epoch = 0;
  FenceState state = FenceState::frozen;
};

// Stores the fence and its history row inside the caller's transaction (refused in autocommit),
// or accepts an identical one without writing; every refusal is a Failure and writes nothing.
void apply_closing_fence(sqlite::Connection& db, const ClosingFence& fence);

// The stored fence's epoch; none without a fence.
std::optional<std::int64_t> query_closing_fence_epoch(sqlite::Connection& db, std::string_view store,
                                                      std::string_view session);

}  // namespace vexul::cash_closing_store
