#pragma once

// The update part of the session state and the staged download. Updates are not configured in
// this build's deployment until the update issue lands; these types hold what start-up registers.

#include "support/failure.h"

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
