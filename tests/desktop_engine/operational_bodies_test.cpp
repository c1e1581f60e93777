// The commission payment against the loopback cloud, in process: the attempt is recorded and its
// event pushed at once; the cloud's answer decides its state; a lost answer leaves it pending and
// the same attempt sends the same event again; every refusal before the push writes nothing.

#include "desktop_engine/operational_bodies.h"

#include "desktop_engine/session_bodies.h"
#include "platform/clock.h"

#include "access/access_fixture.h"
#include "fakes/fake_account.h"
#include "fakes/fake_catalog.h"

#include <gtest/gtest.h>

namespace vexul::operational_bodies_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// Pays a seller's commission through the desktop body and then looks at both ends: the outbox and
// record rows left in the local store, and the events that reached the fake account. The fixture
// opens a local session and seeds a sale with its released commission, so pay needs only a
// document and an attempt id. A test scripts the cloud with answer_pushes before calling pay; with
// no script the fake accepts the event. Rows outlive a call, so a second pay with the same attempt
// is a repeat.
constexpr const char* token = "token-da-ana";
constexpr const char* seller_1 = "5e110000-0000-4000-8000-000000000001";
constexpr const char* sale_1 = "5a1e0000-0000-4000-8000-000000000001";
constexpr const char* payment_id = "9a900000-0000-4000-8000-000000000001";
constexpr const char* attempt = "0e000000-0000-4000-8000-00000000000a";

// Only the keys passed are granted. The role is admin, yet it does not stand in for a missing key:
// with sales.read alone the payment is refused for sellers.manage.
json user_record(std::initializer_list<const char*> granted) {
  json permissions = json::object();
  for (const char* key : granted) permissions[key] = true;
  return {{"kind", "user"},
          {"id", operator_1},
          {"revision", 3},
          {"document",
           {{"name", "Ana"},
            {"login", "ana@loja.com"},
            {"role", "admin"},
            {"active", true},
            {"permissions", permissions}}}};
}

// The default of 300 fits the 309 cents the fixture releases; tests pass 310 to exceed that
// balance and 200 to change the content.
json payment(std::int64_t amount = 300) {
  return {{"seller_id", seller_1}, {"sale_id", sale_1}, {"amount_cents", amount},
          {"date", "2026-02-01"},  {"method", "pix"},   {"notes", ""}};
}

class CommissionPayment : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind();
    account.add({operator_1, "ana@loja.com", "senha-da-ana", token});
    account.set_access(user_record({"sales.read", "sellers.manage"}));
    // failure_of gives "" when nothing is thrown. A fatal failure here makes gtest skip the test
    // body, so no test runs without its session.
    ASSERT_EQ(failure_of([&] { session_bodies::open_local_session(state, store_a, token, cloud.settings()); }), "");
    // A synced sale of 123,45 at 2,5 % for the seller (a commission of 3,09), released and synced.
    exec(std::string("INSERT INTO pdv_heads VALUES('") + store_a + "','sale','" + sale_1 +
         "',1,'{\"status\":\"completed\",\"total_cents\":12345,\"seller_id\":\"" + seller_1 +
         "\",\"seller_commission_bps\":250}')");
    // 12345 cents at 250 basis points is 308.625, released here as 309; this amount is the ceiling
    // for the payments below.
    exec(std::string("INSERT INTO operational_records VALUES('") + store_a + "','release','" + sale_1 +
         "',1,'{\"amount_cents\":309,\"seller_id\":\"" + seller_1 + "\"}')");
    // Drops what opening the session sent, so the requests a test looks at are its own.
    cloud.clear_requests();
  }

  // The payment id is fixed and the attempt has a default, so two plain calls send one and the
  // same attempt.
  std::string pay(const json& document = payment(), const std::string& operation = attempt) {
    return failure_of([&] {
      operational_bodies::operational_payment(state, {store_a, token, operation, payment_id, document},
                                              cloud.settings());
    });
  }
  // The text 'NULL' keeps a missing last_error apart from an empty one: "pending/NULL/1" against
  // "synced//1". State and error sit beside count(*) without a GROUP BY, so they describe a
  // definite row only when the count is 1.
  std::string row() {
    auto db = open();
    return sqlite::query_text(db,
                              "SELECT state || '/' || coalesce(last_error,'NULL') || '/' || count(*) FROM "
                              "operational_outbox WHERE kind='payment'")
        .value_or("<none>");
  }
  // The result is dereferenced unchecked: the query must yield a row, as count(*) does even over
  // an empty table.
  std::int64_t count(const std::string& sql) {
    auto db = open();
    return *sqlite::query_int64(db, sql);
  }

  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  // Must stay declared before the two fakes below, which take it in their initialisers; members
  // are built in declaration order.
  testing::FakeCloud cloud;
  testing::FakeCatalog catalog{cloud};
  testing::FakeAccount account{cloud};
  clock::FixedTime time{2'000'000'000};
};

TEST_F(CommissionPayment, AnAcceptedPaymentEndsSyncedWithTheCloudsRecord) {
  ASSERT_EQ(pay(), "");
  EXPECT_EQ(row(), "synced//1");
  EXPECT_EQ(count("SELECT revision FROM operational_records WHERE kind='payment'"), 1);
  const auto pushed = account.pushed();
  ASSERT_EQ(pushed.size(), 1u);
  auto db = open();
  // The terminal id belongs to the store just opened, so the expected event reads it from there
  // instead of using a constant.
  const std::string terminal = terminal_queries::read_installation_id(db);
  EXPECT_EQ(pushed[0], json({{"operation", attempt},
                             {"terminal", terminal},
                             {"operator", operator_1},
                             {"kind", "payment"},
                             {"id", payment_id},
                             {"expected_revision", 0},
                             {"document", payment()}}));
  // The event carries no store; the body of the request around it does.
  EXPECT_EQ(cloud.requests().back().json_body()["_store"], store_a);
}

TEST_F(CommissionPayment, ARefusedAnswerNamesItsCodeAndKeepsTheAttemptForReview) {
  struct Case {
    const char* name;
    json answer;  // besides `operation`
    std::string message;
    std::string row;
  };
  // The message shows the code as JSON, hence the quotes around a text and the word null when
  // there is none. In the row the missing code becomes an empty last_error, not NULL.
  const std::vector<Case> cases = {
      {"conflict with a code",
       {{"status", "conflict"}, {"code", "saldo_insuficiente"}},
       "Pagamento não confirmado: \"saldo_insuficiente\". A tentativa permanece registrada para revisão.",
       "conflict/saldo_insuficiente/1"},
      {"error without a code",
       {{"status", "error"}},
       "Pagamento não confirmado: null. A tentativa permanece registrada para revisão.",
       "error//1"},
  };
  for (const auto& c : cases) {
    // The cases share one attempt id and one payment id; rows left by the first would make the
    // second a repeat of an attempt already answered.
    exec("DELETE FROM operational_outbox");
    exec("DELETE FROM operational_records WHERE kind='payment'");
    account.answer_pushes([&](const json& event) -> std::optional<testing::FakeReply> {
      json answer = c.answer;
      // The answer has to echo the event's operation, or it would be rejected as a diverging
      // receipt before its status counted.
      answer["operation"] = event["operation"];
      return testing::FakeReply::json(answer);
    });
    EXPECT_EQ(pay(), c.message) << c.name;
    EXPECT_EQ(row(), c.row) << c.name;
    // The payment record stays beside its outbox row even though the cloud refused it.
    EXPECT_EQ(count("SELECT count(*) FROM operational_records WHERE kind='payment'"), 1) << c.name;
  }
}

TEST_F(CommissionPayment, ALostAnswerLeavesItPendingAndTheSameAttemptSendsTheSameEvent) {
  account.answer_pushes([](const json&) { return testing::FakeReply::dropped(); });
  EXPECT_EQ(pay(), "Resposta de rede incerta");
  EXPECT_EQ(row(), "pending/NULL/1");
  // An answer of another attempt is not applied either.
  account.answer_pushes([](const json& event) -> std::optional<testing::FakeReply> {
    // Starts from a full acceptance and changes the operation alone, so nothing else can explain
    // the refusal.
    json answer = testing::FakeAccount::accepted(event);
    answer["operation"] = "0e000000-0000-4000-8000-0000000000ff";
    return testing::FakeReply::json(answer);
  });
  EXPECT_EQ(pay(), "Recibo operacional divergente");
  EXPECT_EQ(row(), "pending/NULL/1");
  // An empty script brings back the fake's own accepting answer.
  account.answer_pushes({});
  EXPECT_EQ(pay(), "");
  EXPECT_EQ(row(), "synced//1") << "the repeat wrote no second row";
  const auto pushed = account.pushed();
  // The fake records an event before its answer is dropped or altered, so three calls give three
  // entries.
  ASSERT_EQ(pushed.size(), 3u);
  EXPECT_EQ(pushed[2], pushed[0]) << "the same event every time";
}

TEST_F(CommissionPayment, RefusalsBeforeThePushWriteNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    json document;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"another online operator",
       [&] {
         catalog.set_operator_status({{"operator_id", operator_2}, {"admin", true}, {"store_name", "Loja Centro"}});
       },
       payment(), "Entre online com o mesmo usuário da sessão local"},
      {"more than the released balance", [] {}, payment(310), "Pagamento supera o saldo liberado"},
      {"a release still queued",
       [&] {
         // Queues a release for the very sale being paid. The state is left out and takes the
         // column's default.
         exec(std::string("INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,"
                          "expected_revision,document) VALUES('") +
              store_a + "','0e000000-0000-4000-8000-0000000000aa','o','t','release','" + sale_1 + "',0,'{}')");
       },
       payment(), "Sincronize a liberação antes de registrar pagamento"},
      {"without the seller permission",
       [&] {
         // The narrower access reaches the desktop only when the session is opened again. The loop
         // does not restore it, so a case added after this one would also run without
         // sellers.manage.
         account.set_access(user_record({"sales.read"}));
         ASSERT_EQ(failure_of([&] { session_bodies::open_local_session(state, store_a, token, cloud.settings()); }),
                   "");
       },
       payment(), "Sem permissão: sellers.manage"},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Taken after arrange, so that only a push made by pay itself could change it.
    const auto before = account.pushed().size();
    EXPECT_EQ(pay(c.document), c.expected) << c.name;
    EXPECT_EQ(account.pushed().size(), before) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM operational_records WHERE kind='payment'"), 0) << c.name;
    // Filtered by kind because the queued release of one case is still in the outbox here.
    EXPECT_EQ(count("SELECT count(*) FROM operational_outbox WHERE kind='payment'"), 0) << c.name;
    catalog.set_operator_status({{"operator_id", operator_1}, {"admin", true}, {"store_name", "Loja Centro"}});
    exec("DELETE FROM operational_outbox");
  }
}

TEST_F(CommissionPayment, TheSameAttemptWithOtherContentOrBesideASyncIsRefused) {
  account.answer_pushes([](const json&) { return testing::FakeReply::dropped(); });
  EXPECT_EQ(pay(), "Resposta de rede incerta");
  // The attempt is already stored with 300, so 200 under the same UUID counts as a reuse, not as a
  // correction.
  EXPECT_EQ(pay(payment(200)), "UUID reutilizado com dados diferentes");
  EXPECT_EQ(account.pushed().size(), 1u) << "refused before the push";
  {
    // Holding the coordinator plays a sync in progress. pay runs on this same thread and must
    // refuse at once; waiting for the hold would never end.
    const auto held = state.sync_coordinator->try_hold("x");
    ASSERT_TRUE(held);
    EXPECT_EQ(pay(), "Sincronização em andamento; aguarde e repita a mesma tentativa");
  }
  EXPECT_EQ(account.pushed().size(), 1u);
  EXPECT_EQ(row(), "pending/NULL/1");
}

}  // namespace
}  // namespace vexul::operational_bodies_test
