// The PDV operation push of the sync run against the stateful loopback cloud, on a real store
// file: one operation after another while the answers are definite, the procedure each goes by,
// the event sent, the operator's key, the answers that end the step (a dropped connection, an
// answer left pending, a receipt that fails its checks) and what the log may carry of them.

#include "sync/pdv_operation_push.h"

#include "access/access_fixture.h"
#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexul::pdv_operation_push_test {
namespace {

using nlohmann::json;
using testing::FakeReply;
using testing::op;
using testing::operator_1;
using testing::store_a;

constexpr const char* product_a = "0a000001-0000-4000-8000-000000000001";

// A UUID is 36 characters and the buffer has room for the closing null byte. entity(4) ends in
// 000000000004.
std::string entity(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0d000000-0000-4000-8000-%012d", n);
  return text;
}

// The defaults describe a new order that commits stock, so a test names only what differs, such as
// a commitment of 0 or the action sale.
struct Queued {
  int operation;
  int entity;
  std::string action = "order";
  std::string kind = "order";
  std::int64_t commitment = 1;
  std::int64_t revision = 0;
};

// Each test sets up rows straight in the local tables, calls push() and then compares what is left
// behind: the outcome in row(), the calls in sent() and the log in pdv_lines(). The phases and the
// shop's pushed list grow over a whole test, so a loop has to clear or subtract.
class PdvPushStep : public testing::SyncFixture {
 protected:
  std::vector<std::string> phases;

  void SetUp() override {
    SyncFixture::SetUp();
    terminal = terminal_queries::read_installation_id(db);
  }

  // An order row as the commit leaves it, holding 2 units of one product when it commits stock.
  void queue(const Queued& q) {
    const json document = {{"stock_commitment_version", q.commitment},
                           {"status", "open"},
                           {"items", json::array({{{"id", "1e000000-0000-4000-8000-000000000001"},
                                                   {"product_id", product_a},
                                                   {"quantity_milliunits", 2000},
                                                   {"unit_price_cents", 1000},
                                                   {"discount_cents", 0}}})}};
    // The time follows from the operation number, so text order is queue order: op 2 gets 03:00:02
    // and op 83 gets 03:01:23.
    char created[48];
    std::snprintf(created, sizeof created, "2026-04-24T03:%02d:%02d.000Z", q.operation / 60, q.operation % 60);
    db.prepare(
          "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
          "expected_revision,action,before_document,after_document,created_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,"
          "?11)")
        .bind_all(store_a, op(q.operation), terminal, operator_1, q.kind, entity(q.entity), q.revision, q.action,
                  std::string(R"({"document":null,"intent":{"action":")") + q.action + "\"}}", document.dump(),
                  std::string(created))
        .run();
    // The movement matches the document: 2000 milliunits ordered, so -2000 in stock, and a receipt
    // with another quantity is refused. Other actions and orders with commitment 0 get no movement
    // row.
    if (q.commitment == 1 && (q.action == "order" || q.action == "quote_order")) {
      db.prepare("INSERT INTO pdv_stock_movements VALUES(?1,?2,?3,-2000)")
          .bind_all(store_a, op(q.operation), product_a)
          .run();
    }
  }
  // Returns how many operations the cloud accepted; refused ones are not counted. Each call opens
  // its own connection, while store, session and phases carry over.
  std::uint64_t push() {
    auto cloud_connection = connect();
    return pdv_operation_push::push_pdv_operations(db, *state.database_gate, *state.session_state, session, store_a,
                                                   cloud_connection,
                                                   [this](std::string_view phase) { phases.emplace_back(phase); });
  }
  std::string failure_of_push() {
    return testing::failure_of([&] { push(); });
  }
  // Gives state, error, attempts and lease in one text, as in 'pending later 1 +15'. The lease is
  // compared with the present second, and 13 to 15 seconds left all read as +15, which leaves room
  // for the time the test itself takes.
  std::string row(int operation) {
    return text(
        "SELECT state||' '||coalesce(last_error,'NULL')||' '||attempts||' '||CASE WHEN lease_until=0 THEN "
        "'0' WHEN lease_until-CAST(strftime('%s','now') AS INTEGER) BETWEEN 13 AND 15 THEN '+15' ELSE "
        "'other' END FROM pdv_operations WHERE operation_id='" +
        op(operation) + "'");
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& push : shop.pdv.pushed()) out.push_back(push.procedure + " " + push.event.value("operation", ""));
    return out;
  }
  std::vector<std::string> pdv_lines() const {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.rfind("pdv: ", 0) == 0) out.push_back(line);
    }
    return out;
  }
  // Answers the event of `operation` with `answer` (the account's own answer otherwise).
  void answer(int operation, std::function<std::optional<FakeReply>(const json& accepted)> reply) {
    shop.pdv.answer([operation, reply](const json& event, const json& accepted) -> std::optional<FakeReply> {
      if (event.value("operation", "") != op(operation)) return std::nullopt;
      return reply(accepted);
    });
  }

  std::string terminal;
};

// Words from the cloud reach the log only if they are short and made of plain characters: under 30
// bytes for a status, under 80 for a code. Both edges are in the list. Accents, spaces, hyphens
// and line breaks fail, so an answer cannot start a log line of its own. An empty word passes, a
// missing one does not.
TEST_F(PdvPushStep, TheWordsTheLogMayShow) {
  struct Word {
    std::optional<std::string> text;
    bool status;
    bool code;
  };
  const std::vector<Word> words = {
      {"accepted", true, true},
      {"", true, true},
      {"Revision_Conflict_2", true, true},
      {std::string(29, 's'), true, true},
      {std::string(30, 's'), false, true},
      {std::string(79, 'c'), false, true},
      {std::string(80, 'c'), false, false},
      {"aceitação", false, false},
      {"com espaço", false, false},
      {"erro-1", false, false},
      {"linha\nnova", false, false},
      {std::nullopt, false, false},
  };
  for (const auto& w : words) {
    SCOPED_TRACE(w.text.value_or("<none>"));
    const auto view = w.text ? std::optional<std::string_view>(*w.text) : std::nullopt;
    EXPECT_EQ(pdv_operation_push::is_status_word(view), w.status);
    EXPECT_EQ(pdv_operation_push::is_code_word(view), w.code);
  }
  EXPECT_TRUE(pdv_operation_push::is_accepted_answer(cloud_rpc::RpcResult(json{{"status", "accepted"}})));
  EXPECT_FALSE(pdv_operation_push::is_accepted_answer(cloud_rpc::RpcResult(json{{"status", "Accepted"}})));
  EXPECT_FALSE(pdv_operation_push::is_accepted_answer(cloud_rpc::RpcResult(json{{"status", "accepted "}})));
  EXPECT_FALSE(pdv_operation_push::is_accepted_answer(cloud_rpc::RpcResult(rpc_rejection::network_rejection())));
}

TEST_F(PdvPushStep, NothingDueCallsNothing) {
  EXPECT_EQ(push(), 0u);
  EXPECT_TRUE(procedures().empty());
}

// How the procedure is chosen: op 1 and the quote order op 3 commit stock and go by the stock
// procedure, op 2 with commitment 0 by sync_pdv_operation_zip23, and op 4 by the advances
// procedure because its order has an advance event, although it commits stock too.
TEST_F(PdvPushStep, OneAfterAnotherByTheProcedureThatFits) {
  queue({.operation = 1, .entity = 1});
  queue({.operation = 2, .entity = 2, .commitment = 0});
  queue({.operation = 3, .entity = 3, .action = "quote_order", .kind = "quote"});
  queue({.operation = 4, .entity = 4});
  db.prepare(
        "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,document) VALUES(?1,"
        "'0a0e0000-0000-4000-8000-000000000001',?2,'receive','{}')")
      .bind_all(store_a, entity(4))
      .run();
  db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,'a1111111-1111-4111-8111-111111111111',?3,?4)")
      .bind_all(store_a, op(2), entity(2), json{{"session_id", "a1111111-1111-4111-8111-111111111111"}}.dump())
      .run();

  EXPECT_EQ(push(), 4u);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"sync_pdv_order_stock_v1 " + op(1), "sync_pdv_operation_zip23 " + op(2),
                                      "sync_pdv_order_stock_v1 " + op(3), "sync_pdv_order_advances_v1 " + op(4)}));
  EXPECT_EQ(phases, (std::vector<std::string>{"receipt", "receipt", "receipt", "receipt"}));
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(row(n), "synced applied 1 0") << n;
  // Three and not four: op 2 commits no stock, so its answer brings no receipt to store.
  EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts"), 3);

  // The event: the operation's twelve keys, the cash context added by the step.
  const auto pushes = shop.pdv.pushed();
  EXPECT_EQ(pushes[0].store, store_a);
  std::vector<std::string> keys;
  for (auto it = pushes[0].event.begin(); it != pushes[0].event.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "before", "captured_at", "cash_context", "document", "entity",
                                            "expected_revision", "kind", "operation", "operator", "sale_payload",
                                            "terminal"}));
  EXPECT_TRUE(pushes[0].event["cash_context"].is_null());
  EXPECT_TRUE(pushes[0].event["sale_payload"].is_null());
  EXPECT_EQ(pushes[1].event["cash_context"]["session_id"], "a1111111-1111-4111-8111-111111111111");

  EXPECT_EQ(pdv_lines().front(), "pdv: action=order operation=" + op(1) + " status=accepted code=applied");
  EXPECT_EQ(pdv_lines()[2], "pdv: action=quote_order operation=" + op(3) + " status=accepted code=applied");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("token-da-ana"), std::string::npos) << line;
  EXPECT_EQ(push(), 0u) << "nothing is sent twice";
  EXPECT_EQ(shop.pdv.pushed().size(), 4u);
}

// The operator running the sync lacks the key of the oldest operation: it goes back unsent and the
// queue waits behind it.
TEST_F(PdvPushStep, WithoutTheActionsKeyTheQueueWaits) {
  put_user(operator_1, testing::user_document("operator", {"sales.write", "sales.read"}));
  queue({.operation = 1, .entity = 1});
  queue({.operation = 2, .entity = 2, .action = "sale", .kind = "sale"});
  EXPECT_EQ(push(), 0u);
  EXPECT_TRUE(procedures().empty());
  // Attempts is 1 and the lease 0: op 1 was claimed, found to need a right the operator lacks, and
  // released. op 2 has 0 attempts, so the push stopped without claiming it.
  EXPECT_EQ(row(1), "pending NULL 1 0");
  EXPECT_EQ(row(2), "pending NULL 0 0");
}

// A definite refusal does not end the push, unlike the uncertain answers tested further down. The
// row takes the cloud's status as its state, and the next independent operation goes out.
TEST_F(PdvPushStep, ARefusalIsRecordedAndTheNextOneGoes) {
  for (const char* status : {"conflict", "error"}) {
    SCOPED_TRACE(status);
    db.exec("DELETE FROM local_stock_receipts; DELETE FROM pdv_stock_movements; DELETE FROM pdv_operations");
    log.clear();
    // The local rows are deleted between rounds but the cloud keeps its state, so the rounds use
    // separate ids: 1 to 3 for conflict, 11 to 13 for error. The std::string makes == compare the
    // characters instead of two pointers.
    const int base = status == std::string("conflict") ? 0 : 10;
    queue({.operation = base + 1, .entity = base + 1});
    queue({.operation = base + 2, .entity = base + 1, .revision = 1});
    queue({.operation = base + 3, .entity = base + 3});
    answer(base + 1, [status](const json&) {
      return FakeReply::json({{"status", status}, {"code", "revision_conflict"}});
    });
    EXPECT_EQ(push(), 1u);
    EXPECT_EQ(row(base + 1), std::string(status) + " revision_conflict 1 0");
    EXPECT_EQ(row(base + 2), "pending NULL 0 0") << "held behind the refused revision";
    EXPECT_EQ(row(base + 3), "synced applied 1 0");
    EXPECT_EQ(pdv_lines(),
              (std::vector<std::string>{
                  "pdv: action=order operation=" + op(base + 1) + " status=" + status + " code=revision_conflict",
                  "pdv: action=order operation=" + op(base + 3) + " status=accepted code=applied"}));
  }
}

struct Ending {
  const char* name;
  std::function<std::optional<FakeReply>(const json& accepted)> reply;
  std::string step;    // the step's failure, empty when it ends quietly
  std::string first;   // the first operation's row afterwards
  std::string logged;  // the first operation's line (empty: none)
  // True when an answer left the operation pending without a failure; the push then logs one more
  // line about the deferral and returns normally.
  bool deferred_line;
};

// The answers that end the step: the first operation was accepted, the second gets the answer,
// the third is never sent.
TEST_F(PdvPushStep, TheAnswersThatEndTheStep) {
  // One character over the limit of 79 for a logged code. The row keeps it in full, while the log
  // line shows an empty code.
  const std::string long_code(80, 'c');
  // Three groups. No usable reply leaves the outcome unknown: uncertain_network and a failure. A
  // readable reply without a final status keeps its code, if it has one, and ends quietly. An
  // accepted reply whose receipt does not check out becomes invalid_receipt and fails. In all of
  // them the row goes back to pending with a lease of 15 seconds, so the operation can be tried
  // again later instead of being lost.
  const std::vector<Ending> endings = {
      {"a dropped connection", [](const json&) { return FakeReply::dropped(); }, "Resposta de rede incerta",
       "pending uncertain_network 1 +15", "", false},
      {"a server error", [](const json&) { return FakeReply::error(500, "XX000", "falha interna"); },
       "Sincronização de sync_pdv_order_stock_v1 recusada (HTTP 500, código XX000): solicitação recusada; consulte o "
       "log local. Os dados continuam salvos neste terminal.",
       "pending uncertain_network 1 +15", "", false},
      {"a body that is not JSON", [](const json&) { return FakeReply::raw("{não é json"); }, "Resposta inválida",
       "pending uncertain_network 1 +15", "", false},
      {"another status",
       [](const json&) {
         return FakeReply::json({{"status", "queued"}, {"code", "later"}});
       },
       "", "pending later 1 +15", "status=queued code=later", true},
      {"a numeric status and a long code",
       [&](const json&) {
         return FakeReply::json({{"status", 123}, {"code", long_code}});
       },
       "", "pending " + long_code + " 1 +15", "status=invalid_reply code=", true},
      {"no status", [](const json&) { return FakeReply::json(json::array()); }, "", "pending NULL 1 +15",
       "status=invalid_reply code=", true},
      {"a receipt of another quantity",
       [](const json& accepted) {
         json tampered = accepted;
         tampered["stock_receipts"][0]["delta_milliunits"] = -1000;
         return FakeReply::json(tampered);
       },
       "Recibo divergente", "pending invalid_receipt 1 +15", "status=accepted code=applied", false},
      {"a receipt for another operation",
       [](const json& accepted) {
         json tampered = accepted;
         tampered["operation"] = op(9);
         return FakeReply::json(tampered);
       },
       "Recibo de outra operação", "pending invalid_receipt 1 +15", "status=accepted code=applied", false},
  };
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    db.exec("DELETE FROM local_stock_receipts; DELETE FROM pdv_stock_movements; DELETE FROM pdv_operations");
    log.clear();
    phases.clear();
    shop.pdv.answer(nullptr);
    // The position in the vector gives each case its own numbers: the first gets base 10 and ops
    // 11 to 13, the eighth base 80 and ops 81 to 83. This works because e is a reference to the
    // element and not a copy.
    const int base = 10 * static_cast<int>(&e - endings.data()) + 10;
    queue({.operation = base + 1, .entity = base + 1});
    queue({.operation = base + 2, .entity = base + 2});
    queue({.operation = base + 3, .entity = base + 3});
    answer(base + 2, e.reply);
    const std::size_t before = shop.pdv.pushed().size();
    if (e.step.empty()) {
      EXPECT_EQ(push(), 1u);
    } else {
      EXPECT_EQ(failure_of_push(), e.step);
    }
    EXPECT_EQ(row(base + 1), "synced applied 1 0");
    EXPECT_EQ(row(base + 2), e.first);
    EXPECT_EQ(row(base + 3), "pending NULL 0 0");
    EXPECT_EQ(shop.pdv.pushed().size(), before + 2);
    // Only the first operation reports a receipt; for the second the phase does not come, even
    // where the answer said accepted.
    EXPECT_EQ(phases, std::vector<std::string>{"receipt"});
    const auto lines = pdv_lines();
    std::vector<std::string> expected = {"pdv: action=order operation=" + op(base + 1) +
                                         " status=accepted code=applied"};
    // Without a readable answer there is no status to log, so the transport cases leave no line
    // for the second operation.
    if (!e.logged.empty()) expected.push_back("pdv: action=order operation=" + op(base + 2) + " " + e.logged);
    if (e.deferred_line)
      expected.push_back("pdv: deferred receipt; yielding transport for snapshots and automatic retry");
    EXPECT_EQ(lines, expected);
  }
}

// A cash context that cannot be read ends the step before the call: nothing is sent, and the
// operation keeps its claim until the lease runs out, so no second push can send it meanwhile.
TEST_F(PdvPushStep, AnUnreadableCashContextSendsNothingAndKeepsTheClaim) {
  queue({.operation = 1, .entity = 1});
  queue({.operation = 2, .entity = 2});
  // The context is cut-off JSON. It is read after op 1 was claimed but before the call, which is
  // why the claim is left standing.
  db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,'a1111111-1111-4111-8111-111111111111',?3,'{session')")
      .bind_all(store_a, op(1), entity(1))
      .run();
  EXPECT_EQ(failure_of_push(), "Vínculo inválido");
  EXPECT_TRUE(sent().empty());
  // Between 100 and 120 seconds are left, the lease of a claim, in contrast to the 15 seconds
  // given after an uncertain answer. The failure does not hand the row back.
  EXPECT_EQ(text("SELECT state||' '||attempts||' '||(lease_until-CAST(strftime('%s','now') AS INTEGER) BETWEEN 100 "
                 "AND 120) FROM pdv_operations WHERE operation_id='" +
                 op(1) + "'"),
            "syncing 1 1");
  EXPECT_EQ(row(2), "pending NULL 0 0");
  EXPECT_EQ(push(), 1u) << "the next operation goes; the claimed one waits for its lease";
  EXPECT_EQ(sent(), std::vector<std::string>{"sync_pdv_order_stock_v1 " + op(2)});
}

TEST_F(PdvPushStep, AChangedSessionStopsThePush) {
  queue({.operation = 1, .entity = 1});
  // Ends the session in the shared state while the fixture's session object still describes the
  // old one, so the two no longer agree when the push starts.
  state.session_state->with_lock("x", [](local_session::SessionState& s) { local_session::discard_local_session(s); });
  EXPECT_EQ(failure_of_push(), "Sessão encerrada ou operador alterado");
  EXPECT_TRUE(procedures().empty());
  // No attempt was counted, so the session is checked before a row is claimed.
  EXPECT_EQ(row(1), "pending NULL 0 0");
}

}  // namespace
}  // namespace vexul::pdv_operation_push_test
