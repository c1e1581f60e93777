#pragma once

// The process-wide database gate: whoever holds it may use an establishment database. Every
// command body and each unit of the sync run take it through the engine frame, one at a time and
// in arrival order; a fault while holding it poisons it for the life of the process. It guards
// the connections kept between commands (store_connections), closed when it is poisoned.

#include "storage/store_connections.h"
#include "support/poisonable_mutex.h"

#include <string_view>

namespace vexul::database_gate {

using DatabaseGate = PoisonableMutex<store_connections::StoreConnections>;

// What every body answers once the gate is poisoned.
inline constexpr std::string_view database_unavailable = "Banco indisponível";

}  // namespace vexul::database_gate
