#pragma once

// Checking, downloading and installing updates: the shared single-flight check, the download of
// an announced package with its progress events and signature check, the staged package, the
// backup of every database and the installation, which ends the process once the new program has
// started. The command functions reach all of it through an UpdaterHost, which the application
// builds (host_of) and tests fill with their own parts.

#include "engine/desktop_state.h"
#include "platform/update_entry.h"
#include "support/poisonable_mutex.h"
#include "updates/update_manifest.h"
#include "updates/update_package.h"
#include "updates/update_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::desktop {
class Application;
}

namespace vexul::desktop_updater {

using update_manifest::AvailableUpdate;

inline constexpr std::string_view progress_event = "vexul-update-progress";
inline constexpr std::size_t package_size_limit = 512u * 1024u * 1024u;
inline constexpr std::chrono::milliseconds download_timeout{300'000};

inline constexpr std::string_view check_failed =
    "Não foi possível consultar atualizações. Verifique a conexão e tente novamente.";
inline constexpr std::string_view check_running = "Verificação de atualização já em andamento.";
inline constexpr std::string_view download_unavailable = "Atualização indisponível.";

// A downloaded, verified package waiting to be installed.
struct StagedUpdate {
  AvailableUpdate update;  // from the check made when the download started
  std::string bytes;       // exactly as received
};

// Managed state of the update download: registered empty at assembly, filled by a download, read
// by the installation, never emptied.
struct UpdateDownload {
  PoisonableMutex<std::optional<StagedUpdate>> staged;
};

// Payload of `vexul-update-progress`.
struct UpdateDownloadProgress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};
nlohmann::ordered_json to_json(const UpdateDownloadProgress& progress);

// What the update commands reach through the application.
struct UpdaterHost {
  desktop_state::DesktopState desktop;
  std::optional<update_settings::UpdateSettings> settings;  // none: updates not configured
  std::shared_ptr<UpdateDownload> download;
  // Sends an event to every window; a failure to send is ignored.
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  // How many windows are open.
  std::function<std::size_t()> open_windows;
  // The update plugin's install: verifies the bytes, puts the files in place and starts the new
  // program, ending the process; it returns only with the failure's text.
  std::function<std::string(const AvailableUpdate& update, const std::string& bytes)> install;
};

// The host of the application: its DesktopState (Failure "Sessão indisponível" before setup
// registered it), this run's update settings, UpdateDownload, events, windows, and the real install.
UpdaterHost host_of(desktop::Application& app);

// Sends `vexul-update-state` with the current status (nothing when the lock is poisoned).
void emit_update_state(const UpdaterHost& host);

// The shared check: nothing when updates are not configured or no newer version is published,
// the AvailableUpdate when one is; Failure with the check's message otherwise. At most one runs.
std::optional<AvailableUpdate> check_for_update(const UpdaterHost& host);

// The value of Content-Length when it is visible ASCII and an unsigned 64-bit decimal (a leading
// "+" accepted); nothing otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The plugin's download: one GET of the package address (Accept "application/octet-stream"), every
// chunk handed to `progress` as it arrives, then the minisign check with the configured key and,
// when signed versions are required, the announced version. Returns the package; Failure with the
// plugin's text.
std::string download_package(const AvailableUpdate& update, const update_settings::UpdateSettings& settings,
                             const std::function<void(const UpdateDownloadProgress&)>& progress);

// The plugin's install on Linux, minus the start and the end of the process: verifies the bytes
// again, unpacks them over the install folder with the old files kept aside until the caller keeps
// or puts back the installation; Failure with its text, the install folder as it was.
update_package::Installation put_package_in_place(const AvailableUpdate& update, const std::string& bytes,
                                                  const update_settings::UpdateSettings& settings);

// The command bodies (after the origin check and the main-window rule).
std::optional<std::string> check_desktop_update(const UpdaterHost& host);  // the version found
void download_desktop_update(const UpdaterHost& host, const std::string& version);
void install_desktop_update(const UpdaterHost& host);

}  // namespace vexul::desktop_updater
