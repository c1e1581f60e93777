// The advance commands end to end: requests through vexul-driver over a store file with an open
// cash session and an order head written straight into it. The refusals of an action in the order
// of its checks, what a receipt leaves in the file and the events it raises, the repeat of a lost
// answer, and the permissions each command asks for, in their order.

#include "pdv/driver_store.h"

#include <gtest/gtest.h>

#include <regex>

namespace vexul::advance_driver_test {
namespace {

using nlohmann::json;
using testing::driver_store;
using testing::DriverStore;
using testing::err;

const std::string order = "0d000000-0000-4000-8000-000000000001";
const std::string other_order = "0d000000-0000-4000-8000-000000000009";

std::string op(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0a0e0000-0000-4000-8000-%012d", n);
  return text;
}

json action(const std::string& operation, const std::string& order_id, const std::string& kind, std::int64_t revision,
            json document) {
  return testing::request("order_advances_commit", {{"store", driver_store},
                                                    {"command",
                                                     {{"operation", operation},
                                                      {"order", order_id},
                                                      {"action", kind},
                                                      {"expected_revision", revision},
                                                      {"document", std::move(document)}}}});
}
json cash(std::int64_t cents) { return {{"amount_cents", cents}, {"method", "cash"}}; }

class AdvanceDriver : public ::testing::Test {
 protected:
  DriverStore shop;

  void SetUp() override { shop.add_order_head(order, 25000); }
  testing::DriverRun run(const std::vector<json>& requests, const json& sign_in = DriverStore::sign_in()) {
    std::vector<json> lines = {sign_in};
    lines.insert(lines.end(), requests.begin(), requests.end());
    auto result = testing::run_driver(shop.dir.path(), lines);
    EXPECT_EQ(result.replies().size(), lines.size()) << result.process.out << result.process.err;
    return result;
  }
  std::string text(const std::string& sql) {
    auto db = shop.open();
    return sqlite::query_text(db, sql).value_or("");
  }
  std::string rows() {
    return text(
        "SELECT (SELECT count(*) FROM order_advance_events)||'/'||(SELECT count(*) FROM cash_operations)||'/'||"
        "(SELECT count(*) FROM cash_movements)");
  }
};

TEST_F(AdvanceDriver, RefusalsThenAReceiptItsRepeatAndAChange) {
  const std::vector<std::pair<json, std::string>> refused = {
      {action("0A0E0000-0000-4000-8000-000000000001", order, "receive", 0, cash(10000)), "Identificador inválido"},
      {action(op(1), order, "gift", 0, cash(10000)), "Ação de sinal inválida"},
      {action(op(1), other_order, "receive", 0, cash(10000)), "Pedido não encontrado"},
      {action(op(1), order, "receive", 3, cash(10000)),
       "Os recebimentos mudaram. Atualize o histórico antes de confirmar"},
      {action(op(1), order, "receive", 0, {{"amount_cents", 10000}, {"method", "cash"}, {"operator", "x"}}),
       "Campos de recebimento inválidos; data, caixa e operador são definidos pelo sistema"},
      {action(op(1), order, "receive", 0, cash(25001)),
       "O sinal deve ser positivo e não pode superar o saldo restante"},
      {action(op(1), order, "receive", 0, {{"amount_cents", 10000}, {"method", "cheque"}}),
       "Forma de pagamento inválida"},
  };
  std::vector<json> requests;
  for (const auto& [request, refusal] : refused) requests.push_back(request);
  const std::string before = rows();
  auto result = run(requests);
  auto replies = result.replies();
  for (std::size_t n = 0; n < refused.size(); ++n) {
    EXPECT_EQ(replies[n + 1], err(refused[n].second)) << refused[n].first;
    EXPECT_TRUE(result.events()[n + 1].empty()) << refused[n].first;
  }
  EXPECT_EQ(rows(), before);

  const json receive = action(op(1), order, "receive", 0, cash(10000));
  result = run({receive, receive, action(op(1), order, "receive", 0, cash(9999))});
  replies = result.replies();
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];
  const json& state = replies[1]["ok"];
  EXPECT_EQ(state["available_cents"], 10000);
  EXPECT_EQ(state["remaining_cents"], 15000);
  EXPECT_EQ(state["revision"], 1);
  EXPECT_EQ(result.events()[1], (std::vector<std::string>{"vexul-cash-changed", "vexul-outbox-changed"}));
  EXPECT_EQ(replies[2], replies[1]) << "the repeat answers the same state";
  EXPECT_EQ(replies[3], err("UUID reutilizado com dados diferentes"));
  EXPECT_EQ(rows(), "1/1/2");

  // One text for the ledger and the journal, queued after what the journal held.
  const std::string stored = text("SELECT document FROM order_advance_events");
  EXPECT_EQ(text("SELECT event FROM cash_operations"), stored);
  EXPECT_EQ(text("SELECT action||'/'||sequence||'/'||state FROM cash_operations"), "order_advance/1/pending");
  const json event = json::parse(stored);
  EXPECT_EQ(event.dump(), stored);
  EXPECT_EQ(event.size(), 23u);
  EXPECT_TRUE(
      std::regex_match(event["captured_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << event["captured_at"];
  EXPECT_EQ(event["dependencies"], json::array());
  EXPECT_EQ(event["session"], testing::driver_session);
  EXPECT_EQ(
      text("SELECT kind||'/'||components||'/'||description FROM cash_movements WHERE operation_id='" + op(1) + "'"),
      "order_advance/{\"cash\":10000}/Sinal / pedido 0d000000");
}

TEST_F(AdvanceDriver, EachCommandAsksForItsPermissionsInOrder) {
  const char* clerk = "33333333-3333-4333-8333-333333333333";
  const char* cashier = "44444444-4444-4444-8444-444444444444";
  shop.add_operator(clerk, "bia@loja.com", "senha-da-bia", "operator", {"orders.manage", "sales.read"});
  shop.add_operator(cashier, "caio@loja.com", "senha-do-caio", "operator", {"cash.manage", "sales.read"});
  const json read = testing::request("order_advances_read", {{"store", driver_store}, {"order", order}});
  const json resolve = testing::request("order_advances_resolve", {{"store", driver_store},
                                                                   {"operation", op(8)},
                                                                   {"source", op(1)},
                                                                   {"confirmed", true},
                                                                   {"reason", "Cliente pagou"}});
  const json receive = action(op(1), order, "receive", 0, cash(100));

  auto result = run({receive, read, resolve}, DriverStore::sign_in("bia@loja.com", "senha-da-bia"));
  auto replies = result.replies();
  EXPECT_EQ(replies[1], err("Sem permissão: cash.manage"));
  ASSERT_TRUE(replies[2].contains("ok")) << replies[2];
  EXPECT_EQ(replies[2]["ok"]["snapshot"]["available_cents"], 0);
  EXPECT_EQ(replies[3], err("Sem permissão: cash.manage"));

  result = run({receive, read, resolve}, DriverStore::sign_in("caio@loja.com", "senha-do-caio"));
  replies = result.replies();
  EXPECT_EQ(replies[1], err("Sem permissão: orders.manage"));
  EXPECT_EQ(replies[2], err("Sem permissão: orders.manage"));
  // A resolution needs only the cash key: what refuses it here is the missing receipt.
  ASSERT_TRUE(replies[3].contains("err")) << replies[3];
  EXPECT_EQ(replies[3]["err"].get<std::string>().rfind("Sem permissão", 0), std::string::npos) << replies[3];
  EXPECT_EQ(rows(), "0/0/1");
}

}  // namespace
}  // namespace vexul::advance_driver_test
