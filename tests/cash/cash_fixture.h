#pragma once

// One bound store with the cash rows written straight into its file, as the cloud's copy would
// store them: sessions (and their "open" movement with the float), movements, queued operations.

#include "access/local_session.h"
#include "access/terminal_queries.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vexul::testing {

inline constexpr const char* session_1 = "a1111111-1111-4111-8111-111111111111";
inline constexpr const char* session_2 = "a2222222-2222-4222-8222-222222222222";
inline constexpr const char* sale_1 = "5a1e0001-0000-4000-8000-000000000001";
inline constexpr const char* sale_2 = "5a1e0002-0000-4000-8000-000000000002";

class CashFixture : public StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    db = open();
    terminal = terminal_queries::read_installation_id(db);
  }

  local_session::LocalSession session_of(const char* operator_id = operator_1, bool admin = false) {
    return local_session::LocalSession{store_a, "Loja", operator_id, admin, 1};
  }

  // A session row whose document is the cloud's: id, terminal, revision, status, opened_at and
  // whatever `extra` adds or replaces.
  void add_session(const std::string& id, const std::string& status, std::int64_t revision = 1,
                   const std::string& opened_at = "2026-05-01T10:00:00Z",
                   nlohmann::json extra = nlohmann::json::object(), const std::string& review_reason = "") {
    nlohmann::json document = {{"id", id},         {"terminal_id", terminal}, {"revision", revision},
                               {"status", status}, {"opened_at", opened_at},  {"configuration_revision", 1}};
    for (auto it = extra.begin(); it != extra.end(); ++it) document[it.key()] = it.value();
    add_session_text(id, status, revision, document.dump(), review_reason);
  }

  void add_session_text(const std::string& id, const std::string& status, std::int64_t revision,
                        const std::string& document, const std::string& review_reason = "") {
    auto insert = db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,?4,?5,?6,?7)");
    insert.bind(1, store_a).bind(2, id).bind(3, terminal).bind(4, status).bind(5, revision).bind(6, document);
    insert.bind(7, review_reason);
    insert.run();
  }

  // A movement row; the id doubles as its operation id, as every movement's does.
  void add_movement(const std::string& session, const std::string& id, const std::string& kind,
                    const std::string& components, const std::string& occurred_at = "2026-05-01T10:00:00Z",
                    std::optional<std::string> sale = std::nullopt, bool mixed = false,
                    const std::string& description = "") {
    auto insert = db.prepare("INSERT INTO cash_movements VALUES(?1,?2,?3,?2,?4,?5,?6,?7,?8,?9,?10,?11)");
    insert.bind(1, store_a).bind(2, id).bind(3, session).bind(4, terminal).bind(5, operator_1).bind(6, kind);
    insert.bind(7, occurred_at).bind(8, description).bind(9, components).bind(10, sale).bind(11, mixed ? 1 : 0);
    insert.run();
  }

  // An open session with its "open" movement carrying the float, as the shared closing leaves it.
  void open_session(const std::string& id = session_1, std::int64_t float_cents = 10000, std::int64_t revision = 3) {
    add_session(id, "open", revision);
    add_movement(id, "0be00000-0000-4000-8000-" + id.substr(24), "open", nlohmann::json{{"cash", float_cents}}.dump(),
                 "2026-05-01T09:00:00Z");
  }

  void add_operation(const std::string& operation, const std::string& action, const std::string& state,
                     std::optional<std::string> session = std::nullopt, const std::string& event = "{}",
                     std::optional<std::string> error = std::nullopt) {
    auto insert = db.prepare(
        "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,state,last_error,sequence) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,(SELECT coalesce(max(sequence),0)+1 FROM cash_operations WHERE "
        "establishment_id=?1))");
    insert.bind(1, store_a).bind(2, operation).bind(3, session).bind(4, action).bind(5, event).bind(6, state);
    insert.bind(7, error);
    insert.run();
  }

  // The first column of the first row ("" for none or NULL).
  std::string text(const std::string& sql) {
    auto read = db.prepare(sql);
    return read.step() ? read.column_text(0) : std::string();
  }
  std::int64_t count(const std::string& sql) {
    auto read = db.prepare(sql);
    return read.step() ? read.column_int64(0) : -1;
  }

  // Everything a cash write can leave behind, to see that a refusal left nothing.
  std::string footprint() {
    return text(
        "SELECT (SELECT count(*) FROM cash_movements)||'/'||(SELECT count(*) FROM cash_operations)||'/'||(SELECT "
        "count(*) FROM cash_financial_context)||'/'||(SELECT count(*) FROM cash_configuration)||'/'||(SELECT "
        "group_concat(id||':'||review_reason) FROM cash_sessions)||'/'||(SELECT "
        "coalesce(group_concat(coalesce(cash_session_id,'-')),'') FROM local_sales)");
  }

  sqlite::Connection db;
  std::string terminal;
};

}  // namespace vexul::testing
