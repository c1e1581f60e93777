// The bodies around the local sales: the payment derived from `method`, and the order of the checks
// and locks of the manual push and of the exclusion against the loopback cloud: what is refused
// before the coordinator, the database or the network, which sales a push sends, skips or stops at.

#include "desktop_engine/offline_sale_bodies.h"

#include "pdv/offline_sales.h"
#include "support/json_read.h"

#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace vexul::offline_sale_bodies_test {
namespace {

using nlohmann::json;
using offline_sale_bodies::OfflineSale;
using testing::failure_of;
using testing::FakeReply;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

constexpr const char* product = "0a000001-0000-4000-8000-000000000001";
constexpr const char* cash_session = "a1111111-1111-4111-8111-111111111111";
// Used to build lines whose product, rounding or sum no longer fits in 64 bits.
constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();

// The number fills the last group to twelve digits, which makes 36 characters plus the terminator.
// The zero padding also makes the ids sort in the order of n, which states() relies on.
std::string sale_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "5a1e0000-0000-4000-8000-%012d", n);
  return text;
}

// A line is worth its thousandths times the unit price, divided by 1000 with halves rounded up,
// less its discount. 1500 at 333 gives 499500, so 499.5 becomes 500; 499 at 1 gives 0, and with
// 2000 at 250 less 100 the total is 400.
TEST(OfflineSalePayments, OnePaymentOfTheMethodForTheLinesTotal) {
  struct Case {
    const char* name;
    std::vector<pdv_command::SaleLineInput> lines;
    std::optional<std::string> method;
    std::string answer;
  };
  // Each overflow case breaks a different step. max / 1000 + 1 times 1000 is already past max; max
  // times 1 fits until the half for rounding is added; two lines of 1000 + max / 2 fit singly but
  // not together; and subtracting the smallest integer from 0 has no 64-bit answer.
  const std::vector<Case> cases = {
      {"1.5 at 333 cents", {{"p", 1500, 333, 0, ""}}, "cash", "cash:500:500"},
      {"half a cent rounds up", {{"p", 500, 1, 0, ""}}, "pix", "pix:1:1"},
      {"less rounds down", {{"p", 499, 1, 0, ""}, {"p", 2000, 250, 100, ""}}, "debit", "debit:400:400"},
      {"without method", {{"p", 1000, 100, 0, ""}}, std::nullopt, "Pagamento ausente"},
      {"the quantity times the price overflows", {{"p", max / 1000 + 1, 1000, 0, ""}}, "cash", "Total inválido"},
      {"the rounding overflows", {{"p", max, 1, 0, ""}}, "cash", "Total inválido"},
      {"the sum overflows",
       {{"p", 1000, 1000, -(max / 2), ""}, {"p", 1000, 1000, -(max / 2), ""}},
       "cash",
       "Total inválido"},
      {"the discount overflows", {{"p", 0, 0, std::numeric_limits<std::int64_t>::min(), ""}}, "cash", "Total inválido"},
      {"an overflow is told before the missing method", {{"p", max, 2, 0, ""}}, std::nullopt, "Total inválido"},
  };
  for (const auto& c : cases) {
    // `payments` is left unset here, which is what makes sale_payments derive one from `method`.
    OfflineSale sale{.operation = "x", .lines = c.lines, .method = c.method};
    std::string answer;
    const std::string refusal = failure_of([&] {
      const auto payments = offline_sale_bodies::sale_payments(sale);
      // Inside the lambda this leaves only the lambda, so a wrong count also shows up as an empty
      // answer in the comparison below.
      ASSERT_EQ(payments.size(), 1u);
      answer = payments[0].method + ":" + std::to_string(payments[0].amount_cents) + ":" +
               std::to_string(payments[0].tendered_cents);
    });
    EXPECT_EQ(refusal.empty() ? answer : refusal, c.answer) << c.name;
  }
  // Given payments are taken as they are and `method` plays no part.
  OfflineSale given{.operation = "x",
                    .lines = {{"p", max, max, 0, ""}},
                    .method = "cash",
                    .payments = std::vector<pdv_command::SalePaymentInput>{{"pix", 7, 7}, {"cash", 1, 9}}};
  // The line of max at max could not be totalled without an overflow, so an answer at all shows
  // that no total is worked out when payments are given. The 9 tendered for 1 also stays as it
  // was.
  EXPECT_EQ(offline_sale_bodies::sale_payments(given), *given.payments);
}

// Runs the bodies against a fake cloud and a real local database. The helpers return either the
// listed sales or the refusal in one string, so a test can compare each outcome directly.
class OfflineSaleBodies : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    // Counted back from the real clock and not from a fixed date, so the check is a minute old
    // whenever the test runs.
    stamp_check(operator_1, static_cast<std::int64_t>(std::time(nullptr)) - 60);
    // The stock of 5000 thousandths covers the five sales of one unit that the push test records.
    db.prepare(
          "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
          "version,updated_at,catalog_details_valid) VALUES(?1,?2,'C1','Café','un',1000,5000,'active',3,"
          "'2026-01-01T00:00:00.000Z',1)")
        .bind_all(store_a, product)
        .run();
  }
  // One unit at 1000 cents, paid exactly in cash. The time grows with n, so sales recorded in turn
  // also have rising times.
  void sell(int n) {
    offline_sales::record_offline_sale(db, store_a, operator_1, false, 1'777'000'000 + n, sale_id(n),
                                       std::vector<pdv_command::SaleLineInput>{{product, 1000, 1000, 0, ""}},
                                       std::vector<pdv_command::SalePaymentInput>{{"cash", 1000, 1000}}, "", false, 0);
  }
  std::string sync(const std::vector<std::string>& ids, std::string token = "token-da-ana") {
    std::string listed;
    const std::string refusal = failure_of([&] {
      listed = json_read::to_json_text(
          offline_sale_bodies::sync_offline_sales(state, store_a, "", std::move(token), ids, cloud.settings()));
    });
    // The refusal takes the place of the list even when some sales had been pushed before it.
    return refusal.empty() ? listed : refusal;
  }
  std::string exclude(const std::vector<std::string>& ids, const std::string& reason = "duplicada") {
    std::string listed;
    const std::string refusal = failure_of([&] {
      listed = json_read::to_json_text(offline_sale_bodies::exclude_offline_sales(state, store_a, "", "token-da-ana",
                                                                                  ids, reason, cloud.settings()));
    });
    return refusal.empty() ? listed : refusal;
  }
  // Read from the database after the call, so a match with a body's answer shows that the answer
  // holds what was stored.
  std::string list() { return json_read::to_json_text(offline_sales::list_terminal_local_sales(db, store_a)); }
  std::string states() {
    // group_concat has no order of its own here, so the subquery sorts by operation id first; the
    // states then come out in the order of n, whatever order a push used.
    return text(
        "SELECT group_concat(display_state) FROM (SELECT * FROM local_sale_sync_control ORDER BY operation_id)");
  }
  // What the cloud received, in order of arrival, including a sale it answered with an error.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& body : shop.sales.bodies()) out.push_back(body["_payload"]["_sale"]);
    return out;
  }
};

TEST_F(OfflineSaleBodies, RefusalsBeforeTheCoordinatorTheDatabaseAndTheNetwork) {
  sell(1);
  std::vector<std::string> too_many(101, sale_id(1));
  {
    // Holding the coordinator shows the order of the checks: an empty or oversized selection still
    // gets its own message, so it is judged before the hold is tried, while a valid one meets the
    // hold. The hold ends with this block.
    auto held = state.sync_coordinator->try_hold("x");
    ASSERT_TRUE(held);
    EXPECT_EQ(sync({}), "Seleção inválida");
    EXPECT_EQ(sync(too_many), "Seleção inválida");
    EXPECT_EQ(sync({sale_id(1)}), "Sincronização já em andamento");
    EXPECT_EQ(exclude({sale_id(1)}), "Sincronização já em andamento");
  }
  EXPECT_EQ(cloud.request_count(), 0u) << "nothing asked of the cloud";
  // Called directly because sync() always passes a valid store.
  EXPECT_EQ(failure_of([&] {
              offline_sale_bodies::sync_offline_sales(state, "loja", "", "t", {sale_id(1)}, cloud.settings());
            }),
            "Estabelecimento inválido");
  EXPECT_EQ(sync({sale_id(1)}, ""), "Entre na conta para sincronizar") << "the coordinator was let go";

  // Another operator signed in online: nothing is sent, not even the cash work.
  shop.catalog.set_operator_status({{"operator_id", operator_2}, {"admin", true}, {"store_name", "Loja"}});
  EXPECT_EQ(sync({sale_id(1)}), "Entre online com o mesmo operador da sessão local para sincronizar");
  EXPECT_EQ(exclude({sale_id(1)}), "Entre com o mesmo operador da sessão local");
  // One status call for each of the two attempts and nothing after it: the operator is compared
  // before any work is sent.
  EXPECT_EQ(procedures(), (std::vector<std::string>{"desktop_operator_status", "desktop_operator_status"}));
  shop.catalog.set_operator_status({{"operator_id", operator_1}, {"admin", false}, {"store_name", "Loja"}});
  EXPECT_EQ(exclude({sale_id(1)}), "Somente administrador pode excluir envio");
  EXPECT_EQ(states(), "pending");

  // The local rights, read before any call.
  shop.catalog.set_operator_status({{"operator_id", operator_1}, {"admin", true}, {"store_name", "Loja"}});
  // Forgets the calls made so far, so the count of 0 below speaks only of the two pushes refused
  // for a missing right.
  cloud.clear_requests();
  // Each record grants just one of the two rights a push needs, and the message names the one that
  // is absent.
  put_user(operator_1, testing::user_document("operator", {"sales.read"}));
  EXPECT_EQ(sync({sale_id(1)}), "Sem permissão: sales.write");
  put_user(operator_1, testing::user_document("operator", {"sales.write"}));
  EXPECT_EQ(sync({sale_id(1)}), "Sem permissão: sales.read");
  EXPECT_EQ(cloud.request_count(), 0u);
  // The admin role does not stand in for the right itself: without sales.cancel the exclusion is
  // refused and the sale stays pending.
  put_user(operator_1, testing::user_document("admin", {"sales.read", "sales.write"}));
  EXPECT_EQ(exclude({sale_id(1)}), "Sem permissão: sales.cancel");
  EXPECT_EQ(states(), "pending");

  // A poisoned gate, once the cloud has answered.
  put_user(operator_1, testing::user_document("admin", {"sales.read", "sales.write", "sales.cancel"}));
  // Kept for the end of the test, because nothing here restores the gate and each later use of it
  // would be refused.
  state.database_gate->poison();
  EXPECT_EQ(exclude({sale_id(1)}), "Banco indisponível");
  EXPECT_EQ(sync({sale_id(1)}), "Banco indisponível");
}

TEST_F(OfflineSaleBodies, ThePushTakesTheIdsInTheirOrderAndTheFirstFailureIsTheAnswer) {
  for (int n = 1; n <= 5; ++n) sell(n);
  // Only sale 3 gets the error; an empty optional leaves the reply to the fake cloud's usual
  // handling.
  shop.sales.answer([](const json& body) -> std::optional<FakeReply> {
    if (body["_payload"]["_sale"] == sale_id(3)) return FakeReply::error(500, "XX000", "falhou");
    return std::nullopt;
  });
  const std::string answer = sync({sale_id(2), sale_id(1), sale_id(3), sale_id(4), sale_id(5)});
  EXPECT_NE(answer.find("HTTP 500"), std::string::npos) << answer;
  // Sale 2 goes before sale 1 because it was named first, and sales 4 and 5 are not tried once
  // sale 3 has failed.
  EXPECT_EQ(sent(), (std::vector<std::string>{sale_id(2), sale_id(1), sale_id(3)}));
  // Listed by id and not by push order. The two sales sent before the failure keep their result,
  // and sale 3 goes back to pending, so it can be pushed again.
  EXPECT_EQ(states(), "synced,synced,pending,pending,pending");

  // A sale refused before is named again and sent; a sale waiting for its cash opening, or for a
  // product edit its price came with, stays as it was; the answer is the list.
  shop.sales.answer({});
  db.exec(
      "UPDATE local_sale_sync_control SET display_state='conflict',last_error='stock_conflict' WHERE "
      "operation_id='" +
      sale_id(3) + "'");
  // Ties sale 4 to the cash session whose opening is queued just below and has not reached the
  // cloud.
  db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?2,?4)")
      .bind_all(store_a, sale_id(4), cash_session, json{{"session_id", cash_session}}.dump())
      .run();
  db.prepare(
        "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,sequence) "
        "VALUES(?1,'0c000000-0000-4000-8000-000000000001',?2,'open',?3,1)")
      // The opening itself waits for work the cloud has not seen yet, so the cash step keeps it.
      .bind_all(store_a, cash_session, json{{"dependencies", {"0d000000-0000-4000-8000-000000000009"}}}.dump())
      .run();
  // Sale 5 carries an overridden price while an edit of the same product still waits in the
  // outbox, so the sale has to wait for that edit.
  db.exec("UPDATE local_sale_items SET price_override=1 WHERE sale_id='" + sale_id(5) + "'");
  db.prepare(
        "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
        "document) VALUES(?1,'0e000000-0000-4000-8000-0000000000a1',?2,'t',?3,3,'{}')")
      .bind_all(store_a, operator_1, product)
      .run();
  const std::string answer_list = sync({sale_id(3), sale_id(4), sale_id(5)});
  EXPECT_EQ(answer_list, list());
  EXPECT_EQ(states(), "synced,synced,synced,pending,pending");
  // Three sales from the first push and sale 3 once more: the two waiting sales were skipped
  // without a request and without a failure.
  EXPECT_EQ(sent().size(), 4u);

  // The ids are taken as given: one named twice meets the claim's refusal at its second place.
  EXPECT_EQ(sync({sale_id(3)}), "Venda já sincronizada");
  // The refusal comes from the local record, so no further sale goes out.
  EXPECT_EQ(sent().size(), 4u);
}

TEST_F(OfflineSaleBodies, TheExclusionAnswersTheListItCommitted) {
  sell(1);
  sell(2);
  const std::string answer = exclude({sale_id(2)}, " cliente desistiu ");
  EXPECT_EQ(answer, list());
  EXPECT_NE(answer.find(R"("status":"excluded")"), std::string::npos);
  EXPECT_EQ(states(), "pending,excluded");
  // The reason is stored without the blanks around it, next to the operator who gave it.
  EXPECT_EQ(text("SELECT excluded_by||':'||exclusion_reason FROM local_sale_sync_control WHERE excluded=1"),
            std::string(operator_1) + ":cliente desistiu");
  // Sale 9 was never recorded, and that refuses the whole selection: sale 1 could have been
  // excluded alone but stays pending.
  EXPECT_EQ(exclude({sale_id(1), sale_id(9)}), "Venda não pode ser excluída");
  EXPECT_EQ(states(), "pending,excluded");
  // An excluded sale is refused by the manual push too.
  EXPECT_EQ(sync({sale_id(2)}), "Venda excluída da sincronização");
  // Covers the whole test: neither the exclusions nor the refused push sent a sale to the cloud.
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace vexul::offline_sale_bodies_test
