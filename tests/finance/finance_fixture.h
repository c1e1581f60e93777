#pragma once

// One bound store whose operator is an administrator holding the finance rights, with helpers to
// send finance commands as the interface does and to put the other queues' rows in place.

#include "access/local_session.h"
#include "access/terminal_queries.h"
#include "finance/finance_actions.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace vexul::testing {

// The n-th id of a kind of thing: 8 hex digits naming the kind, then n.
inline std::string fid(const char* kind, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", kind, n);
  return text;
}
inline std::string op_id(int n) { return fid("0f000000", n); }
inline std::string title_id(int n) { return fid("7a000000", n); }
inline std::string account_id(int n) { return fid("ac000000", n); }
inline std::string category_id(int n) { return fid("ca000000", n); }
inline std::string supplier_id(int n) { return fid("5b000000", n); }

// A valid bank-slip barcode carrying 12345 cents, computed apart from the code under test.
inline constexpr const char* barcode_12345 = "12396100000000123450000000000000000000000000";

// The document with the members of `changes` set (or removed, for null).
inline nlohmann::json with(nlohmann::json document, const nlohmann::json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it->is_null()) document.erase(it.key());
    else document[it.key()] = *it;
  }
  return document;
}

inline nlohmann::json payable(std::int64_t amount = 10'000, nlohmann::json extra = nlohmann::json::object()) {
  return with({{"name", "Aluguel"},
               {"party", "Imobiliária"},
               {"amount_cents", amount},
               {"due_on", "2026-05-10"},
               {"status", "open"}},
              extra);
}
inline nlohmann::json account(bool active = true, std::int64_t opening = 0) {
  return {{"name", "Banco do Brasil"}, {"opening_cents", opening}, {"active", active}};
}
inline nlohmann::json category(const char* direction = "fixed", bool active = true) {
  return {{"name", "Despesas fixas"}, {"direction", direction}, {"active", active}};
}

class FinanceFixture : public StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    db = open();
    terminal = terminal_queries::read_installation_id(db);
    put_user(operator_1, user_document("admin", {"cash.manage", "settings.manage", "reports.read"}));
  }

  local_session::LocalSession session_of(const char* operator_id = operator_1) {
    return local_session::LocalSession{store_a, "Loja", operator_id, true, 1};
  }

  // 2026-05-01T12:00:00Z
  static constexpr std::int64_t now = 1'777'636'800;

  nlohmann::json commit(const std::string& operation, const std::string& action, const std::string& kind,
                        const std::string& id, std::int64_t expected, const nlohmann::json& document,
                        const char* operator_id = operator_1) {
    finance::Command command{operation, action, kind, id, expected, document};
    return finance::commit_finance_action(db, session_of(operator_id), command, now);
  }
  std::string refusal(const std::string& operation, const std::string& action, const std::string& kind,
                      const std::string& id, std::int64_t expected, const nlohmann::json& document,
                      const char* operator_id = operator_1) {
    try {
      commit(operation, action, kind, id, expected, document, operator_id);
    } catch (const Failure& failure) {
      return failure.what();
    } catch (const sqlite::Error& error) {
      return error.what();
    }
    return "";
  }

  // Saves a new record under the next operation id.
  void save(const std::string& kind, const std::string& id, const nlohmann::json& document, std::int64_t expected = 0) {
    commit(op_id(++operations), "save", kind, id, expected, document);
  }
  void add_supplier(int n, bool deleted = false) {
    nlohmann::json document = {{"name", "Fornecedor " + std::to_string(n)}, {"tax_id", "123"}};
    if (deleted) document["deleted"] = true;
    db.prepare("INSERT INTO ux_preferences VALUES(?1,?2,1,?3)")
        .bind_all(store_a, "supplier:" + supplier_id(n), document.dump())
        .run();
  }

  // Takes an operation id out of every queue a test put it in.
  void remove_queued(const std::string& operation) {
    for (const char* table :
         {"card_settlement_outbox", "operational_outbox", "patch30_outbox", "ux_outbox", "product_admin_outbox"}) {
      db.prepare(std::string("DELETE FROM ") + table + " WHERE operation=?1").bind_all(operation).run();
    }
    db.prepare("DELETE FROM cash_operations WHERE operation_id=?1").bind_all(operation).run();
  }

  std::int64_t revision(const std::string& kind, const std::string& id) {
    return count("SELECT revision FROM finance_records WHERE kind='" + kind + "' AND id='" + id + "'");
  }
  // Every row a finance command can write, to see that a refusal left nothing.
  std::string footprint() {
    return text(
        "SELECT (SELECT count(*) FROM finance_outbox)||'/'||(SELECT count(*) FROM finance_records)||'/'||(SELECT "
        "count(*) FROM finance_entries)||'/'||(SELECT coalesce(sum(revision),0) FROM finance_records)");
  }
  std::string text(const std::string& sql) {
    auto read = db.prepare(sql);
    return read.step() ? read.column_text(0) : std::string();
  }
  std::int64_t count(const std::string& sql) {
    auto read = db.prepare(sql);
    return read.step() ? read.column_int64(0) : -1;
  }

  sqlite::Connection db;
  std::string terminal;
  int operations = 1000;
};

}  // namespace vexul::testing
