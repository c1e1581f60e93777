#pragma once

// A bound store for the preference tests: saves run as the command runs them (inside one
// transaction, rolled back on a refusal), and small readers of what the tables hold.

#include "customers/ux_preferences.h"

#include "access/access_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>

namespace vexul::testing {

// The n-th test UUID of a family: "{prefix}000000-0000-4000-8000-{n:012}".
inline std::string test_id(char family, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%c0000000-0000-4000-8000-%012d", family, n);
  return text;
}

// The text of a refusal or of a database error, "" without either.
inline std::string refusal_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  } catch (const sqlite::Error& error) {
    return error.what();
  }
  return "";
}

class PreferenceStore : public StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    db = open();
  }

  // The save inside a transaction of its own: "" on success, else the refusal (nothing kept).
  std::string save(const std::string& key, const nlohmann::json& document, std::int64_t expected = 0,
                   const std::string& operation = "", bool admin = true, const std::string& op = operator_1) {
    const std::string id = operation.empty() ? test_id('e', ++operations) : operation;
    return failure_of([&] {
      sqlite::Transaction transaction(db);
      try {
        ux_preferences::save_preference(db, store_a, op, admin, key, id, expected, document);
      } catch (const sqlite::Error& error) {
        throw Failure(error.what());
      }
      transaction.commit();
    });
  }

  std::int64_t count(const std::string& sql) { return sqlite::query_int64(db, sql).value_or(-1); }
  std::string text(const std::string& sql) { return sqlite::query_text(db, sql).value_or("<null>"); }

  // A queued change put in place as the push would leave it.
  void queue(const std::string& operation, const std::string& key, const std::string& state,
             const std::string& document = "{}", std::int64_t expected = 0, const char* error = nullptr) {
    db.prepare(
          "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,state,"
          "last_error) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)")
        .bind_all(store_a, operation, operator_1, key, expected, document, state)
        .bind(8, error ? std::optional<std::string>(error) : std::nullopt)
        .run();
  }

  void put_preference(const std::string& key, std::int64_t revision, const std::string& document) {
    db.prepare(
          "INSERT INTO ux_preferences VALUES(?1,?2,?3,?4) ON CONFLICT(establishment_id,pref_key) DO UPDATE SET "
          "revision=excluded.revision,document=excluded.document")
        .bind_all(store_a, key, revision, document)
        .run();
  }

  sqlite::Connection db;
  int operations = 0;
};

}  // namespace vexul::testing
