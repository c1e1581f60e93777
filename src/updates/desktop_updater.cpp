#include "updates/desktop_updater.h"

#include "cloud/https_client.h"
#include "desktop/desktop.h"
#include "support/log_sink.h"
#include "updates/minisign.h"
#include "updates/update_backup.h"
#include "updates/update_package.h"
#include "updates/update_status.h"

#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace vexul::desktop_updater {

using local_session::SessionState;
using update_entry::UpdateCheckOutcome;

namespace {

constexpr std::string_view version_withdrawn_for_download = "A versão foi alterada ou retirada do canal.";
constexpr std::string_view session_open_for_download = "A atualização será instalada antes do próximo acesso à conta.";
constexpr std::string_view session_open_for_install =
    "Conclua o trabalho. A atualização será instalada antes do próximo acesso à conta.";
constexpr std::string_view version_withdrawn_for_install = "A versão foi retirada do canal de atualizações.";
constexpr std::string_view other_windows_open =
    "Finalize as operações e feche as janelas auxiliares antes de atualizar.";
constexpr std::string_view sync_running = "Sincronização em andamento. Tente novamente.";
constexpr std::string_view local_work_running = "Operação local em andamento. Tente novamente.";
constexpr std::string_view session_opened_meanwhile =
    "A conta foi aberta durante a verificação. Atualize antes do próximo acesso.";
constexpr std::string_view nothing_staged = "Baixe a atualização primeiro.";
constexpr std::string_view package_changed = "O pacote mudou após o download. Baixe a versão novamente.";

constexpr std::string_view download_failed = "Não foi possível baixar o pacote de atualização.";
constexpr std::string_view download_too_large = "O pacote de atualização é maior que o permitido.";
constexpr std::string_view download_over_total = "O pacote recebido excede o tamanho anunciado.";
constexpr std::string_view no_install_folder = "Pasta de instalação não configurada; nada foi instalado.";

[[noreturn]] void refuse(std::string_view message) { throw Failure(std::string(message)); }

local_session::SessionLock& session_lock(const UpdaterHost& host) {
  if (!host.desktop.session_state) refuse(local_session::session_unavailable);
  return *host.desktop.session_state;
}

update_status::Publish publisher(const UpdaterHost& host) {
  return [&host](const update_entry::DesktopUpdateStatus& status) {
    if (!host.emit) return;
    try {
      host.emit(update_status::update_state_event, update_entry::to_json(status));
    } catch (...) {
      log_sink::write_log_line("update: state event not sent: " + current_exception_text());
    }
  };
}

// Ends a running check on every way out that did not record an outcome, a fault included, so the
// gate never stays shut behind a check that is gone.
class RunningCheck {
 public:
  explicit RunningCheck(const UpdaterHost& host) : host_(host) {}
  RunningCheck(const RunningCheck&) = delete;
  RunningCheck& operator=(const RunningCheck&) = delete;
  ~RunningCheck() {
    if (ended_) return;
    try {
      session_lock(host_).with_lock(local_session::session_unavailable,
                                    [](SessionState& state) { state.update.check_running = false; });
    } catch (...) {
      return;  // a poisoned lock: nothing can be changed or sent
    }
    emit_update_state(host_);
  }
  void ended() { ended_ = true; }

 private:
  const UpdaterHost& host_;
  bool ended_ = false;
};

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Keeps `installing` and the window's view of it true from before the backup until the plugin
// returns, however the installation ends.
class Installing {
 public:
  explicit Installing(SessionState& state) : state_(state) {
    update_status::set_installation_underway(true);
    state_.update.installing = true;
  }
  Installing(const Installing&) = delete;
  Installing& operator=(const Installing&) = delete;
  ~Installing() { end(); }
  void end() {
    if (ended_) return;
    ended_ = true;
    state_.update.installing = false;
    update_status::set_installation_underway(false);
  }

 private:
  SessionState& state_;
  bool ended_ = false;
};

}  // namespace

nlohmann::ordered_json to_json(const UpdateDownloadProgress& progress) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["received"] = progress.received;
  out["total"] = progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json(nullptr);
  return out;
}

void emit_update_state(const UpdaterHost& host) {
  if (!host.desktop.session_state) return;
  update_status::emit_update_state(*host.desktop.session_state, publisher(host));
}

std::optional<AvailableUpdate> check_for_update(const UpdaterHost& host) {
  if (!host.settings) return std::nullopt;
  auto& session = session_lock(host);
  const std::string installed = session.with_lock(local_session::session_unavailable, [](SessionState& state) {
    auto& update = state.update;
    if (!update.configured || update.check_running || update.installing) refuse(check_running);
    update.check_running = true;
    return update.installed_version;
  });
  RunningCheck running(host);
  emit_update_state(host);

  // The lock is not held while the endpoint is asked.
  const auto result = update_manifest::query(*host.settings, installed);
  UpdateCheckOutcome outcome = UpdateCheckOutcome::none();
  if (const auto* failed = std::get_if<update_manifest::QueryFailed>(&result)) {
    // The reason stays here: the operator reads the one fixed text.
    (void)failed;
    outcome = UpdateCheckOutcome::failed(std::string(check_failed));
  } else if (const auto* update = std::get_if<AvailableUpdate>(&result)) {
    outcome = UpdateCheckOutcome::announced(update->version);
  }

  const auto recorded = session.with_lock(local_session::session_unavailable, [&](SessionState& state) {
    running.ended();
    return update_entry::record_update_check_result(state.update, outcome);
  });
  emit_update_state(host);
  if (recorded) refuse(*recorded);
  if (outcome.kind == UpdateCheckOutcome::Kind::failed) refuse(check_failed);
  if (const auto* update = std::get_if<AvailableUpdate>(&result)) return *update;
  return std::nullopt;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    if (c < 0x21 || c > 0x7e) return std::nullopt;  // visible ASCII only
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(total, 10u, &total) ||
        __builtin_add_overflow(total, static_cast<std::uint64_t>(c - '0'), &total)) {
      return std::nullopt;
    }
  }
  return total;
}

std::string download_package(const AvailableUpdate& update, const update_settings::UpdateSettings& settings,
                             const std::function<void(const UpdateDownloadProgress&)>& progress) {
  const https_client::Limits limits{update.timeout, package_size_limit, update_manifest::redirect_limit, true};
  auto client = https_client::HttpsClient::create(limits, settings.trusted_ca_pem);
  if (!client) refuse(download_failed);

  std::string package;
  UpdateDownloadProgress seen;
  bool head_read = false;
  std::optional<std::uint16_t> refused_status;
  std::optional<std::string_view> refusal;
  https_client::HttpRequest request;
  request.method = "GET";
  request.url = update.download_url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", update_manifest::user_agent()}};
  request.on_chunk = [&](const https_client::ResponseHead& head, std::string_view chunk) {
    if (!head_read) {
      head_read = true;
      if (!is_success(head.status)) {
        refused_status = head.status;
        return false;
      }
      // Read once, before the body: every event of this download carries the same total.
      for (const auto& [name, value] : head.headers) {
        if (name.size() == 14 && strncasecmp(name.c_str(), "content-length", 14) == 0) {
          seen.total = parse_content_length(value);
          break;
        }
      }
      if (seen.total && *seen.total > package_size_limit) {
        refusal = download_too_large;
        return false;
      }
      if (seen.total) package.reserve(static_cast<std::size_t>(*seen.total));
    }
    seen.received += chunk.size();
    if (seen.total && seen.received > *seen.total) {
      refusal = download_over_total;
      return false;
    }
    progress(seen);
    package.append(chunk);
    return true;
  };
  const auto result = client->send(request);
  if (refusal) refuse(*refusal);
  if (const auto* failure = std::get_if<https_client::HttpFailure>(&result)) {
    if (refused_status)
      refuse("O servidor de atualizações recusou o download (HTTP " + std::to_string(*refused_status) + ").");
    log_sink::write_log_line("update: download failed: " + failure->description);
    if (failure->description.starts_with("body_too_large")) refuse(download_too_large);
    refuse(download_failed);
  }
  const auto& response = std::get<https_client::HttpResponse>(result);
  if (!is_success(response.status)) {
    refuse("O servidor de atualizações recusou o download (HTTP " + std::to_string(response.status) + ").");
  }
  minisign::verify_package(package, update.signature, settings.pubkey,
                           settings.require_signed_version ? std::optional<std::string>(update.version) : std::nullopt);
  return package;
}

update_package::Installation put_package_in_place(const AvailableUpdate& update, const std::string& bytes,
                                                  const update_settings::UpdateSettings& settings) {
  if (!settings.install_folder) refuse(no_install_folder);
  // The bytes are checked again right before they are used; only this verified buffer is unpacked.
  minisign::verify_package(bytes, update.signature, settings.pubkey,
                           settings.require_signed_version ? std::optional<std::string>(update.version) : std::nullopt);
  return update_package::install_package(bytes, *settings.install_folder);
}

std::optional<std::string> check_desktop_update(const UpdaterHost& host) {
  auto update = check_for_update(host);
  if (!update) return std::nullopt;
  return update->version;
}

void download_desktop_update(const UpdaterHost& host, const std::string& version) {
  if (update_status::current_update_status(session_lock(host)).active_session) refuse(session_open_for_download);
  auto update = check_for_update(host);
  // Byte for byte: no trimming, no reading as a version.
  if (!update || update->version != version) refuse(version_withdrawn_for_download);
  update->timeout = download_timeout;
  std::string bytes = download_package(*update, *host.settings, [&](const UpdateDownloadProgress& progress) {
    if (!host.emit) return;
    try {
      host.emit(progress_event, to_json(progress));
    } catch (...) {
      // A lost progress event changes nothing of the download.
    }
  });
  if (!host.download) refuse(download_unavailable);
  host.download->staged.with_lock(download_unavailable, [&](std::optional<StagedUpdate>& staged) {
    staged = StagedUpdate{std::move(*update), std::move(bytes)};
  });
}

void install_desktop_update(const UpdaterHost& host) {
  auto& session = session_lock(host);
  if (update_status::current_update_status(session).active_session) refuse(session_open_for_install);
  const auto fresh = check_for_update(host);
  if (!fresh) refuse(version_withdrawn_for_install);
  if (!host.open_windows || host.open_windows() != 1) refuse(other_windows_open);

  // The two shared locks are only tried: the installation never queues behind a sync or a body.
  std::optional<desktop_state::SyncCoordinator::Hold> sync;
  try {
    sync = host.desktop.sync_coordinator->try_hold(sync_running);
  } catch (const Failure&) {
  }
  if (!sync) refuse(sync_running);
  std::optional<database_gate::DatabaseGate::Hold> gate;
  try {
    gate = host.desktop.database_gate->try_hold(local_work_running);
  } catch (const Failure&) {
  }
  if (!gate) refuse(local_work_running);
  auto held = session.hold(local_session::session_unavailable);
  SessionState& state = held.value();
  if (state.current_session) refuse(session_opened_meanwhile);
  if (!host.download) refuse(download_unavailable);
  auto staged = host.download->staged.hold(download_unavailable);
  if (!staged.value()) refuse(nothing_staged);
  const StagedUpdate& package = *staged.value();
  if (package.update.version != fresh->version || package.update.signature != fresh->signature) {
    refuse(package_changed);
  }

  std::string failure;
  {
    Installing installing(state);
    update_backup::backup_before_update(host.desktop.database_path);
    // On success the plugin ends the process here, every lock still held.
    failure = host.install ? host.install(*fresh, package.bytes) : std::string(no_install_folder);
  }
  held.release();
  sync->release();
  gate->release();
  emit_update_state(host);
  staged.release();
  refuse(failure);
}

UpdaterHost host_of(desktop::Application& app) {
  auto desktop = app.try_state<desktop_state::DesktopState>();
  if (!desktop) refuse(local_session::session_unavailable);
  UpdaterHost host;
  host.desktop = *desktop;
  host.settings = update_settings::application_update_settings();
  host.download = app.try_state<UpdateDownload>();
  host.emit = [&app](std::string_view event, const nlohmann::ordered_json& payload) {
    app.emit_ordered(event, payload);
  };
  host.open_windows = [&app] { return app.window_labels().size(); };
  auto settings = host.settings;
  auto lock = desktop->process_lock;
  host.install = [settings, lock](const AvailableUpdate& update, const std::string& bytes) -> std::string {
    try {
      if (!settings) refuse(no_install_folder);
      auto installation = put_package_in_place(update, bytes, *settings);
      // The new program takes the single-instance lock as it starts; a start that fails takes it
      // back, and the previous program's files with it.
      if (lock) ::flock(lock->descriptor(), LOCK_UN);
      try {
        update_package::start_program(*settings->install_folder);
      } catch (const Failure& failure) {
        if (lock) ::flock(lock->descriptor(), LOCK_EX | LOCK_NB);
        const auto left = installation.put_back();
        throw Failure(std::string(failure.what()) + left.value_or(""));
      }
      installation.keep();
    } catch (const Failure& failure) {
      return failure.what();
    }
    log_sink::write_log_line("update: version " + update.version + " installed and started; ending");
    std::fflush(nullptr);
    ::_exit(0);
  };
  return host;
}

}  // namespace vexul::desktop_updater
