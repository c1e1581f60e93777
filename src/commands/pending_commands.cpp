// The commands whose bodies are not in this version yet, each with the registration it will keep:
// window rule, events after success, interrupted-job text. They are read by the command table and
// checked like any other command, so a malformed or foreign call gets its usual answer; a
// well-formed one is refused with one Portuguese line. A body that lands moves its line next to
// its command function.

#include "commands/change_events.h"
#include "commands/command_registration.h"

#include <array>

namespace vexul::command_registration {

namespace {

namespace events = change_events;
using W = WindowRule;

constexpr std::array pending = {
    Registration{
        "order_advance_print", W::any, {}, interrupted_text("Impressão interrompida; utilize reimpressão manual")},
    Registration{"order_advances_commit", W::any, events::cash_then_outbox},
    Registration{"order_advances_read", W::any},
    Registration{"order_advances_resolve", W::any, events::outbox},
    Registration{"patch30_read", W::main_or_support_scope},
    Registration{"patch30_save", W::main_or_support_scope, events::outbox},
};

}  // namespace

std::span<const Registration> pending_commands() { return pending; }

}  // namespace vexul::command_registration
