// The state of an order replayed from its advance events: the balance formulas over small
// ledgers, the refusals of an inconsistent one, the payment methods of the money still held, the
// customer's credits and the history itself.

#include "advances/order_advance_state.h"

#include "advances/advance_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

namespace vexul::order_advance_state_test {
namespace {

using nlohmann::json;
using testing::customer_1;
using testing::customer_2;
using testing::failure_of;
using testing::order_id;
using testing::store_a;

// A funding list: [[method, cents], ...].
json pairs(std::initializer_list<std::pair<const char*, std::int64_t>> list) {
  // The explicit json::array calls matter: nlohmann::json turns a braced list of pairs that begin
  // with a string into an object, which would lose the order of the list and merge repeated
  // methods.
  json out = json::array();
  for (const auto& [method, cents] : list) out.push_back(json::array({method, cents}));
  return out;
}

// The state comes last and has a default, so most ledgers below can leave it out and count as
// synced.
struct Event {
  const char* kind;
  json document;
  const char* state = "synced";  // of its cash operation; nullptr: none (a pulled event)
};

class AdvanceState : public testing::AdvanceFixture {
 protected:
  // Operations are numbered from first. Callers that build several ledgers in one database pass n
  // * 10, which keeps the ids apart as long as a ledger has at most ten events.
  void put_all(const std::string& order, const std::vector<Event>& events, int first = 1) {
    int n = first;
    for (const auto& e : events) {
      put_event(order, n++, e.kind, e.document,
                e.state ? std::optional<std::string>(e.state) : std::optional<std::string>());
    }
  }
  json state(const std::string& order) { return order_advances::order_advance_state(db, store_a, order); }
};

// Available money is what was received less refunds, pending refunds, credits, retentions and
// reversals. Remaining is the order's total less the available money. Neither remaining nor excess
// goes below 0: 1500 held against a total of 1000 gives an excess of 500 and a remaining of 0.
TEST_F(AdvanceState, BalancesFollowTheFormulas) {
  struct Case {
    const char* name;
    std::int64_t total;
    // The state of each event's cash operation decides what is confirmed. Synced receipts and
    // those with no cash operation count; pending, error and conflict ones are held but not
    // confirmed, so 500 + 200 + 100 is 800 available and 100 confirmed.
    std::vector<Event> events;
    json expected;  // the members compared
  };
  // In the worked example 800 + 500 - 900 leaves 400 available, but the confirmed part is 800 -
  // 900, which is raised to 0. cash_received_cents is 1300 there although 500 came by pix: it sums
  // receive events of any method, as opposed to credit uses. The count takes in receipts and
  // credit uses, the revision all events. The last receipt case holds the largest unsigned 64-bit
  // number, which does not fit the signed range and so adds 0.
  const std::vector<Case> cases = {
      {"no events",
       10000,
       {},
       {{"received_cents", 0},
        {"available_cents", 0},
        {"confirmed_cents", 0},
        {"remaining_cents", 10000},
        {"excess_cents", 0},
        {"count", 0},
        {"revision", 0},
        {"history", json::array()},
        {"settled", false},
        {"settlement_sync_state", nullptr}}},
      {"the worked example: cash 800 synced, pix 500 pending, a refund of 900",
       10000,
       {{"receive", {{"amount_cents", 800}, {"method", "cash"}}},
        {"receive", {{"amount_cents", 500}, {"method", "pix"}}, "pending"},
        {"allocate", {{"refund_cents", 900}, {"credit_cents", 0}, {"retain_cents", 0}, {"pending_refund_cents", 0}}}},
       {{"received_cents", 1300},
        {"cash_received_cents", 1300},
        {"refunded_cents", 900},
        {"available_cents", 400},
        {"confirmed_cents", 0},
        {"remaining_cents", 9600},
        {"count", 2},
        {"revision", 3}}},
      {"an executed refund moves money from pending to refunded",
       10000,
       {{"receive", {{"amount_cents", 1000}, {"method", "cash"}}},
        {"allocate", {{"refund_cents", 0}, {"credit_cents", 0}, {"retain_cents", 0}, {"pending_refund_cents", 200}}},
        {"refund_execute", {{"amount_cents", 200}, {"method", "pix"}}}},
       {{"pending_refund_cents", 0}, {"refunded_cents", 200}, {"available_cents", 800}, {"confirmed_cents", 800}}},
      {"a pending refund not yet paid",
       10000,
       {{"receive", {{"amount_cents", 1000}, {"method", "cash"}}},
        {"allocate",
         {{"refund_cents", 0}, {"credit_cents", 300}, {"retain_cents", 100}, {"pending_refund_cents", 200}}}},
       {{"pending_refund_cents", 200},
        {"credit_cents", 300},
        {"retained_cents", 100},
        {"available_cents", 400},
        {"confirmed_cents", 400}}},
      {"an unknown kind only raises the revision",
       10000,
       {{"receive", {{"amount_cents", 500}, {"method", "pix"}}}, {"note", {{"amount_cents", 700}}}},
       {{"available_cents", 500}, {"count", 1}, {"revision", 2}}},
      {"receipts in error or conflict are held but not confirmed",
       10000,
       {{"receive", {{"amount_cents", 500}, {"method", "pix"}}, "error"},
        {"receive", {{"amount_cents", 200}, {"method", "cash"}}, "conflict"},
        {"receive", {{"amount_cents", 100}, {"method", "cash"}}, nullptr}},
       {{"available_cents", 800}, {"confirmed_cents", 100}}},
      {"more received than the order's total",
       1000,
       {{"receive", {{"amount_cents", 1500}, {"method", "pix"}}}},
       {{"excess_cents", 500}, {"remaining_cents", 0}}},
      {"a credit use and a reversal",
       10000,
       {{"receive", {{"amount_cents", 300}, {"method", "cash"}}},
        {"credit_use", {{"amount_cents", 250}, {"funding", json::array()}}},
        {"reverse", {{"amount_cents", 300}, {"source", "x"}}}},
       {{"received_cents", 550},
        {"cash_received_cents", 300},
        {"credit_used_cents", 250},
        {"reversed_cents", 300},
        {"available_cents", 250},
        {"count", 2}}},
      {"amounts that are no integers count 0",
       10000,
       {{"receive", {{"amount_cents", 12.5}, {"method", "cash"}}},
        {"receive", {{"amount_cents", "100"}, {"method", "cash"}}},
        {"receive", {{"amount_cents", 18446744073709551615ULL}, {"method", "cash"}}}},
       {{"received_cents", 0}, {"count", 3}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new order for each case keeps the ledgers from adding up, since all of them live in one
    // database.
    const std::string order = order_id(++n);
    put_order(order, c.total);
    put_all(order, c.events, n * 10);
    const json got = state(order);
    // got is const, and operator[] on a const json may not be used with an absent key, so a name
    // in expected has to be a member of the state.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(got[key], value) << key;
  }
}

TEST_F(AdvanceState, TheRecordCarriesTheOrderAndItsHistory) {
  put_order(order_id(1), 10000, "open", customer_1, 42);
  // The two arguments after the customer are the server revision, left empty as the cloud has not
  // placed the event, and the error that comes back as sync_error.
  put_event(order_id(1), 1, "receive", {{"amount_cents", 100}, {"method", "pix"}}, "error", customer_1, std::nullopt,
            "advance_revision_conflict");
  const json got = state(order_id(1));
  EXPECT_EQ(got["order"], order_id(1));
  EXPECT_EQ(got["number"], 42);
  EXPECT_EQ(got["customer"], "Maria");
  EXPECT_EQ(got["customer_id"], customer_1);
  EXPECT_EQ(got["motorcycle"], "CG 160");
  EXPECT_EQ(got["status"], "open");
  EXPECT_EQ(got["total_cents"], 10000);
  ASSERT_EQ(got["history"].size(), 1u);
  EXPECT_EQ(got["history"][0]["sync_state"], "error");
  EXPECT_EQ(got["history"][0]["sync_error"], "advance_revision_conflict");
  EXPECT_EQ(got["history"][0]["resolution_pending"], false);
  // Pins the number of members, so one added to or dropped from the record fails here even if the
  // assertions above do not name it.
  EXPECT_EQ(got.size(), 25u);
}

// A negative available balance is refused, unlike a negative confirmed one, which is shown as 0.
// Sums that leave the 64-bit range get the same refusal and do not wrap round.
TEST_F(AdvanceState, AnInconsistentLedgerIsRefused) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  // In the first case 500 - 600 would leave -100. In the second, max + 1 overflows. In the third
  // the pending refunds are -2 and the executed ones max, and -2 - max lies exactly one below the
  // lowest 64-bit number, so the subtraction needs its check as much as the sums do.
  const std::vector<Case> cases = {
      {"an allocation above what was received",
       {{"receive", {{"amount_cents", 500}, {"method", "cash"}}},
        {"allocate", {{"refund_cents", 600}, {"credit_cents", 0}, {"retain_cents", 0}, {"pending_refund_cents", 0}}}}},
      {"receipts whose sum leaves 64 bits",
       {{"receive", {{"amount_cents", max}, {"method", "cash"}}},
        {"receive", {{"amount_cents", 1}, {"method", "pix"}}}}},
      {"executed refunds below the lowest pending sum",
       {{"refund_execute", {{"amount_cents", max}}},
        {"allocate", {{"pending_refund_cents", -2}}},
        {"receive", {{"amount_cents", 1}, {"method", "pix"}}}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = order_id(++n);
    put_order(order, 10000);
    put_all(order, c.events, n * 10);
    // Compared with the constant, so the wording can change in one place.
    EXPECT_EQ(failure_of([&] { state(order); }), order_advances::inconsistent_balance);
  }
}

TEST_F(AdvanceState, AnOrderIsSettledByItsSettlementOrItsConvertedStatus) {
  // Order 1 is settled by its status alone and has no settlement row; order 2 is the reverse,
  // still open but with a row.
  put_order(order_id(1), 10000, "converted");
  put_order(order_id(2), 10000);
  db.prepare("INSERT INTO order_advance_settlements VALUES(?1,?2,'5a1e0000-0000-4000-8000-000000000001','x','{}')")
      .bind_all(store_a, order_id(2))
      .run();
  // A PDV operation of the order still waiting for the cloud.
  db.prepare(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,state) VALUES(?1,'0b000000-0000-4000-8000-"
        "000000000001',?2,'o','order',?3,1,'convert','{}','{}','pending')")
      .bind_all(store_a, terminal, order_id(2))
      .run();
  // With no PDV operation waiting, order 1 reports synced; the pending operation of order 2 shows
  // up as its settlement's state.
  for (const auto& [order, sync] : {std::pair{order_id(1), "synced"}, std::pair{order_id(2), "pending"}}) {
    const json got = state(order);
    EXPECT_EQ(got["settled"], true);
    // Nothing was received on either order, so the formula would give 10000; being settled
    // overrides it with 0.
    EXPECT_EQ(got["remaining_cents"], 0);
    EXPECT_EQ(got["settlement_sync_state"], sync);
  }
}

TEST_F(AdvanceState, TheHeadAndTheStoredDocumentsMustBeReadable) {
  put_order(order_id(1), 10000);
  // A malformed id is refused by its form, with another message than a well-formed id that matches
  // no order.
  EXPECT_EQ(failure_of([&] { state("pedido-1"); }), "Identificador inválido");
  EXPECT_EQ(failure_of([&] { state(order_id(9)); }), "Pedido não encontrado");
  // [1,2] is valid JSON but no object. It is inserted directly in SQL, and one such document makes
  // the state of the whole order fail; the event is not skipped.
  db.prepare(
        "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,document) VALUES(?1,"
        "'0a0e0000-0000-4000-8000-000000000001',?2,'receive','[1,2]')")
      .bind_all(store_a, order_id(1))
      .run();
  EXPECT_EQ(failure_of([&] { state(order_id(1)); }), "Histórico financeiro inválido");
}

// Confirmed events take the cloud's place; local ones the revision they expected, then time.
TEST_F(AdvanceState, TheHistoryIsReplayedInTheCloudsOrder) {
  // The events are stored in the order 3, 1, 2 and expected as 2, 3, 1, so neither the order of
  // insertion nor that of the ids could pass. The confirmed events stand at revisions 0 and 5, and
  // the local one falls between them.
  put_order(order_id(1), 10000);
  put_event(order_id(1), 3, "receive", {{"amount_cents", 1}, {"method", "pix"}}, "pending");
  put_event(order_id(1), 1, "receive", {{"amount_cents", 1}, {"method", "pix"}}, "synced", std::nullopt, 5);
  put_event(order_id(1), 2, "receive", {{"amount_cents", 1}, {"method", "pix"}}, "synced", std::nullopt, 0);
  // A resolution of the third still waiting for the cloud.
  db.prepare(
        "INSERT INTO order_advance_resolutions(establishment_id,operation_id,source_operation,original_state,"
        "document) VALUES(?1,'0a0e0000-0000-4000-8000-000000000099',?2,'error','{}')")
      .bind_all(store_a, testing::advance_op(3))
      .run();
  // The cash operation carries the same id as the resolution above; its pending state is what
  // marks the proposal as still waiting.
  add_operation("0a0e0000-0000-4000-8000-000000000099", "order_advance_resolution", "pending", testing::session_1);
  const json history = state(order_id(1))["history"];
  std::vector<std::string> order;
  for (const auto& entry : history) order.push_back(entry["operation"]);
  EXPECT_EQ(order, (std::vector<std::string>{testing::advance_op(2), testing::advance_op(3), testing::advance_op(1)}));
  // The flag belongs to the event the resolution names as its source, and the others keep false.
  EXPECT_EQ(history[1]["resolution_pending"], true);
  EXPECT_EQ(history[0]["resolution_pending"], false);
}

// Each receipt or credit use opens slots of method and cents. Allocations draw on the slots, a
// reversal takes back the slot of its source, and what is left is returned without the emptied
// ones.
TEST_F(AdvanceState, HeldMoneyIsTracedToItsPaymentMethods) {
  // Builds the history by hand without the database. Operations are named op1, op2 and so on by
  // position, which is how a reversal below can name its source.
  const auto components = [](const std::vector<Event>& events) {
    json history = json::array();
    int n = 0;
    for (const auto& e : events) {
      history.push_back({{"operation", "op" + std::to_string(++n)}, {"kind", e.kind}, {"document", e.document}});
    }
    return order_advances::advance_funding_components({{"history", history}});
  };
  using Slots = std::vector<std::pair<std::string, std::int64_t>>;
  const json refund_900 = {
      {"refund_cents", 900}, {"credit_cents", 0}, {"retain_cents", 0}, {"pending_refund_cents", 0}};
  // An allocation that only refunds. The other three amounts are spelled out as 0, the form used
  // for allocations throughout these tests.
  const auto allocation = [](std::int64_t cents) {
    return json{{"refund_cents", cents}, {"credit_cents", 0}, {"retain_cents", 0}, {"pending_refund_cents", 0}};
  };
  // The refund of 900 uses up the 800 in cash and takes the other 100 from pix: 500 - 100 = 400.
  // The emptied cash slot is gone from the result, not listed with 0.
  EXPECT_EQ(components({{"receive", {{"amount_cents", 800}, {"method", "cash"}}},
                        {"receive", {{"amount_cents", 500}, {"method", "pix"}}},
                        {"allocate", refund_900}}),
            (Slots{{"pix", 400}}));
  // A credit use brings in the methods of its funding list, one slot for each pair, so the money
  // keeps the methods it was first paid with.
  EXPECT_EQ(components({{"credit_use", {{"funding", pairs({{"cash", 150}, {"pix", 50}})}}}}),
            (Slots{{"cash", 150}, {"pix", 50}}));
  // Reversing op1 removes the 800 in cash and leaves 500 in pix, which sets the limit for the two
  // allocations that follow.
  const std::vector<Event> reversed = {{"receive", {{"amount_cents", 800}, {"method", "cash"}}},
                                       {"receive", {{"amount_cents", 500}, {"method", "pix"}}},
                                       {"reverse", {{"source", "op1"}}}};
  auto all_taken = reversed;
  // Exactly what is left may be taken, and the result is then an empty list.
  all_taken.push_back({"allocate", allocation(500)});
  EXPECT_EQ(components(all_taken), Slots{});
  auto too_much = reversed;
  // One cent above the 500 is refused, which shows that the reversed cash can no longer cover
  // anything.
  too_much.push_back({"allocate", allocation(501)});
  EXPECT_EQ(failure_of([&] { components(too_much); }), "Destinações sem cobertura");
  // A reversal naming no slot changes nothing.
  EXPECT_EQ(components({{"receive", {{"amount_cents", 5}, {"method", "pix"}}}, {"reverse", {{"source", "nada"}}}}),
            (Slots{{"pix", 5}}));

  struct Refusal {
    const char* name;
    std::vector<Event> events;
    const char* message;
  };
  // Here amounts are checked strictly, whereas the balance counts an unreadable one as 0. The
  // allocation case has two bad fields, 1.0 and -1, and the message names credit_cents, so the
  // fields are checked in a set order with credit before retention. A negative funding pair is
  // refused even though another pair beside it is valid.
  const std::vector<Refusal> refusals = {
      {"a receipt above the limit",
       {{"receive", {{"amount_cents", 9'000'000'000'001}, {"method", "cash"}}}},
       "Valor inválido: amount_cents"},
      {"a receipt without method", {{"receive", {{"amount_cents", 5}}}}, "Campo obrigatório: method"},
      {"a credit use without funding", {{"credit_use", {{"amount_cents", 5}}}}, "Crédito sem origem"},
      {"a funding pair of one element",
       {{"credit_use", {{"funding", json::array({json::array({"cash"})})}}}},
       "Crédito sem origem"},
      {"a funding pair below 0",
       {{"credit_use", {{"funding", pairs({{"cash", -100}, {"pix", 50}})}}}},
       "Crédito sem origem"},
      {"an allocation field that is no amount",
       {{"receive", {{"amount_cents", 5}, {"method", "cash"}}},
        {"allocate", {{"refund_cents", 1}, {"credit_cents", 1.0}, {"retain_cents", -1}, {"pending_refund_cents", 0}}}},
       "Valor inválido: credit_cents"},
      {"a reversal without source", {{"reverse", json::object()}}, "Campo obrigatório: source"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(failure_of([&] { components(r.events); }), r.message);
  }
  // An entry with neither kind nor document is passed over without failure; a known kind with a
  // missing field is not.
  EXPECT_EQ(failure_of([] {
              order_advances::advance_funding_components({{"history", json::array({json{{"a", 1}}})}});
            }),
            "");
  // The history itself must be an array.
  EXPECT_EQ(failure_of([] { order_advances::advance_funding_components({{"history", "x"}}); }), "Histórico inválido");
  // The limit is inclusive: 9'000'000'000'000 passes, and one cent more is the first refusal
  // above.
  EXPECT_EQ(components({{"receive", {{"amount_cents", 9'000'000'000'000}, {"method", "cash"}}}}),
            (Slots{{"cash", 9'000'000'000'000}}));
}

// The two cash receipts have a pix one between them, so joining neighbours would not be enough:
// 300 + 200 must still give a single cash entry of 500. The snapshot is the state of the same
// order, with 600 available.
TEST_F(AdvanceState, TheSummaryAddsEachMethodOnce) {
  put_order(order_id(1), 10000);
  put_event(order_id(1), 1, "receive", {{"amount_cents", 300}, {"method", "cash"}});
  put_event(order_id(1), 2, "receive", {{"amount_cents", 100}, {"method", "pix"}});
  put_event(order_id(1), 3, "receive", {{"amount_cents", 200}, {"method", "cash"}});
  const json summary = order_advances::order_advance_summary(db, store_a, order_id(1));
  EXPECT_EQ(summary["components"], (json{{"cash", 500}, {"pix", 100}}));
  EXPECT_EQ(summary["snapshot"]["available_cents"], 600);
}

// The credit an allocation left to a customer, as another order of the same customer sees it.
class CustomerCredits : public AdvanceState {
 protected:
  // An allocation that turns 500 into credit, together with the methods that fund it.
  const json credit_500 = {{"refund_cents", 0},
                           {"credit_cents", 500},
                           {"retain_cents", 0},
                           {"pending_refund_cents", 0},
                           {"credit_funding", pairs({{"pix", 500}})}};
  // The credit is created on order 1 and looked at from order 2, both of the same customer.
  // Operation 1 is the receipt on order 1; the tests add the allocation as operation 2, the source
  // that use() names.
  void SetUp() override {
    AdvanceState::SetUp();
    put_order(order_id(1), 1000, "cancelled", customer_1);
    put_order(order_id(2), 10000, "open", customer_1);
    put_event(order_id(1), 1, "receive", {{"amount_cents", 1000}, {"method", "pix"}}, "synced", customer_1);
  }
  // Draws on the allocation of operation 2, whichever test stored it. The use is pending, so the
  // tests also show that a use lowers the credit before the cloud has confirmed it.
  void use(int operation, std::int64_t cents, const char* customer = customer_1) {
    put_event(order_id(2), operation, "credit_use",
              {{"amount_cents", cents}, {"source", testing::advance_op(2)}, {"funding", pairs({{"pix", cents}})}},
              "pending", std::string(customer));
  }
  // Read again on each call, so a test sees the effect of the use it has just stored.
  json credits() { return state(order_id(2))["credits"]; }
};

TEST_F(CustomerCredits, AnAllocationLeavesWhatItsUsesDidNotTake) {
  put_event(order_id(1), 2, "allocate", credit_500, "synced", std::string(customer_1));
  // sync_state is that of the allocation, not of the uses drawn on it.
  EXPECT_EQ(credits(),
            json::array({{{"source", testing::advance_op(2)}, {"amount_cents", 500}, {"sync_state", "synced"}}}));
  use(3, 200);
  // 500 - 200 = 300.
  EXPECT_EQ(credits()[0]["amount_cents"], 300);
  use(4, 300, customer_2);  // a use counts whatever its customer
  // The remaining 300 are now used, and a credit with nothing left is dropped from the list.
  EXPECT_EQ(credits(), json::array());
  // Asked for by its source, the same credit answers 0 and is not refused.
  EXPECT_EQ(order_advances::customer_credit_remaining(db, store_a, testing::advance_op(2), customer_1), 0);
}

TEST_F(CustomerCredits, AllocationsInConflictAndOfAnOldAliasAreNotOffered) {
  // The list leaves out a credit in conflict without a word, while a direct question about it is
  // refused with the reason.
  put_event(order_id(1), 2, "allocate", credit_500, "conflict", std::string(customer_1));
  EXPECT_EQ(credits(), json::array());
  EXPECT_EQ(
      failure_of([&] { order_advances::customer_credit_remaining(db, store_a, testing::advance_op(2), customer_1); }),
      "Crédito em conflito; confira o histórico");
  // Ownership is checked before the conflict: another customer learns just that no such credit is
  // his, not that it is in dispute.
  EXPECT_EQ(
      failure_of([&] { order_advances::customer_credit_remaining(db, store_a, testing::advance_op(2), customer_2); }),
      "Crédito não encontrado para este cliente");

  // customer_2 was merged into customer_1: the order names the alias, the allocation the old id.
  db.prepare(
        "INSERT INTO customer_aliases(establishment_id,alias_id,customer_id,phone,operation_id) VALUES(?1,?2,?3,'',"
        "'0b000000-0000-4000-8000-000000000009')")
      .bind_all(store_a, customer_2, customer_1)
      .run();
  // The order is stored under the alias, and its state reports the customer the alias leads to.
  put_order(order_id(3), 10000, "open", customer_2);
  put_event(order_id(1), 5, "allocate", credit_500, "synced", std::string(customer_2));
  const json got = state(order_id(3));
  EXPECT_EQ(got["customer_id"], customer_1);
  // Credits are matched by customer_1, the resolved id. Operation 5 still carries customer_2 and
  // is not found that way, and operation 2 is in conflict, so nothing is offered.
  EXPECT_EQ(got["credits"], json::array());
}

// One read of the store's history answers every credit question of a call as the read of the
// whole history would, for credits left, used up, in conflict and unknown.
TEST_F(CustomerCredits, TheSharedHistoryAnswersAsTheWholeHistory) {
  // Operation 2 will keep 300 of its 500, 3 is in error, and 4 belongs to customer_2 and is used
  // up by operation 8. Operation 6 is a receipt and 7 a credit use, so neither can be the source
  // of a credit.
  put_event(order_id(1), 2, "allocate", credit_500, "synced", std::string(customer_1));
  put_event(order_id(1), 3, "allocate", credit_500, "error", std::string(customer_1));
  put_event(order_id(1), 4, "allocate", credit_500, "synced", std::string(customer_2));
  put_event(order_id(1), 6, "receive", {{"amount_cents", 1}, {"method", "pix"}}, "synced", customer_1);
  use(7, 200);
  // Stored directly because use() can draw on operation 2 alone.
  put_event(order_id(2), 8, "credit_use", {{"amount_cents", 500}, {"source", testing::advance_op(4)}}, "synced",
            std::string(customer_2));
  // No order is given, so the history of the whole store is read.
  const json whole = order_advances::load_advance_history(db, store_a, std::nullopt);
  const json shared = order_advances::load_credit_history(db, store_a);
  // The shared history must really be the shorter one; otherwise the comparison below would set a
  // list against its equal.
  EXPECT_LT(shared.size(), whole.size());
  // Turns both a number and a refusal into text, so the two histories have to agree on the wording
  // of a refusal too. Anything other than a Failure escapes and fails the test.
  const auto answer = [](const json& history, int source, const char* customer) {
    std::string out;
    try {
      out = std::to_string(order_advances::customer_credit_remaining(history, testing::advance_op(source), customer));
    } catch (const Failure& refusal) {
      out = refusal.what();
    }
    return out;
  };
  // Operation 9 does not exist. Each source is asked for by both customers, so its owner and a
  // stranger are covered.
  for (int source : {2, 3, 4, 6, 7, 9}) {
    for (const char* customer : {customer_1, customer_2}) {
      SCOPED_TRACE(std::to_string(source) + customer);
      EXPECT_EQ(answer(shared, source, customer), answer(whole, source, customer));
    }
  }
  // A fixed value beside the comparison, since two histories could agree on a wrong answer: 500 -
  // 200 = 300.
  EXPECT_EQ(answer(shared, 2, customer_1), "300");
  EXPECT_EQ(credits(),
            json::array({{{"source", testing::advance_op(2)}, {"amount_cents", 300}, {"sync_state", "synced"}}}));
}

// Many allocations read together: each is offered with what its own uses left, in replay order,
// and none that is used up, overdrawn, in conflict or error, another customer's, of no credit, or
// whose uses leave the 64-bit range.
TEST_F(CustomerCredits, EachOfManyAllocationsIsOfferedWithWhatItsOwnUsesLeft) {
  // One row for each reason to offer or withhold a credit; operation 7 is the allocation that
  // leaves no credit at all.
  struct Allocation {
    int operation;
    std::int64_t credit;
    const char* state;
    const char* customer;
  };
  for (const Allocation& a : std::vector<Allocation>{{2, 500, "synced", customer_1},
                                                     {3, 300, "pending", customer_1},
                                                     {4, 1000, "conflict", customer_1},
                                                     {5, 700, "error", customer_1},
                                                     {6, 400, "synced", customer_2},
                                                     {7, 0, "synced", customer_1},
                                                     {8, 250, "pending", customer_1},
                                                     {9, 600, "synced", customer_1},
                                                     {10, 800, "synced", customer_1},
                                                     {11, 900, "synced", customer_1}}) {
    json document = credit_500;
    // Only the amount changes. credit_funding still says 500, and the amounts expected below
    // follow credit_cents regardless.
    document["credit_cents"] = a.credit;
    put_event(order_id(1), a.operation, "allocate", document, a.state, std::string(a.customer));
  }
  struct Use {
    int operation, source;
    std::int64_t cents;
    const char* customer;
  };
  // Operation 2 keeps 500 - 200 - 100 = 200, 3 keeps 300 - 50 = 250, 8 keeps 0, and 9 is overdrawn
  // to -100. The uses of 10 add up to max + 1, which overflows. Operation 11 keeps 900 - 100 = 800
  // although another customer made the use. Source 12 matches no allocation, so its use must
  // affect nobody.
  for (const Use& u : std::vector<Use>{{20, 2, 200, customer_1},
                                       {21, 3, 50, customer_1},
                                       {22, 8, 250, customer_1},
                                       {23, 9, 700, customer_1},
                                       {24, 10, std::numeric_limits<std::int64_t>::max(), customer_1},
                                       {25, 10, 1, customer_1},
                                       {26, 11, 100, customer_2},
                                       {27, 2, 100, customer_1},
                                       {28, 12, 5, customer_1},
                                       {29, 6, 400, customer_2}}) {
    // The uses are stored on order 3 while the credits are read from order 2, so they have to be
    // gathered across the store and matched by source.
    put_event(order_id(3), u.operation, "credit_use",
              {{"amount_cents", u.cents}, {"source", testing::advance_op(u.source)}, {"funding", json::array()}},
              "synced", std::string(u.customer));
  }
  const auto credit = [](int operation, std::int64_t cents, const char* state) {
    return json{{"source", testing::advance_op(operation)}, {"amount_cents", cents}, {"sync_state", state}};
  };
  // The sums of operation 10 overflow, yet that costs just its own entry: the list, and the state
  // that holds it, still come back.
  EXPECT_EQ(credits(), json::array({credit(2, 200, "synced"), credit(3, 250, "pending"), credit(11, 800, "synced")}));

  // The same answers one by one, and each refusal in its own words.
  const auto remaining = [&](int source, const char* customer) {
    // Asks the database anew for each source, by the path that takes one credit at a time.
    std::string out;
    try {
      out =
          std::to_string(order_advances::customer_credit_remaining(db, store_a, testing::advance_op(source), customer));
    } catch (const Failure& refusal) {
      out = refusal.what();
    }
    return out;
  };
  // The direct answer tells apart what the list merely omits: 0 for a used-up credit, -100 for an
  // overdrawn one, and a refusal for one whose uses overflow. Error and conflict share a message.
  // Operation 6 is unknown to customer_1 but answers 0 to its owner, and 12 has a use but no
  // allocation, so it is not found.
  const std::vector<std::tuple<int, const char*, std::string>> answers = {
      {2, customer_1, "200"},
      {3, customer_1, "250"},
      {4, customer_1, "Crédito em conflito; confira o histórico"},
      {5, customer_1, "Crédito em conflito; confira o histórico"},
      {6, customer_1, "Crédito não encontrado para este cliente"},
      {6, customer_2, "0"},
      {8, customer_1, "0"},
      {9, customer_1, "-100"},
      {10, customer_1, std::string(order_advances::inconsistent_balance)},
      {11, customer_1, "800"},
      {12, customer_1, "Crédito não encontrado para este cliente"}};
  for (const auto& [source, customer, answer] : answers) {
    SCOPED_TRACE(std::to_string(source) + customer);
    EXPECT_EQ(remaining(source, customer), answer);
  }
}

}  // namespace
}  // namespace vexul::order_advance_state_test
