#pragma once

// The application state every command body shares, registered once by the setup hook. A copy is
// cheap: the legacy database path and shared handles to the very same lock file, locks and
// session; async jobs take their own copy.

#include "access/local_session.h"
#include "platform/process_lock.h"
#include "storage/database_gate.h"
#include "support/poisonable_mutex.h"

#include <filesystem>
#include <memory>

namespace vexul::desktop_state {

using SyncCoordinator = PoisonableMutex<>;

struct DesktopState {
  std::filesystem::path database_path;  // the legacy `vexul.sqlite3` in the data folder
  std::shared_ptr<process_lock::ProcessLock> process_lock;
  std::shared_ptr<database_gate::DatabaseGate> database_gate;
  std::shared_ptr<SyncCoordinator> sync_coordinator;  // only ever tried
  std::shared_ptr<local_session::SessionLock> session_state;
};

// Fresh unlocked locks and a fresh session state (no session, generation 0).
inline DesktopState make_desktop_state(std::filesystem::path database_path,
                                       std::shared_ptr<process_lock::ProcessLock> lock) {
  return DesktopState{std::move(database_path), std::move(lock), std::make_shared<database_gate::DatabaseGate>(),
                      std::make_shared<SyncCoordinator>(), std::make_shared<local_session::SessionLock>()};
}

}  // namespace vexul::desktop_state
