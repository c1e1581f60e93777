// Recording advance actions: the refusals in the order of their checks (each leaving nothing
// written), the event, cash operation and movement one action writes, the repeat of a lost
// answer, and the actions that need no open cash session.

#include "advances/advance_commit.h"

#include "cash/cash_command.h"

#include "advances/advance_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::advance_commit_test {
namespace {

using nlohmann::json;
using testing::advance_command;
using testing::advance_op;
using testing::customer_1;
using testing::failure_of;
using testing::order_id;
using testing::session_1;
using testing::store_a;

json receipt(std::int64_t cents, const char* method = "cash") { return {{"amount_cents", cents}, {"method", method}}; }
json allocation(std::int64_t refund, std::int64_t credit, std::int64_t retain, const char* note) {
  return {{"refund_cents", refund},
          {"credit_cents", credit},
          {"retain_cents", retain},
          {"pending_refund_cents", 0},
          {"note", note}};
}

class AdvanceCommit : public testing::AdvanceFixture {
 protected:
  void SetUp() override {
    AdvanceFixture::SetUp();
    put_order(order_id(1), 20000, "open", customer_1, 7);
  }
  json event_of(int operation) {
    return json::parse(
        text("SELECT document FROM order_advance_events WHERE operation_id='" + advance_op(operation) + "'"));
  }
};

struct Refusal {
  const char* name;
  std::function<void()> arrange;
  command_records::order_advance::Command command;
  std::string refusal;  // a prefix for the database's own texts
  bool admin = true;
};

TEST_F(AdvanceCommit, RefusalsInCheckOrderWriteNothing) {
  using testing::advance_command;
  const auto receive = [](json document = receipt(1000), int revision = 0) {
    return advance_command(1, order_id(1), "receive", revision, std::move(document));
  };
  auto upper = receive();
  upper.operation = "0A0E0000-0000-4000-8000-000000000001";
  auto braced = receive();
  braced.order = "{" + order_id(1) + "}";
  auto unknown_action = receive();
  unknown_action.action = "gift";
  const std::vector<Refusal> cases = {
      {"an operation id in capitals", nullptr, upper, "Identificador inválido"},
      {"an order id between braces", nullptr, braced, "Identificador inválido"},
      {"another action", nullptr, unknown_action, "Ação de sinal inválida"},
      {"an order this terminal does not hold", nullptr, advance_command(1, order_id(9), "receive", 0, receipt(1000)),
       "Pedido não encontrado"},
      {"a revision the history has passed", [this] { put_event(order_id(1), 5, "receive", receipt(100)); }, receive(),
       "Os recebimentos mudaram. Atualize"},
      {"a settled order, even for a pending refund",
       [this] {
         db.exec("INSERT INTO order_advance_settlements VALUES('" + std::string(store_a) + "','" + order_id(1) +
                 "','5a1e0000-0000-4000-8000-000000000001','x','{}')");
       },
       advance_command(1, order_id(1), "refund_execute", 0, json::object()), "Pedido encerrado."},
      {"a cancelled order",
       [this] { db.exec("UPDATE pdv_heads SET document=json_set(document,'$.status','cancelled')"); }, receive(),
       "Pedido encerrado. Consulte o histórico financeiro preservado"},
      {"a receipt of the order refused by the cloud",
       [this] { put_event(order_id(1), 5, "receive", receipt(100), "conflict"); }, receive(receipt(1000), 1),
       "Há recebimento em conflito. Resolva a pendência antes de movimentar novamente"},
      {"a key the system sets itself", nullptr,
       receive({{"amount_cents", 1000}, {"method", "cash"}, {"captured_at", 1}}),
       "Campos de recebimento inválidos; data, caixa e operador são definidos pelo sistema"},
      {"a document that is no object", nullptr, receive(json::array()), "Campos de recebimento inválidos"},
      {"a null document", nullptr, receive(nullptr), "Campos de recebimento inválidos"},
      {"a note of 501 characters", nullptr,
       receive({{"amount_cents", 1000}, {"method", "cash"}, {"note", std::string(501, 'a')}}),
       "Observação muito longa"},
      {"an amount of the rules", nullptr, receive(receipt(0)),
       "O sinal deve ser positivo e não pode superar o saldo restante"},
      {"an allocation by an operator", [this] { put_event(order_id(1), 5, "receive", receipt(100)); },
       advance_command(1, order_id(1), "allocate", 1, allocation(0, 0, 100, "ok")),
       "Destinação de valores exige administrador", false},
      {"a justification of four letters between blanks", [this] { put_event(order_id(1), 5, "receive", receipt(100)); },
       advance_command(1, order_id(1), "allocate", 1, allocation(0, 0, 100, "   sim!  ")),
       "Informe uma justificativa com pelo menos cinco caracteres"},
      {"no open cash session", [this] { db.exec("UPDATE cash_sessions SET status='closed'"); }, receive(),
       "Para registrar um sinal, é necessário possuir um caixa aberto. Abra o caixa e tente novamente."},
      {"a cash session in review", [this] { db.exec("UPDATE cash_sessions SET status='review'"); }, receive(),
       "Caixa em revisão; consulte o histórico e a sincronização"},
      {"a session frozen for its closing",
       [this] {
         db.exec("INSERT INTO cash_closing_fences VALUES('" + std::string(store_a) + "','" + session_1 +
                 "','7e000000-0000-4000-8000-000000000001',1,1,'frozen')");
       },
       receive(), "O caixa está em conferência de fechamento."},
      {"a cash refund above the drawer's cash", [this] { put_event(order_id(1), 5, "receive", receipt(15000, "pix")); },
       advance_command(1, order_id(1), "allocate", 1,
                       [] {
                         json d = allocation(10001, 0, 0, "Devolução ao cliente");
                         d["method"] = "cash";
                         return d;
                       }()),
       "Dinheiro insuficiente neste caixa para a devolução."},
      {"an operation id used by a cash supply",
       [this] { testing::CashFixture::add_operation(advance_op(1), "supply", "pending", session_1); }, receive(),
       "UNIQUE constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("SAVEPOINT arrange");
    if (c.arrange) c.arrange();
    const std::string before = advance_rows();
    const std::string got = advance_refusal(c.command, c.admin);
    EXPECT_EQ(got.rfind(c.refusal, 0), 0u) << got;
    EXPECT_EQ(advance_rows(), before);
    db.exec("ROLLBACK TO arrange; RELEASE arrange");
  }
}

TEST_F(AdvanceCommit, AReceiptWritesItsEventItsCashOperationAndItsMovement) {
  add_operation("0c000000-0000-4000-8000-000000000001", "supply", "synced", session_1);
  const json state = commit_advance(advance_command(1, order_id(1), "receive", 0, receipt(10000)));
  EXPECT_EQ(state["revision"], 1);
  EXPECT_EQ(state["available_cents"], 10000);
  EXPECT_EQ(state["remaining_cents"], 10000);
  EXPECT_EQ(state["history"][0]["sync_state"], "pending");

  const std::string stored = text("SELECT event FROM cash_operations WHERE operation_id='" + advance_op(1) + "'");
  EXPECT_EQ(text("SELECT document FROM order_advance_events"), stored) << "one text for the ledger and the journal";
  EXPECT_EQ(text("SELECT action||'/'||sequence||'/'||state||'/'||session_id FROM cash_operations WHERE "
                 "operation_id='" +
                 advance_op(1) + "'"),
            "order_advance/2/pending/" + std::string(session_1));
  EXPECT_EQ(text("SELECT action||'/'||order_id||'/'||customer_id||'/'||coalesce(server_revision,'-') FROM "
                 "order_advance_events"),
            "receive/" + order_id(1) + "/" + customer_1 + "/-");
  const json event = json::parse(stored);
  EXPECT_EQ(event.dump(), stored) << "compact, keys in byte order";
  EXPECT_EQ(event.size(), 23u);
  const json expected = {
      {"accumulated_cents", 10000},
      {"action", "order_advance"},
      {"captured_at", "2026-04-24T03:06:40Z"},
      {"cash_membership_revision", 1},
      {"cash_revision", 3},
      {"components", {{"cash", 10000}}},
      {"customer", "Maria"},
      {"customer_id", customer_1},
      {"dependencies", json::array()},
      {"document", {{"amount_cents", 10000}, {"method", "cash"}, {"note", ""}}},
      {"expected_revision", 0},
      {"intent",
       {{"command",
         {{"action", "receive"},
          {"document", receipt(10000)},
          {"expected_revision", 0},
          {"operation", advance_op(1)},
          {"order", order_id(1)}}},
        {"operator", testing::operator_1}}},
      {"kind", "receive"},
      {"motorcycle", "CG 160"},
      {"operation", advance_op(1)},
      {"operator", testing::operator_1},
      {"order", order_id(1)},
      {"order_number", 7},
      {"order_total_cents", 20000},
      {"previous_cents", 0},
      {"session", session_1},
      {"store_name", "Loja"},
      {"terminal", terminal},
  };
  EXPECT_EQ(event, expected);
  EXPECT_EQ(text("SELECT session_id||'/'||terminal_id||'/'||operator_id||'/'||kind||'/'||occurred_at||'/'||"
                 "description||'/'||components||'/'||sale_id||'/'||mixed FROM cash_movements WHERE operation_id='" +
                 advance_op(1) + "'"),
            std::string(session_1) + "/" + terminal + "/" + testing::operator_1 +
                "/order_advance/2026-04-24T03:06:40Z/Sinal / pedido 0d000000/{\"cash\":10000}/" + advance_op(1) + "/0");

  // The next one expects the new revision and counts on from what is held.
  const json after = commit_advance(advance_command(2, order_id(1), "receive", 1, receipt(2550, "pix")));
  EXPECT_EQ(after["available_cents"], 12550);
  EXPECT_EQ(event_of(2)["accumulated_cents"], 12550);
  EXPECT_EQ(event_of(2)["previous_cents"], 10000);
  EXPECT_EQ(event_of(2)["dependencies"], json::array({advance_op(1)}));
}

TEST_F(AdvanceCommit, ARepeatAnswersTheStateAndAChangeIsRefused) {
  const auto first =
      advance_command(1, order_id(1), "receive", 0, {{"amount_cents", 1000}, {"method", "pix"}, {"note", " a "}});
  const json answered = commit_advance(first);
  commit_advance(advance_command(2, order_id(1), "receive", 1, receipt(500)));
  const std::string written = advance_rows();
  const json repeated = commit_advance(first);
  EXPECT_EQ(advance_rows(), written);
  EXPECT_EQ(repeated["revision"], 2) << "the current state, not the first answer";
  EXPECT_EQ(answered["revision"], 1);

  const auto changed = [&](const std::function<void(command_records::order_advance::Command&)>& change) {
    auto command = first;
    change(command);
    return command;
  };
  const char* reused = "UUID reutilizado com dados diferentes";
  EXPECT_EQ(advance_refusal(changed([](auto& c) { c.document["amount_cents"] = 1001; })), reused);
  EXPECT_EQ(advance_refusal(changed([](auto& c) { c.document["note"] = "a"; })), reused) << "the note as sent";
  EXPECT_EQ(advance_refusal(changed([](auto& c) { c.expected_revision = 1; })), reused);
  put_order(order_id(2), 5000);
  EXPECT_EQ(advance_refusal(changed([](auto& c) { c.order = order_id(2); })), reused);
  EXPECT_EQ(
      failure_of([&] { order_advances::commit_order_advance(db, session_of(testing::operator_2, true), first, 1); }),
      reused);
  EXPECT_EQ(advance_rows(), written);
  db.exec("UPDATE order_advance_events SET document='\"x\"' WHERE operation_id='" + advance_op(1) + "'");
  EXPECT_EQ(advance_refusal(first), "UUID reutilizado com dados diferentes");
}

TEST_F(AdvanceCommit, DestinationsWithoutMoneyLeavingNeedNoOpenSession) {
  commit_advance(advance_command(1, order_id(1), "receive", 0, receipt(6000)));
  db.exec("UPDATE cash_sessions SET status='closed'");
  const json state = commit_advance(
      advance_command(2, order_id(1), "allocate", 1, allocation(0, 2000, 1000, "  Troca por crédito  ")));
  EXPECT_EQ(state["available_cents"], 3000);
  const json event = event_of(2);
  EXPECT_EQ(event["session"], nullptr);
  EXPECT_EQ(event["cash_revision"], nullptr);
  EXPECT_EQ(event["cash_membership_revision"], nullptr);
  EXPECT_EQ(event["components"], json::object());
  EXPECT_EQ(event["document"]["note"], "Troca por crédito");
  EXPECT_EQ(event["document"]["credit_funding"], json::array({json::array({"cash", 2000})}));
  EXPECT_EQ(event["accumulated_cents"], 6000);
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements WHERE operation_id='" + advance_op(2) + "'"), 0);
  EXPECT_EQ(text("SELECT coalesce(session_id,'-') FROM cash_operations WHERE operation_id='" + advance_op(2) + "'"),
            "-");
  json refund = allocation(1000, 0, 0, "Devolução em dinheiro");
  refund["method"] = "cash";
  EXPECT_EQ(advance_refusal(advance_command(3, order_id(1), "allocate", 2, refund)).rfind("Para registrar um sinal", 0),
            0u);
}

TEST_F(AdvanceCommit, ACashRefundLeavesTheDrawerAndAPendingOneIsPaidOnACancelledOrder) {
  commit_advance(advance_command(1, order_id(1), "receive", 0, receipt(6000)));
  json refund = allocation(2500, 0, 0, "Devolução em dinheiro");
  refund["pending_refund_cents"] = 1000;
  refund["method"] = "cash";
  commit_advance(advance_command(2, order_id(1), "allocate", 1, refund));
  EXPECT_EQ(text("SELECT kind||' '||components FROM cash_movements WHERE operation_id='" + advance_op(2) + "'"),
            "order_refund {\"cash\":-2500}");
  db.exec("UPDATE pdv_heads SET document=json_set(document,'$.status','cancelled')");
  const json paid = commit_advance(advance_command(
      3, order_id(1), "refund_execute", 2,
      {{"amount_cents", 1000}, {"method", "pix"}, {"source", advance_op(2)}, {"note", "PIX ao cliente"}}));
  EXPECT_EQ(paid["pending_refund_cents"], 0);
  EXPECT_EQ(paid["refunded_cents"], 3500);
  EXPECT_EQ(text("SELECT kind||' '||components FROM cash_movements WHERE operation_id='" + advance_op(3) + "'"),
            "order_refund {\"pix\":-1000}");
}

TEST_F(AdvanceCommit, NotesAreTrimmedAndCountedInCharacters) {
  std::string accented;
  for (int i = 0; i < 500; ++i) accented += "é";
  commit_advance(advance_command(1, order_id(1), "receive", 0,
                                 {{"amount_cents", 100}, {"method", "pix"}, {"note", "\t" + accented + " "}}));
  EXPECT_EQ(event_of(1)["document"]["note"], accented);
  commit_advance(
      advance_command(2, order_id(1), "receive", 1, {{"amount_cents", 100}, {"method", "pix"}, {"note", 5}}));
  EXPECT_EQ(event_of(2)["document"]["note"], "") << "a note that is no text is stored empty";
  commit_advance(advance_command(3, order_id(1), "reverse", 2,
                                 {{"amount_cents", 100}, {"source", advance_op(2)}, {"note", " ações "}}));
  EXPECT_EQ(event_of(3)["components"], (json{{"pix", -100}}));
}

// Every unsynced cash operation of the store, superseded proposals aside, and the PDV operations
// of this order only.
TEST_F(AdvanceCommit, DependenciesNameWhatTheCloudMustHaveFirst) {
  add_operation("0c000000-0000-4000-8000-000000000001", "supply", "pending", session_1);
  add_operation("0c000000-0000-4000-8000-000000000002", "supply", "synced", session_1);
  add_operation("0c000000-0000-4000-8000-000000000003", "supply", "error", session_1);
  add_operation("0c000000-0000-4000-8000-000000000004", "order_advance_resolution", "error", session_1);
  add_operation("0c000000-0000-4000-8000-000000000005", "order_advance_resolution", "synced", session_1);
  // Proposal 4 was superseded by the approved 5 of the same receipt and event.
  put_order(order_id(2), 1000);
  put_event(order_id(2), 9, "receive", receipt(100), "synced");
  for (const auto& [operation, approved] :
       {std::pair{"0c000000-0000-4000-8000-000000000004", 0}, std::pair{"0c000000-0000-4000-8000-000000000005", 1}}) {
    db.prepare(
          "INSERT INTO order_advance_resolutions(establishment_id,operation_id,source_operation,original_state,"
          "document,approved) VALUES(?1,?2,?3,'error','{\"original_event\":{\"a\":1}}',?4)")
        .bind_all(store_a, operation, advance_op(9), approved)
        .run();
  }
  for (const auto& [operation, order] : {std::pair{"0b000000-0000-4000-8000-000000000001", order_id(1)},
                                         std::pair{"0b000000-0000-4000-8000-000000000002", order_id(2)}}) {
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,'o','order',?4,1,'order',"
          "'{}','{}','pending')")
        .bind_all(store_a, operation, terminal, order)
        .run();
  }
  // The refused supply holds the cash in review; a retention needs no session.
  put_event(order_id(1), 20, "receive", receipt(1000), "synced");
  commit_advance(advance_command(1, order_id(1), "allocate", 1, allocation(0, 0, 100, "Retenção acordada")));
  EXPECT_EQ(event_of(1)["dependencies"],
            json::array({"0b000000-0000-4000-8000-000000000001", "0c000000-0000-4000-8000-000000000001",
                         "0c000000-0000-4000-8000-000000000003"}));
}

}  // namespace
}  // namespace vexul::advance_commit_test
