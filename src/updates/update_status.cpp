/*
 * Builds the update status from the session state and keeps a copy of the latest one, so that a
 * window can be answered while an installation occupies the session lock. Both normal reads and
 * published events pass through `snapshot`, which refreshes that copy.
 */
#include "updates/update_status.h"

#include <atomic>
#include <mutex>

namespace vexul::update_status {

using update_entry::DesktopUpdateStatus;

namespace {

std::atomic<bool> installation_underway{false};

std::mutex published_mutex;
DesktopUpdateStatus last_published;

// The caller holds the session lock. The order is session lock first, then `published_mutex`;
// taking them the other way round could deadlock.
DesktopUpdateStatus snapshot(const local_session::SessionState& state) {
  auto status = update_entry::update_status_snapshot(state.update, state.current_session.has_value());
  std::lock_guard lock(published_mutex);
  last_published = status;
  return status;
}

}  // namespace

DesktopUpdateStatus current_update_status(local_session::SessionLock& session_state) {
  auto held = session_state.hold(local_session::session_unavailable);
  return snapshot(held.value());
}

DesktopUpdateStatus status_for_window(local_session::SessionLock& session_state) {
  if (installation_underway) {
    // The mark alone does not mean the lock is taken; if it is free, a fresh snapshot is better
    // than the copy.
    if (auto held = session_state.try_hold(local_session::session_unavailable)) return snapshot(held->value());
    std::lock_guard lock(published_mutex);
    DesktopUpdateStatus status = last_published;
    // The copy may date from before the installation began, so the flag is set on the returned
    // value only.
    status.installing = true;
    return status;
  }
  return current_update_status(session_state);
}

void set_installation_underway(bool underway) { installation_underway = underway; }

void emit_update_state(local_session::SessionLock& session_state, const Publish& publish) {
  DesktopUpdateStatus status;
  try {
    status = current_update_status(session_state);
  } catch (const Failure&) {
    return;  // a poisoned lock: nothing is sent
  }
  // The session lock is released by now, so a receiver may read the status again without blocking
  // itself.
  publish(status);
}

}  // namespace vexul::update_status
