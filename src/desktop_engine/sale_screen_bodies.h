#pragma once

// The narrow sale reads of the screens that show a small part of the sale history: the home
// screen's day summary, the sync line's count of the sales waiting to be sent and the one sale a
// receipt or a customer's history opens. Each answers what the screen made of the whole
// `sale_history` (the same views, the same rules), reading only the sales it needs. All run in
// the frame with the permission `sales.read` and only read.

#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::sale_screen_bodies {

// The sale views whose status is not "cancelled" and whose `occurred_at` falls on the shop's
// calendar day `day` ("YYYY-MM-DD", "Data inválida" otherwise): how many, and their totals.
struct DaySummary {
  std::int64_t sales = 0;
  std::int64_t total_cents = 0;
};
DaySummary day_summary(engine_frame::Frame& frame, std::string_view day);

// How many sale views have the sync status "pending" or "syncing".
std::int64_t waiting_count(engine_frame::Frame& frame);

// The sales list of the open cash session: the views whose `cash_session_id` is `session`, in the
// history's order (none without a session), and whether any view of the history is in "conflict"
// or "error", for which the list asks for a review.
struct SessionList {
  nlohmann::json sales = nlohmann::json::array();
  bool review = false;
};
SessionList session_list(engine_frame::Frame& frame, const std::optional<std::string>& session);

// The sale search's views of a period: every view whose `occurred_at` may fall on a shop's day from
// `from` to `to` (either may be absent; each given must be a calendar day, "Data inválida"
// otherwise), in the history's order. A view whose time is written with a date from the day before
// `from` to three days after `to` is answered, so that the search's own filter keeps exactly the
// views of the period, as it kept them from the whole history.
nlohmann::json period_views(engine_frame::Frame& frame, const std::optional<std::string>& from,
                            const std::optional<std::string>& to);

// The view of the sale whose id is `sale` (compared as bytes), or none.
std::optional<nlohmann::json> sale_view(engine_frame::Frame& frame, std::string_view sale);

}  // namespace vexul::sale_screen_bodies
