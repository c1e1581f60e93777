#pragma once

// The shop every benchmark starts from: this computer bound to the store as "Caixa", its
// catalogue marked pulled, an operator on file with the given permissions, and that operator
// signed in on this computer.

#include "access/local_session.h"
#include "access/terminal_queries.h"
#include "engine/desktop_state.h"
#include "platform/clock.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace vexul::bench {

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* operator_id = "11111111-1111-4111-8111-111111111111";

// A canonical id of `n` under an eight-digit `kind` prefix: "{kind}-0000-4000-8000-{n:012}".
inline std::string uuid(const char* kind, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", kind, n);
  return text;
}

// The program's data folder under `local_app_data`, made if missing: where the real application's
// setup finds the store when LOCALAPPDATA names `local_app_data`.
inline std::filesystem::path data_folder_in(const std::filesystem::path& local_app_data) {
  auto folder = local_app_data / "br.com.vexul.desktop";
  std::filesystem::create_directories(folder);
  return folder;
}

// Binds this computer to the store; answers its terminal id.
inline std::string bind_terminal(sqlite::Connection& db) {
  std::string terminal = terminal_queries::read_installation_id(db);
  db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa')")
      .bind_all(store, terminal)
      .run();
  return terminal;
}

inline void mark_catalogue_pulled(sqlite::Connection& db, const char* at = "2026-12-01T10:00:00.000Z") {
  db.prepare("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,?2)").bind_all(store, at).run();
}

// Ana, an operator whose standing was checked just now.
inline void add_operator(sqlite::Connection& db, const nlohmann::json& permissions, const char* login = "ana") {
  const nlohmann::json user = {
      {"name", "Ana"}, {"login", login}, {"role", "operator"}, {"active", true}, {"permissions", permissions}};
  db.prepare("INSERT INTO operational_records VALUES(?1,'user',?2,1,?3)")
      .bind_all(store, operator_id, user.dump())
      .run();
  db.prepare("INSERT INTO operational_policy_state VALUES(?1,?2,?3)")
      .bind_all(store, operator_id, clock::unix_seconds_now())
      .run();
}

inline void sign_in(desktop_state::DesktopState& state, bool online = false) {
  state.session_state->with_lock("bench", [online](local_session::SessionState& s) {
    return local_session::install_local_session(s, store, "Loja", operator_id, online);
  });
}

}  // namespace vexul::bench
