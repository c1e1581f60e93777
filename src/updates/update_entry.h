#pragma once

// The update part of the session state and the staged download. Updates are not configured in
// this build's deployment until the update issue lands; these types hold what start-up registers.

#include "support/failure.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vexul::update_entry {

struct UpdateEntryState {
  std::string installed_version;
  std::string channel;
  std::optional<std::string> required_path;  // update-required.json
  std::optional<std::string> registered_version;
  std::optional<std::string> error;
  bool configured = false;
  bool check_done = false;
  bool check_running = false;
  bool installing = false;
  bool registration_failed = false;
};

// The update gate before a session is installed; changes nothing. Passes while updates are not
// configured. Otherwise passes only once a check has completed and its record was written, no
// check or installation is running and no newer version is registered.
inline void require_update_cleared(const UpdateEntryState& state) {
  if (!state.configured) return;
  if (state.check_done && !state.check_running && !state.installing && !state.registered_version &&
      !state.registration_failed) {
    return;
  }
  if (state.registered_version) throw Failure("Atualize o VEXUL antes de entrar.");
  throw Failure("Aguarde a verificação de atualização antes de entrar.");
}

// What the interface is told of updates (`desktop_update_status`, `vexul-update-state`).
struct DesktopUpdateStatus {
  bool configured = false;
  bool checking = false;
  bool blocked = false;
  bool installing = false;
  std::optional<std::string> version;
  std::optional<std::string> error;
  bool active_session = false;
};

// The snapshot of the locked state; `active_session` is whether a LocalSession is held.
inline DesktopUpdateStatus update_status(const UpdateEntryState& state, bool active_session) {
  DesktopUpdateStatus status;
  status.configured = state.configured;
  status.checking = state.configured && (!state.check_done || state.check_running);
  try {
    require_update_cleared(state);
  } catch (const Failure&) {
    status.blocked = true;  // the gate would refuse entry now
  }
  status.installing = state.installing;
  status.version = state.registered_version;
  status.error = state.error;
  status.active_session = active_session;
  return status;
}

// The seven members in declaration order; absent texts as null.
inline nlohmann::ordered_json to_json(const DesktopUpdateStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["configured"] = status.configured;
  out["checking"] = status.checking;
  out["blocked"] = status.blocked;
  out["installing"] = status.installing;
  out["version"] = status.version ? nlohmann::ordered_json(*status.version) : nlohmann::ordered_json(nullptr);
  out["error"] = status.error ? nlohmann::ordered_json(*status.error) : nlohmann::ordered_json(nullptr);
  out["active_session"] = status.active_session;
  return out;
}

// A downloaded package waiting to be installed.
struct StagedUpdate {
  std::string version;
  std::vector<unsigned char> bytes;
};

// Managed state of the update download: registered empty at assembly.
struct UpdateDownload {
  std::mutex mutex;
  std::optional<StagedUpdate> staged;
};

}  // namespace vexul::update_entry
