/*
 * Makes one attempt at the coordinator, then turns a busy lock into a Failure or moves the hold
 * out.
 */
#include "engine/sync_coordinator.h"

#include "support/failure.h"

namespace vexul::sync_coordinator {

SyncCoordinator::Hold try_sync_coordinator(SyncCoordinator& coordinator) {
  auto hold = coordinator.try_hold(coordinator_unavailable);
  if (!hold) throw Failure(std::string(sync_in_progress));
  return std::move(*hold);
}

}  // namespace vexul::sync_coordinator
