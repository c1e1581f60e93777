#pragma once

// The change events the commands send to every window after a success, and the event lists the
// registrations share. Every event but `vexul-product-changed` carries no payload.

#include "commands/command_registration.h"

#include <string_view>

namespace vexul::change_events {

using command_registration::Event;

inline constexpr std::string_view outbox_changed = "vexul-outbox-changed";
inline constexpr std::string_view cash_changed = "vexul-cash-changed";
inline constexpr std::string_view finance_changed = "vexul-finance-changed";
inline constexpr std::string_view card_fees_changed = "vexul-card-fees-changed";
inline constexpr std::string_view local_session_changed = "vexul-local-session-changed";
inline constexpr std::string_view product_changed = "vexul-product-changed";
inline constexpr std::string_view sync_result = "vexul-sync-result";

// {"product": the `product` argument, "store": the `store` argument}
nlohmann::json product_and_store(const command_args::Arguments& args);
// {}
nlohmann::json empty_object(const command_args::Arguments& args);

inline constexpr Event outbox[] = {{outbox_changed}};
inline constexpr Event cash[] = {{cash_changed}};
inline constexpr Event finance[] = {{finance_changed}};
inline constexpr Event local_session[] = {{local_session_changed}};
inline constexpr Event outbox_then_cash[] = {{outbox_changed}, {cash_changed}};
inline constexpr Event cash_then_outbox[] = {{cash_changed}, {outbox_changed}};
inline constexpr Event card_fees_cash_finance[] = {{card_fees_changed}, {cash_changed}, {finance_changed}};
inline constexpr Event product_then_outbox[] = {{product_changed, &product_and_store}, {outbox_changed}};
inline constexpr Event outbox_then_product[] = {{outbox_changed}, {product_changed, &empty_object}};
// Every finished sync run, refused or not, is followed by its result event.
inline constexpr Event sync_finished[] = {{sync_result, nullptr, true}};

}  // namespace vexul::change_events
