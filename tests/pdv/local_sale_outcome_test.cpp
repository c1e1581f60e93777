// The cloud's answer recorded on a local sale: refusals with their code lists, the retry, and the
// acceptance whose stock receipts must match the sale's own movements before it counts as synced;
// and what a receipt does to the available stock.

#include "pdv/local_sale_outcome.h"
#include "pdv/local_sale_push.h"
#include "pdv/offline_sales.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::local_sale_outcome_test {
namespace {

using offline_sales::LocalSalePushOutcome;
using offline_sales::StockProof;
using testing::commit_time;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::product_a;
using testing::product_b;
using testing::product_free;
using testing::store_a;

// Works on one current sale: sell moves it on and claims it, record and confirm apply an answer to
// it, state and receipts read its rows back. record and confirm return the refusal text or, when
// nothing was refused, the new state, so a table case needs a single expected string.
class LocalSaleOutcome : public testing::PdvFixture {
 protected:
  // The sale the helpers look at.
  std::string sale = op_id(1);

  // The next sale: two units of a in two lines and one of b; or one unit of the product without
  // stock control. Claimed, as a push has it when the answer comes.
  void sell(bool stock_controlled = true) {
    // A new id for each call lets the rows of earlier sales stay in the database without touching
    // the current one. The counter moves first, so the first call gives op_id(1).
    sale = op_id(++sales);
    // 1000 milliunits are one unit, so the lines cost 1000 + 250 + 1000 = 2250 cents, the cash
    // payment below. Splitting a over two lines makes its expected delta a sum, -2000, that no
    // single line shows.
    std::vector<pdv_command::SaleLineInput> lines = {
        {product_a, 1000, 1000, 0, ""}, {product_b, 1000, 250, 0, ""}, {product_a, 1000, 1000, 0, ""}};
    std::vector<pdv_command::SalePaymentInput> payments = {{"cash", 2250, 2250}};
    if (!stock_controlled) {
      lines = {{product_free, 1000, 3000, 0, ""}};
      payments = {{"pix", 3000, 3000}};
    }
    offline_sales::record_offline_sale(db, store_a, operator_1, false, commit_time, sale, lines, payments, "", false,
                                       0);
    // The claim puts the control row in syncing with a lease and a claim id, which the outcomes
    // below must either clear or, when refused, leave in place.
    offline_sales::claim_offline_sale_for_push(db, store_a, sale);
  }
  std::string record(const LocalSalePushOutcome& outcome) {
    const std::string refusal =
        failure_of([&] { offline_sales::apply_offline_sale_push_outcome(db, store_a, sale, outcome); });
    return refusal.empty() ? state() : refusal;
  }
  std::string confirm(const std::vector<StockProof>& receipts) {
    const std::string refusal =
        failure_of([&] { offline_sales::confirm_offline_sale_receipt(db, store_a, sale, receipts); });
    return refusal.empty() ? state() : refusal;
  }
  // Outbox state, last error and attempts / sale status, code and whether synced_at is set /
  // display state, lease, claim, last error, receipt sale.
  std::string state() {
    // In SQL a NULL operand makes the whole || chain NULL, hence the coalesce to '-' on the
    // nullable columns. A freshly claimed sale reads "pending,-,0 / pending,-,0 / syncing,", then
    // its lease, its claim id and ",-,0".
    return text(
        "SELECT o.state||','||coalesce(o.last_error,'-')||','||o.attempts||' / '||s.status||','||coalesce(s.error_code,"
        "'-')||','||(s.synced_at IS NOT NULL)||' / '||c.display_state||','||c.lease_until||','||coalesce(c.claim_id,"
        "'-')||','||coalesce(c.last_error,'-')||','||(c.receipt_sale_id IS NOT NULL) FROM local_sale_outbox o JOIN "
        "local_sales s ON s.id=o.operation_id JOIN local_sale_sync_control c ON c.operation_id=o.operation_id WHERE "
        "o.operation_id='" +
        sale + "'");
  }
  std::string receipts() {
    // group_concat over no rows is NULL, so coalesce gives "" for a sale without receipts. The
    // inner ORDER BY makes the text independent of the order in which the receipts were handed in.
    return text(
        "SELECT coalesce(group_concat(substr(product_id,1,8)||':'||applied_version||':'||delta_milliunits),'')"
        " FROM (SELECT * FROM local_stock_receipts WHERE operation_id='" +
        sale + "' ORDER BY product_id)");
  }
  int sales = 0;
};

TEST_F(LocalSaleOutcome, RefusalsAndRetriesAreRecordedByTheirCodeLists) {
  struct Case {
    const char* name;
    LocalSalePushOutcome outcome;
    std::string answer;
  };
  // Only a prefix, since the lease and claim id that follow differ from claim to claim.
  const std::string untouched = "pending,-,0 / pending,-,0 / syncing";
  // A conflict and an error both leave the outbox and the sale in error; only display_state tells
  // them apart. Each accepts its own codes, matched by exact case. A retry also counts an attempt,
  // but stores no code and returns everything to pending.
  const std::vector<Case> cases = {
      {"conflict", LocalSalePushOutcome::conflict("stock_conflict"),
       "error,stock_conflict,1 / error,stock_conflict,0 / conflict,0,-,stock_conflict,0"},
      {"the last conflict code", LocalSalePushOutcome::conflict("duplicate_operation"),
       "error,duplicate_operation,1 / error,duplicate_operation,0 / conflict,0,-,duplicate_operation,0"},
      {"error", LocalSalePushOutcome::error("payment_conflict"),
       "error,payment_conflict,1 / error,payment_conflict,0 / error,0,-,payment_conflict,0"},
      {"error access denied", LocalSalePushOutcome::error("access_denied"),
       "error,access_denied,1 / error,access_denied,0 / error,0,-,access_denied,0"},
      {"an error code as a conflict", LocalSalePushOutcome::conflict("payment_conflict"), "Conflito inválido"},
      {"a conflict code as an error", LocalSalePushOutcome::error("stock_conflict"), "Erro inválido"},
      {"no code", LocalSalePushOutcome::conflict(""), "Conflito inválido"},
      {"a code in another case", LocalSalePushOutcome::error("Access_Denied"), "Erro inválido"},
      {"retry", LocalSalePushOutcome::retry(), "pending,-,1 / pending,-,0 / pending,0,-,-,0"},
  };
  for (const auto& c : cases) {
    sell();
    EXPECT_EQ(state().substr(0, untouched.size()), untouched) << c.name;
    // The full text, lease and claim id included, so the comparison below also shows that an
    // outcome with an invalid code does not release the claim.
    const std::string before = state();
    const std::string answer = record(c.outcome);
    EXPECT_EQ(answer, c.answer) << c.name;
    // Both code refusals, "Conflito inválido" and "Erro inválido", contain this word, while no
    // recorded state does, so it picks out the cases that must write nothing.
    if (answer.find("inválido") != std::string::npos) {
      EXPECT_EQ(state(), before) << c.name << ": nothing changed";
    }
  }

  sell();
  EXPECT_EQ(record(LocalSalePushOutcome::conflict("stock_conflict")).substr(0, 5), "error");
  // A retry after a refusal clears the code and the sale is due again.
  EXPECT_EQ(record(LocalSalePushOutcome::retry()), "pending,-,2 / pending,-,0 / pending,0,-,-,0");
  // The retry case of the table left another due sale behind, so the list is searched for this one
  // and not compared as a whole.
  const auto due = offline_sales::list_pending_offline_sale_ids(db, store_a, "");
  EXPECT_NE(std::find(due.begin(), due.end(), sale), due.end());
  // Once synced, a refusal or a retry changes nothing.
  ASSERT_EQ(confirm({{product_a, 4, -2000}, {product_b, 4, -1000}}).substr(0, 6), "synced");
  // The confirmation above was accepted on a sale that the retry had put back to pending, with no
  // new claim in between.
  const std::string synced = state();
  EXPECT_EQ(record(LocalSalePushOutcome::error("invalid_payload")), "Operação já confirmada");
  EXPECT_EQ(record(LocalSalePushOutcome::retry()), "Operação já confirmada");
  EXPECT_EQ(state(), synced);
  // No call of sell reaches number 99 here, so the id has no sale behind it.
  EXPECT_EQ(failure_of([&] {
              offline_sales::apply_offline_sale_push_outcome(db, store_a, op_id(99), LocalSalePushOutcome::retry());
            }),
            "Operação desconhecida");
}

TEST_F(LocalSaleOutcome, AReceiptMustProveEveryMovementOfTheSale) {
  struct Case {
    const char* name;
    bool stock_controlled;
    std::vector<StockProof> receipts;
    const char* answer;
  };
  // Attempts count the confirmation itself, synced_at is set, the lease and claim are cleared and
  // the receipt sale is filled in.
  const char* synced = "synced,-,1 / synced,-,1 / synced,0,-,-,1";
  // The sale moved a by -2000 and b by -1000. The receipts must first cover exactly those
  // products, once each, with a version above 0 and a negative delta; anything else is incompleto.
  // Only a set that passes is compared by amount: -1000 for a is well formed but is not -2000, so
  // it gets the divergente text.
  const std::vector<Case> cases = {
      {"one per moved product, in any order", true, {{product_b, 4, -1000}, {product_a, 4, -2000}}, synced},
      {"one missing", true, {{product_a, 4, -2000}}, "Recibo de estoque incompleto"},
      {"the same product twice", true, {{product_a, 4, -2000}, {product_a, 4, -2000}}, "Recibo de estoque incompleto"},
      {"another product", true, {{product_a, 4, -2000}, {product_free, 4, -1000}}, "Recibo de estoque incompleto"},
      {"version 0", true, {{product_a, 0, -2000}, {product_b, 4, -1000}}, "Recibo de estoque incompleto"},
      {"delta 0", true, {{product_a, 4, 0}, {product_b, 4, -1000}}, "Recibo de estoque incompleto"},
      {"a positive delta", true, {{product_a, 4, 2000}, {product_b, 4, -1000}}, "Recibo de estoque incompleto"},
      {"another quantity", true, {{product_a, 4, -1000}, {product_b, 4, -1000}}, "Recibo de quantidade divergente"},
      {"no receipt for a sale without stock control", false, {}, synced},
      {"a receipt for a sale without stock control", false, {{product_free, 4, -1000}}, "Recibo de estoque incompleto"},
  };
  for (const auto& c : cases) {
    sell(c.stock_controlled);
    const std::string before = state();
    const std::string answer = confirm(c.receipts);
    EXPECT_EQ(answer, c.answer) << c.name;
    // Several refused sets hold a correct receipt for one product. The checks below show that it
    // is not stored on its own: the answer is taken whole or not at all.
    if (answer != synced) {
      EXPECT_EQ(state(), before) << c.name;
      EXPECT_EQ(receipts(), "") << c.name;
    }
  }

  // The same acceptance twice: one receipt row, the first synced_at kept, attempts counted.
  sell();
  ASSERT_EQ(confirm({{product_a, 4, -2000}, {product_b, 4, -1000}}), synced);
  // Kept to show that the repeated confirmation, which does raise attempts to 2, leaves the first
  // time in place.
  const std::string synced_at = text("SELECT synced_at FROM local_sales WHERE id='" + sale + "'");
  EXPECT_EQ(confirm({{product_b, 4, -1000}, {product_a, 4, -2000}}), "synced,-,2 / synced,-,1 / synced,0,-,-,1");
  EXPECT_EQ(text("SELECT synced_at FROM local_sales WHERE id='" + sale + "'"), synced_at);
  // One row per product although two confirmations arrived, the second with its receipts in the
  // opposite order.
  EXPECT_EQ(receipts(), "0a000001:4:-2000,0a000002:4:-1000");
  // A stored receipt at another version refuses the whole answer.
  EXPECT_EQ(confirm({{product_a, 4, -2000}, {product_b, 5, -1000}}), "Recibo de estoque divergente");
  EXPECT_EQ(receipts(), "0a000001:4:-2000,0a000002:4:-1000");
  // Still 2: the refused third confirmation did not count as an attempt, and its matching receipt
  // for a did not help it.
  EXPECT_EQ(text("SELECT attempts FROM local_sale_outbox WHERE operation_id='" + sale + "'"), "2");
}

TEST_F(LocalSaleOutcome, TheMovementCountsInTheAvailableStockUntilTheProductReachesTheReceiptsVersion) {
  sell();
  // Runs the query anew at each call, so every expectation sees the rows as they are at that
  // moment.
  const auto available = [&] {
    return count("SELECT available_milliunits FROM operational_stock WHERE product_id='" + std::string(product_a) +
                 "'");
  };
  // The two lines of a take 2000 off its stock of 5000 as soon as the sale is recorded, before any
  // answer.
  EXPECT_EQ(available(), 5000 - 2000);
  ASSERT_EQ(confirm({{product_a, 4, -2000}, {product_b, 4, -1000}}).substr(0, 6), "synced");
  // The receipt names version 4. Until the product row gets there its stock figure lacks the sale,
  // so the movement still has to be subtracted.
  EXPECT_EQ(available(), 3000) << "the product is still at version 3";
  db.exec("UPDATE products SET version=4,stock_milliunits=3000 WHERE id='" + std::string(product_a) + "'");
  // At version 4 the stored 3000 is taken as it is. Subtracting the movement again would give
  // 1000.
  EXPECT_EQ(available(), 3000) << "the cloud's snapshot now holds the sale";
  // A stock of 5000 shows the rule apart from the numbers above: were the movement still counted,
  // the result would be 3000.
  db.exec("UPDATE products SET stock_milliunits=5000 WHERE id='" + std::string(product_a) + "'");
  EXPECT_EQ(available(), 5000);
  // A refused sale keeps its movements.
  EXPECT_EQ(count("SELECT count(*) FROM local_stock_movements"), 2);
}

}  // namespace
}  // namespace vexul::local_sale_outcome_test
