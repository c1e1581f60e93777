/*
 * Gives the access tests a disposable data folder, a session lock and short helpers that write the
 * rows which sign-in and session checks read. Database helpers open their own connection for each
 * call, so what they write is committed before the code under test looks. Session helpers work
 * only on `sessions` and need no row in any database. A test usually binds a store first, then
 * adds a user record and a policy stamp, and then signs in or installs a session.
 */
#pragma once

// One establishment's real database in a temporary data folder, bound to this installation, with
// helpers to put user records, policy stamps and verifiers in place.

#include "access/local_session.h"
#include "access/terminal_queries.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace vexul::testing {

inline constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
inline constexpr const char* store_b = "7d1e2f30-4a5b-4c6d-8e7f-901a2b3c4d5e";
inline constexpr const char* operator_1 = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* operator_2 = "22222222-2222-4222-8222-222222222222";

// The text of the Failure that `action` throws, or "" when it throws none.
inline std::string failure_of(const std::function<void()>& action) {
  try {
    // Only Failure is turned into text; any other exception passes through and fails the test as a
    // fault.
    action();
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

class StoreFixture : public ::testing::Test {
 protected:
  TempDir dir;
  // Built from `dir`, so it must stay declared after it.
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  local_session::SessionLock sessions;

  sqlite::Connection open(const char* store = store_a) {
    return establishment_storage::open_establishment_database(legacy, store);
  }

  // Binds this installation to the store under `name`; `completed` marks the catalogue pulled.
  void bind(const char* store = store_a, bool completed = true, const char* name = "Caixa Frente") {
    // Call it once per store: both rows are plain INSERTs, without the conflict clause that
    // put_user and stamp_check have.
    auto db = open(store);
    const std::string terminal = terminal_queries::read_installation_id(db);
    auto binding = db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,?3)");
    binding.bind(1, store).bind(2, terminal).bind(3, name);
    binding.run();
    auto state = db.prepare("INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,?2)");
    state.bind(1, store);
    // A NULL time stands for a catalogue that was never pulled to its end.
    if (completed) state.bind(2, "2026-12-01T10:00:00.000Z");
    else state.bind(2, nullptr);
    state.run();
  }

  // Calling it again for the same operator replaces the document and leaves the revision at 1, so
  // a test can change role or login midway.
  void put_user(const char* operator_id, const nlohmann::json& document, const char* store = store_a) {
    auto db = open(store);
    auto insert = db.prepare(
        "INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,1,?3) "
        "ON CONFLICT(establishment_id,kind,id) DO UPDATE SET document=excluded.document");
    insert.bind(1, store).bind(2, operator_id).bind(3, document.dump());
    insert.run();
  }

  // `checked_at` is in seconds, on the same scale as the fixed clock of the tests; a later call
  // overwrites the earlier stamp. The INSERT names no columns, so it depends on their order in the
  // table.
  void stamp_check(const char* operator_id, std::int64_t checked_at, const char* store = store_a) {
    auto db = open(store);
    auto upsert = db.prepare(
        "INSERT INTO operational_policy_state VALUES(?1,?2,?3) ON CONFLICT(establishment_id,operator_id) DO UPDATE "
        "SET checked_at=excluded.checked_at");
    upsert.bind(1, store).bind(2, operator_id).bind(3, checked_at);
    upsert.run();
  }

  void exec(const std::string& sql, const char* store = store_a) {
    auto db = open(store);
    db.exec(sql);
  }

  // The "x" is only the text a poisoned lock would answer with, here and in `install`.
  std::uint64_t counter() {
    return sessions.with_lock("x", [](local_session::SessionState& state) { return state.generation_counter; });
  }
  std::optional<local_session::LocalSession> current() { return local_session::current_session(sessions); }
  local_session::LocalSession install(const char* store, const char* operator_id, bool admin,
                                      const char* name = "Loja") {
    // Skips secrets and standing checks, but the update gate still applies: with an update pending
    // this throws a Failure and the state stays as it was.
    return sessions.with_lock("x", [&](local_session::SessionState& state) {
      return local_session::install_local_session(state, store, name, operator_id, admin);
    });
  }
};

// An active operator document with the given role and granted keys.
inline nlohmann::json user_document(const std::string& role, std::initializer_list<const char*> granted = {},
                                    bool active = true) {
  nlohmann::json permissions = nlohmann::json::object();
  // Keys not granted are absent from the map rather than false.
  for (const char* key : granted) permissions[key] = true;
  return {{"name", "Ana"}, {"login", "ana"}, {"role", role}, {"active", active}, {"permissions", permissions}};
}

}  // namespace vexul::testing
