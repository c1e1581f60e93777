#pragma once

// The process-wide lock that lets one sync-like operation run at a time. It is only ever tried,
// never waited for: a second caller is answered at once.

#include "support/poisonable_mutex.h"

#include <string_view>

namespace vexul::sync_coordinator {

using SyncCoordinator = PoisonableMutex<>;

inline constexpr std::string_view sync_in_progress = "Sincronização já em andamento";
inline constexpr std::string_view coordinator_unavailable =
    "Coordenador de sincronização indisponível. Reinicie o aplicativo para restabelecer o serviço; os dados locais "
    "foram preservados";

// The coordinator, held until the returned hold is dropped. Failure "Sincronização já em
// andamento" when another holds it; the restart text when it is poisoned (and it is left free).
SyncCoordinator::Hold try_sync_coordinator(SyncCoordinator& coordinator);

}  // namespace vexul::sync_coordinator
