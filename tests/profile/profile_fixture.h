#pragma once

// One bound store with this terminal's id at hand, and writers for the rows the profile and support
// modules read: queue rows of patch30_outbox, scope documents, the remote base and the local profile.

#include "access/terminal_queries.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace vexul::testing {

// The text of any failure, the database's own included; empty when the action succeeded.
inline std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

inline std::string op_id(int n) {
  const std::string digits = std::to_string(n);
  return "0b000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

class ProfileFixture : public StoreFixture {
 protected:
  sqlite::Connection db;
  std::string terminal;

  void SetUp() override {
    bind(store_a);
    db = open();
    terminal = terminal_queries::read_installation_id(db);
  }

  struct QueueRow {
    std::string operation;
    std::string scope = "profile";
    std::string state = "pending";
    std::int64_t captured_at = 1000;
    nlohmann::json intent = nlohmann::json::object();
    std::optional<nlohmann::json> receipt{};
    std::string operator_id = operator_1;
    std::string terminal_id{};  // empty: this terminal
    std::string document_key = "store_profile";
    std::string store = store_a;
  };

  void queue(const QueueRow& row) {
    db.prepare(
          "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,scope,document_key,intent,"
          "captured_at,state,server_receipt) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)")
        .bind_all(row.operation, row.store, row.operator_id, row.terminal_id.empty() ? terminal : row.terminal_id,
                  row.scope, row.document_key, row.intent.dump(), row.captured_at, row.state,
                  row.receipt ? std::optional<std::string>(row.receipt->dump()) : std::nullopt)
        .run();
  }

  // A stored text written as is, past the table's JSON checks: what a damaged file would hold.
  void raw_update(const std::string& sql) {
    db.exec("PRAGMA ignore_check_constraints=ON");
    db.exec(sql);
    db.exec("PRAGMA ignore_check_constraints=OFF");
  }

  void put_document(const std::string& scope, const std::string& key, std::int64_t revision,
                    const nlohmann::json& document, const char* store = store_a) {
    db.prepare(
          "INSERT INTO patch30_documents VALUES(?1,?2,?3,?4,?5) ON CONFLICT(establishment_id,scope,document_key) DO "
          "UPDATE SET revision=excluded.revision,document=excluded.document")
        .bind_all(store, scope, key, revision, document.dump())
        .run();
  }

  void put_remote_base(const nlohmann::json& document, std::int64_t remote_revision) {
    put_document("profile_remote_base", "store_profile", remote_revision + 1,
                 {{"document", document}, {"remote_revision", remote_revision}});
  }

  void put_local_profile(const nlohmann::json& document, std::int64_t revision) {
    db.prepare(
          "INSERT INTO ux_preferences VALUES(?1,'store_profile',?2,?3) ON CONFLICT(establishment_id,pref_key) DO "
          "UPDATE SET revision=excluded.revision,document=excluded.document")
        .bind_all(store_a, revision, document.dump())
        .run();
  }

  // A profile intent of the session's operator on this terminal, as a save queues it.
  nlohmann::json profile_intent(const std::string& operation, std::int64_t expected,
                                const nlohmann::json& document = {{"name", "LOJA"}}) {
    return {{"scope", "profile"},   {"operation", operation}, {"operator", operator_1},
            {"terminal", terminal}, {"expected", expected},   {"document", document}};
  }

  // Operation 1: a rename refused for a stale revision that the remote base already holds, with
  // operation 2, an accepted common event of the same operator and terminal, after it. The
  // history finds operation 1 settled.
  void queue_settled_refusal() {
    put_remote_base({{"name", "LOJA NOVA"}, {"phone", "2222"}}, 7);
    nlohmann::json refused = profile_intent(op_id(1), 4, {{"name", "Loja Nova"}});
    refused["base_document"] = {{"name", "loja velha"}};
    queue({.operation = op_id(1),
           .state = "conflict",
           .intent = refused,
           .receipt = nlohmann::json{{"status", "conflict"}, {"operation", op_id(1)}, {"code", "revision_conflict"}}});
    const nlohmann::json event = {{"key", "store_profile"},
                                  {"operation", op_id(2)},
                                  {"operator", operator_1},
                                  {"terminal", terminal},
                                  {"sync_contract", "store_profile_common_v1"},
                                  {"document", {{"phone", "2222"}}},
                                  {"base_document", {{"phone", "1111"}}}};
    queue({.operation = op_id(2),
           .state = "confirmed",
           .captured_at = 1001,
           .intent = {{"scope", "profile"}, {"operation", op_id(2)}, {"common_event", event}},
           .receipt = nlohmann::json{{"status", "accepted"},
                                     {"receipt_contract", "store_profile_common_v1"},
                                     {"establishment_id", store_a},
                                     {"operator", operator_1},
                                     {"operation", op_id(2)},
                                     {"source_document", event["document"]},
                                     {"base_document", event["base_document"]},
                                     {"revision", 7},
                                     {"canonical_document", {{"name", "LOJA NOVA"}, {"phone", "2222"}}}}});
  }

  std::string text(const std::string& sql) {
    auto statement = db.prepare(sql);
    return statement.step() ? statement.column_text(0) : std::string("<no row>");
  }
  std::int64_t number(const std::string& sql) {
    auto statement = db.prepare(sql);
    statement.step();
    return statement.column_int64(0);
  }
};

}  // namespace vexul::testing
