#pragma once

// The update entry state kept in the session state, the record of a required update
// (`update-required.json` in the data folder), the entry gate and the status snapshot the
// interface reads. Everything that changes the state runs with `session_state` held.

#include "support/failure.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::update_entry {

struct UpdateEntryState {
  std::string installed_version;                     // the application's own version
  std::string channel;                               // SHA-256 (hex) of the update section's canonical JSON
  std::optional<std::filesystem::path> record_path;  // update-required.json
  std::optional<std::string> registered_version;     // newer, to be installed before anyone enters
  std::optional<std::string> error;
  bool configured = false;
  bool checked = false;  // a check has ended since start-up
  bool check_running = false;
  bool installing = false;
  bool registration_failed = false;
};

inline constexpr std::string_view update_first = "Atualize o VEXUL antes de entrar.";
inline constexpr std::string_view wait_for_check = "Aguarde a verificação de atualização antes de entrar.";

// The refusal the gate gives now, or none. Without update configuration nothing is ever refused;
// a registered version names the first text even while a check or an installation runs.
inline std::optional<std::string_view> entry_refusal(const UpdateEntryState& state) {
  if (!state.configured) return std::nullopt;
  if (state.registered_version) return update_first;
  if (!state.checked || state.check_running || state.installing || state.registration_failed) return wait_for_check;
  return std::nullopt;
}

// The gate `install_local_session` runs with `session_state` held; changes nothing.
inline void require_update_cleared(const UpdateEntryState& state) {
  if (auto refusal = entry_refusal(state)) throw Failure(std::string(*refusal));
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
  bool operator==(const DesktopUpdateStatus&) const = default;
};

// The snapshot of the locked state; `active_session` is whether a LocalSession is held.
inline DesktopUpdateStatus update_status_snapshot(const UpdateEntryState& state, bool active_session) {
  DesktopUpdateStatus status;
  status.configured = state.configured;
  status.checking = state.configured && (!state.checked || state.check_running);
  status.blocked = entry_refusal(state).has_value();
  status.installing = state.installing;
  status.version = state.registered_version;
  status.error = state.error;
  status.active_session = active_session;
  return status;
}

// The seven members in declaration order; absent texts as null.
inline nlohmann::ordered_json to_json(const DesktopUpdateStatus& status) {
  using ordered = nlohmann::ordered_json;
  ordered out = ordered::object();
  out["configured"] = status.configured;
  out["checking"] = status.checking;
  out["blocked"] = status.blocked;
  out["installing"] = status.installing;
  out["version"] = status.version ? ordered(*status.version) : ordered(nullptr);
  out["error"] = status.error ? ordered(*status.error) : ordered(nullptr);
  out["active_session"] = status.active_session;
  return out;
}

// ---- The record file ----

inline constexpr std::string_view record_file_name = "update-required.json";
inline constexpr std::size_t record_size_limit = 4096;

inline constexpr std::string_view record_invalid = "Registro de atualização inválido.";
inline constexpr std::string_view record_unavailable = "Registro de atualização indisponível.";
inline constexpr std::string_view record_unreadable = "Não foi possível ler a atualização registrada.";
inline constexpr std::string_view record_other_channel = "O canal da atualização registrada precisa ser conferido.";
inline constexpr std::string_view channel_version_invalid = "Versão inválida no canal de atualizações.";
inline constexpr std::string_view installed_version_invalid = "Versão instalada inválida.";
inline constexpr std::string_view announced_not_newer = "O canal anunciou uma versão inválida.";
inline constexpr std::string_view announced_not_newer_answer = "Versão inválida no canal.";
inline constexpr std::string_view record_not_created = "Não foi possível registrar a atualização neste computador.";
inline constexpr std::string_view record_not_written = "Não foi possível gravar a atualização neste computador.";
inline constexpr std::string_view record_not_renamed = "Não foi possível confirmar o registro da atualização.";

// The record as stored: {"schema":1,"channel":"...","version":"..."|null}.
struct Saved {
  std::uint8_t schema = 1;
  std::string channel;
  std::optional<std::string> version;
  bool operator==(const Saved&) const = default;
};

// Members in any order, others ignored, "version" missing or null as none. Nothing for a member
// given twice, a wrong type, a "schema" that is not a whole number 0..255, anything but
// whitespace around the object (a byte-order mark included), or malformed JSON.
std::optional<Saved> parse_update_record(std::string_view text);

// Compact, members in the order schema, channel, version.
std::string serialize_update_record(const Saved& saved);

// The state loaded from the record at `record_path`: configured, nothing checked yet, and a
// registered version only when the record names one newer than `installed_version`. Never fails:
// a failure is the state's `error` with `registration_failed`.
UpdateEntryState read_update_record(std::string installed_version, std::string channel,
                                    std::filesystem::path record_path);

// Whether `candidate` ranks strictly above `installed`; Failure channel_version_invalid or
// installed_version_invalid when one is not a semantic version.
bool is_newer_version(std::string_view candidate, std::string_view installed);

// What an ended check hands over.
struct UpdateCheckOutcome {
  enum class Kind { failed, none, announced };
  Kind kind = Kind::none;
  std::string text;  // the failure's message, or the announced version

  static UpdateCheckOutcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
  static UpdateCheckOutcome none() { return {Kind::none, {}}; }
  static UpdateCheckOutcome announced(std::string version) { return {Kind::announced, std::move(version)}; }
};

// Applies a check's outcome to the locked state (the caller holds `session_state` for the whole
// call, the record write included). Returns the message of a refused announcement or of a failed
// record write; none otherwise.
std::optional<std::string> record_update_check_result(UpdateEntryState& state, const UpdateCheckOutcome& outcome);

// Writes the record for `channel` and `version` (null when none) through a new temporary file
// beside it, flushed and renamed over it. Returns the failure's message.
std::optional<std::string> write_update_record(const std::filesystem::path& record_path, const std::string& channel,
                                               const std::optional<std::string>& version);

// Lower-case hex SHA-256 of the section's compact JSON with object keys in byte order.
std::string update_channel(const nlohmann::json& section);

}  // namespace vexul::update_entry
