#pragma once

// A bound store with an open cash session (float 100,00, revision 3) and orders written straight
// into its heads, with builders for advance events as the ledger stores them and for the commands
// of the advance actions.

#include "advances/advance_commit.h"
#include "documents/document.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vexul::testing {

inline constexpr const char* customer_1 = "c0000000-0000-4000-8000-000000000001";
inline constexpr const char* customer_2 = "c0000000-0000-4000-8000-000000000002";

// Orders 1, 2, ... and advance operations 1, 2, ... in order.
inline std::string order_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0d000000-0000-4000-8000-%012d", n);
  return text;
}
inline std::string advance_op(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0a0e0000-0000-4000-8000-%012d", n);
  return text;
}

inline command_records::order_advance::Command advance_command(int operation, const std::string& order,
                                                               const std::string& action, std::int64_t revision,
                                                               nlohmann::json document) {
  return {advance_op(operation), order, action, revision, std::move(document)};
}

class AdvanceFixture : public PdvFixture {
 protected:
  // An order head of `total` cents, as the PDV commit stores it.
  void put_order(const std::string& order, std::int64_t total, const std::string& status = "open",
                 std::optional<std::string> customer = std::nullopt,
                 std::optional<std::int64_t> number = std::nullopt) {
    document::Document d = sale_document({line(1, product_a, 1000, total)});
    d.payments.clear();
    d.status = status;
    d.customer = "Maria";
    d.motorcycle = "CG 160";
    d.customer_id = customer;
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'order',?2,1,?3)")
        .bind_all(store_a, order, document::document_to_json_text(d))
        .run();
    if (number) {
      db.prepare("INSERT INTO commercial_numbers VALUES(?1,'order',?2,?3)").bind_all(store_a, order, *number).run();
    }
  }

  // An event of `order` as the ledger stores it; with a `state` it also has its cash operation.
  // Without a server revision it is placed by `expected` (its sequence number by default).
  void put_event(const std::string& order, int operation, const std::string& kind, nlohmann::json document,
                 std::optional<std::string> state = "synced", std::optional<std::string> customer = std::nullopt,
                 std::optional<std::int64_t> server_revision = std::nullopt, std::optional<std::string> error = {}) {
    const nlohmann::json event = {{"operation", advance_op(operation)},
                                  {"order", order},
                                  {"kind", kind},
                                  {"action", "order_advance"},
                                  {"customer_id", customer ? nlohmann::json(*customer) : nlohmann::json(nullptr)},
                                  {"expected_revision", operation},
                                  {"captured_at", "2026-05-01T10:00:00Z"},
                                  {"session", session_1},
                                  {"document", std::move(document)}};
    db.prepare(
          "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,customer_id,document,"
          "server_revision) VALUES(?1,?2,?3,?4,?5,?6,?7)")
        .bind_all(store_a, advance_op(operation), order, kind, customer, event.dump(), server_revision)
        .run();
    if (state) add_operation(advance_op(operation), "order_advance", *state, session_1, event.dump(), error);
  }

  nlohmann::json commit_advance(const command_records::order_advance::Command& command, bool as_admin = true,
                                std::int64_t now = commit_time) {
    return order_advances::commit_order_advance(db, session_of(operator_1, as_admin), command, now);
  }
  std::string advance_refusal(const command_records::order_advance::Command& command, bool as_admin = true) {
    return failure_of([&] { sqlite::errors_as_failure([&] { commit_advance(command, as_admin); }); });
  }

  // The rows an advance action writes, to see that a refusal or a repeat wrote nothing.
  std::string advance_rows() {
    return text(
        "SELECT (SELECT count(*) FROM order_advance_events)||'/'||(SELECT count(*) FROM cash_operations)||'/'||"
        "(SELECT count(*) FROM cash_movements)||'/'||(SELECT count(*) FROM order_advance_resolutions)||'/'||"
        "(SELECT count(*) FROM order_advance_settlements)");
  }
};

}  // namespace vexul::testing
