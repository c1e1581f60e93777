// An order's advances at the PDV commit: converting an order into a sale deducts the money it holds
// once the operator confirmed exactly that amount, and records the settlement; cancelling an order
// is refused while it holds money. Refusals in the order of their checks leave nothing of the
// commit stored.

#include "advances/order_advances.h"
#include "pdv/pdv_commit.h"

#include "advances/advance_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexul::advance_settlement_test {
namespace {

using document::Document;
using nlohmann::json;
using testing::advance_op;
using testing::change_command;
using testing::commit_time;
using testing::failure_of;
using testing::line;
using testing::op_id;
using testing::order_id;
using testing::product_a;
using testing::sale_document;
using testing::store_a;

// The one sale id used by every conversion here, which lets a test plant a settlement that already
// holds it.
const std::string sale = "5a1e0000-0000-4000-8000-000000000900";

json pix(std::int64_t cents) { return {{"amount_cents", cents}, {"method", "pix"}}; }
// The method is set even when nothing is refunded, so the same helper serves every split.
json destinations(std::int64_t refund, std::int64_t credit, std::int64_t retain, std::int64_t pending) {
  return {{"refund_cents", refund},          {"credit_cents", credit}, {"retain_cents", retain},
          {"pending_refund_cents", pending}, {"method", "pix"},        {"note", "decidido"}};
}

// Goes through the real PDV commit wherever it can, with advance events put straight into the
// ledger, and compares the stored movement, the settlement and the refusal texts.
class AdvanceSettlement : public testing::AdvanceFixture {
 protected:
  void SetUp() override {
    AdvanceFixture::SetUp();
    // The order is created by a commit that passes 0 as its fourth argument. The conversions and
    // cancellations afterwards pass 1, as the order has then been written once.
    pdv_operations::commit_pdv_command(db, admin(), change_command(op_id(1), "order", order_id(1), 0, items()),
                                       commit_time);
  }
  // Five units of product a at 10,00, paid 20,00 by pix and 30,00 in cash.
  static Document items() {
    Document d = sale_document({line(1, product_a, 5000, 1000)});
    // The payments add up to the 5000 of the line, and only the pix part can absorb a pix receipt.
    d.payments = {{"pix", 2000, 2000}, {"cash", 3000, 3000}};
    return d;
  }
  // Passing nullopt means that the operator confirmed nothing. The operation id is fixed to 10,
  // which is where movement looks for the result.
  static pdv_command::Command convert(std::optional<json> confirmation, Document d = items()) {
    d.converted_sale_id = sale;
    auto command = change_command(op_id(10), "convert", order_id(1), 1, d);
    command.advance_confirmation = std::move(confirmation);
    return command;
  }
  // Describes what the operator saw on confirming. The settlement compares the order, revision,
  // amount and total with the current state, and the default total is that of items().
  static json confirmation(std::int64_t revision, std::int64_t amount, std::int64_t total = 5000) {
    return {{"confirmed", true},
            {"order", order_id(1)},
            {"revision", revision},
            {"amount_cents", amount},
            {"total_cents", total}};
  }
  // Returns an empty string when the commit goes through, so success and refusal are compared
  // alike.
  std::string commit(const pdv_command::Command& command) {
    return failure_of([&] { pdv_operations::commit_pdv_command(db, admin(), command, commit_time); });
  }
  std::string settlements() { return text("SELECT count(*)||'' FROM order_advance_settlements"); }
  std::string movement() {
    return text("SELECT components FROM cash_movements WHERE operation_id='" + op_id(10) + "'");
  }
};

// The command is a function so that it is built after arrange has run. A null arrange leaves the
// shared starting point as it is.
struct Refusal {
  const char* name;
  std::function<void()> arrange;
  std::function<pdv_command::Command()> command;
  std::string refusal;  // a prefix for the database's own texts
};

TEST_F(AdvanceSettlement, RefusalsInCheckOrderStoreNothingOfTheCommit) {
  put_event(order_id(1), 1, "receive", pix(500));
  // Starts each case from a correct confirmation and spoils one field. The inner function copies
  // change because it outlives this call.
  const auto with = [](std::function<void(json&)> change) {
    return [change] {
      json c = confirmation(1, 500);
      change(c);
      return convert(c);
    };
  };
  const char* changed = "Sinais ou total alterados. Confira e confirme novamente o abatimento";
  // The first case breaks two rules at once, a cent still to refund and no confirmation, and its
  // text shows which is checked first. Revision 1.0 and "true" show that JSON types must match
  // too. In the sale below the held amount, 500 and 5500 make 6000 against a total of 5000, so a
  // matching confirmation does not help.
  const std::vector<Refusal> cases = {
      {"a refund still to pay, before the confirmation is looked at",
       [this] { put_event(order_id(1), 2, "allocate", destinations(0, 0, 499, 1)); },
       [] { return convert(std::nullopt); }, "Execute ou regularize a devolução pendente antes de finalizar"},
      {"no confirmation", nullptr, [] { return convert(std::nullopt); },
       "Confirme manualmente o abatimento dos sinais antes de finalizar"},
      {"a confirmation not ticked", nullptr, with([](json& c) { c["confirmed"] = false; }), changed},
      {"a confirmation ticked as text", nullptr, with([](json& c) { c["confirmed"] = "true"; }), changed},
      {"a further receipt since it was shown", [this] { put_event(order_id(1), 2, "receive", pix(100)); },
       with([](json&) {}), changed},
      {"the revision as 1.0", nullptr, with([](json& c) { c["revision"] = 1.0; }), changed},
      {"another amount", nullptr, with([](json& c) { c["amount_cents"] = 499; }), changed},
      {"another total", nullptr, with([](json& c) { c["total_cents"] = 5001; }), changed},
      {"another order", nullptr, with([](json& c) { c["order"] = order_id(2); }), changed},
      {"a sale below the held amount, its total repeated", [this] { put_event(order_id(1), 2, "receive", pix(5500)); },
       [] { return convert(confirmation(2, 6000)); }, changed},
      {"the deduction above the sale's pix", nullptr,
       [] { return convert(confirmation(1, 500), sale_document({line(1, product_a, 5000, 1000)})); },
       "Formas de pagamento divergentes dos sinais conferidos"},
      {"a sale id another settlement holds",
       [this] {
         // Another order already holds the sale id, so this commit passes the advance checks and
         // fails on storing its settlement. What it wrote before that must be undone as well.
         db.exec("INSERT INTO order_advance_settlements VALUES('" + std::string(store_a) + "','" + order_id(7) + "','" +
                 sale + "','x','{}')");
       },
       with([](json&) {}), "UNIQUE constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The savepoint keeps one case's events and settlements out of the next. ROLLBACK TO undoes
    // them but leaves the savepoint open, hence the RELEASE at the end.
    db.exec("SAVEPOINT arrange");
    if (c.arrange) c.arrange();
    // Taken after arrange, so the arranged rows are part of the expected count.
    const std::string before = written() + "/" + settlements();
    const std::string got = commit(c.command());
    // Position 0 means that the text starts with the expected refusal. An empty refusal would
    // match anything, so no case here may leave it empty.
    EXPECT_EQ(got.rfind(c.refusal, 0), 0u) << got;
    EXPECT_EQ(written() + "/" + settlements(), before);
    db.exec("ROLLBACK TO arrange; RELEASE arrange");
  }
}

// A refused receipt holds the whole cash in review, which the commit refuses first; the settlement
// itself refuses it after a pending refund and before any confirmation.
TEST_F(AdvanceSettlement, AReceiptInErrorIsRefusedThoughAllOfItWasAllocated) {
  put_event(order_id(1), 1, "receive", pix(500), "error");
  // 499 retained and 1 still to refund account for the whole 500, so the order holds nothing when
  // the settlement is asked for.
  put_event(order_id(1), 2, "allocate", destinations(0, 0, 499, 1));
  const auto settle = [&](std::optional<json> confirmation) {
    return failure_of([&] {
      // Calls the settlement directly, because the commit would stop earlier at the cash in
      // review.
      order_advances::settle_order_advances_into_sale(db, admin(), order_id(1), sale, op_id(10), 5000, confirmation);
    });
  };
  EXPECT_EQ(settle(confirmation(2, 0)), "Execute ou regularize a devolução pendente antes de finalizar");
  // Paying the last cent removes the first obstacle, so the receipt in error is all that is left
  // to refuse.
  put_event(order_id(1), 3, "refund_execute", {{"amount_cents", 1}, {"method", "pix"}, {"source", advance_op(2)}});
  EXPECT_EQ(settle(std::nullopt), "Resolva o recebimento em conflito antes de finalizar");
  // A confirmation of revision 3 and amount 0 matches the ledger, and the receipt in error still
  // stops the sale.
  EXPECT_EQ(settle(confirmation(3, 0)), "Resolva o recebimento em conflito antes de finalizar");
  EXPECT_EQ(settlements(), "0");
}

TEST_F(AdvanceSettlement, TheConfirmedAmountIsTakenOffTheSaleMovementOnce) {
  put_event(order_id(1), 1, "receive", pix(500));
  const json confirmed = confirmation(1, 500);
  EXPECT_EQ(commit(convert(confirmed)), "");
  // The sale is paid pix 2000 and cash 3000. The 500 already received by pix comes off the pix
  // part only, leaving 1500.
  EXPECT_EQ(movement(), R"({"cash":3000,"pix":1500})");
  const json settled =
      json::parse(text("SELECT document FROM order_advance_settlements WHERE order_id='" + order_id(1) + "'"));
  EXPECT_EQ(text("SELECT sale_id||'/'||operation_id FROM order_advance_settlements"), sale + "/" + op_id(10));
  EXPECT_EQ(settled["amount_cents"], 500);
  EXPECT_EQ(settled["components"], json({{"pix", 500}}));
  // The confirmation is stored as it was given, next to the amounts and the history it was checked
  // against.
  EXPECT_EQ(settled["confirmation"], confirmed);
  EXPECT_EQ(settled["operator"], testing::operator_1);
  ASSERT_EQ(settled["history"].size(), 1u);
  EXPECT_EQ(settled["history"][0]["sync_state"], "synced");
  EXPECT_EQ(settled["history"][0]["resolution_pending"], false);
  // Read through the ordinary state function: the order now shows as settled and owes nothing.
  const json state = order_advances::order_advance_state(db, store_a, order_id(1));
  EXPECT_EQ(state["settled"], true);
  EXPECT_EQ(state["remaining_cents"], 0);
}

TEST_F(AdvanceSettlement, WhatCommitsWithoutADeduction) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<json> confirmation;
    // When there is no settlement row the query below gives an empty string, so the same
    // comparison covers both outcomes.
    std::string settled;  // the settlement's amount/components, or "" for none
  };
  // What matters is whether the order ever had a receipt or credit use, not whether it still holds
  // money. The last case held 500 and refunded 500, and so it records a settlement of 0 with no
  // components.
  const std::vector<Case> cases = {
      {"no advance event, a confirmation ignored", nullptr, confirmation(0, 0), ""},
      {"no advance event nor confirmation", nullptr, std::nullopt, ""},
      {"only events that are neither receipt nor credit use",
       [this] { put_event(order_id(1), 1, "allocate", destinations(0, 0, 0, 0)); }, std::nullopt, ""},
      {"a receipt refunded at once still asks for its confirmation of 0",
       [this] {
         put_event(order_id(1), 1, "receive", pix(500));
         put_event(order_id(1), 2, "allocate", destinations(500, 0, 0, 0));
       },
       confirmation(2, 0), "0/{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db.exec("SAVEPOINT arrange");
    if (c.arrange) c.arrange();
    EXPECT_EQ(commit(convert(c.confirmation)), "");
    // With nothing deducted, both payments reach the movement in full.
    EXPECT_EQ(movement(), R"({"cash":3000,"pix":2000})");
    EXPECT_EQ(text("SELECT json_extract(document,'$.amount_cents')||'/'||json_extract(document,'$.components') "
                   "FROM order_advance_settlements"),
              c.settled);
    db.exec("ROLLBACK TO arrange; RELEASE arrange");
  }
  // The refunded receipt without its confirmation is refused.
  put_event(order_id(1), 1, "receive", pix(500));
  put_event(order_id(1), 2, "allocate", destinations(500, 0, 0, 0));
  EXPECT_EQ(commit(convert(std::nullopt)), "Confirme manualmente o abatimento dos sinais antes de finalizar");
}

TEST_F(AdvanceSettlement, AnOrderIsCancelledOnlyOnceNothingIsHeld) {
  const auto cancel = [] { return change_command(op_id(11), "cancel_order", order_id(1), 1, items()); };
  put_event(order_id(1), 1, "receive", pix(500));
  // Retaining 499 of the 500 leaves a single cent undecided, which is enough to refuse the
  // cancellation.
  put_event(order_id(1), 2, "allocate", destinations(0, 0, 499, 0));
  const std::string before = written();
  EXPECT_EQ(commit(cancel()), "Este pedido possui sinais. Defina devolução, crédito ou retenção antes de cancelar");
  EXPECT_EQ(written(), before);
  // The last cent is retained too. Retained money counts as decided, so the order can be cancelled
  // without paying anything back.
  put_event(order_id(1), 3, "allocate", destinations(0, 0, 1, 0));
  EXPECT_EQ(commit(cancel()), "");
}

}  // namespace
}  // namespace vexul::advance_settlement_test
