#pragma once

// The update status as the interface sees it: read under `session_state`, sent with the event
// "vexul-update-state" after every change.

#include "access/local_session.h"
#include "platform/update_entry.h"

#include <functional>
#include <string_view>

namespace vexul::update_status {

inline constexpr std::string_view update_state_event = "vexul-update-state";

// The snapshot under `session_state` ("Sessão indisponível" when poisoned). Never call it with the
// lock already held by this thread.
update_entry::DesktopUpdateStatus current_update_status(local_session::SessionLock& session_state);

// The answer of `desktop_update_status`: as current_update_status, except while an installation
// holds `session_state` (from before its backup to its end): then the last status published,
// with `installing` true, instead of waiting behind the installation.
update_entry::DesktopUpdateStatus status_for_window(local_session::SessionLock& session_state);

// Marks the installation under way for status_for_window; cleared when it returns.
void set_installation_underway(bool underway);

// How a snapshot reaches every window; failures to send are the sender's to ignore.
using Publish = std::function<void(const update_entry::DesktopUpdateStatus&)>;

// current_update_status, then publish; a poisoned lock publishes nothing. The caller must not
// hold `session_state`.
void emit_update_state(local_session::SessionLock& session_state, const Publish& publish);

}  // namespace vexul::update_status
