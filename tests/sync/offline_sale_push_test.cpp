// The push of local sales against the loopback cloud over TLS: the request as it goes out, every
// kind of answer recorded (or the sale put back in the queue with its text), the cash session held
// in review by a refusal, the lease that keeps a second push off a sale in flight, and the
// automatic pass over the due sales.

#include "sync/offline_sale_push.h"

#include "cloud/rpc_rejection.h"
#include "pdv/local_sale_push.h"
#include "pdv/offline_sales.h"

#include "sync/sync_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexul::offline_sale_push_test {
namespace {

using nlohmann::json;
using pdv_command::SaleLineInput;
using pdv_command::SalePaymentInput;
using testing::failure_of;
using testing::FakeReply;
using testing::operator_1;
using testing::store_a;

// The catalog the tests sell from: one product counted in units, one weighed in kg, and a service
// that keeps no stock. The cash session id gets a row only in the tests that tie a sale to a
// session.
constexpr const char* unit_product = "0a000001-0000-4000-8000-000000000001";
constexpr const char* kg_product = "0a000002-0000-4000-8000-000000000002";
constexpr const char* service = "0a000003-0000-4000-8000-000000000003";
constexpr const char* cash_session = "a1111111-1111-4111-8111-111111111111";

// Builds a stable UUID-shaped id from a small number. The number is zero-padded to twelve digits,
// so text order is also numeric order: sale 7 ends in 000000000007 and sorts before sale 10. The
// ordering checks on passes rely on this.
std::string sale_id(int n) {
  // 24 characters of prefix, 12 digits and the terminator make exactly 37.
  char text[37];
  std::snprintf(text, sizeof text, "5a1e0000-0000-4000-8000-%012d", n);
  return text;
}

// Each test records sales with sell(), sends one with push() and reads what was left in the three
// local tables with sale_state(). The local database, the gate, the session and the fake shop are
// shared with the base fixture, so an answer set on the shop stays in force for later pushes until
// it is replaced.
class OfflineSalePush : public testing::SyncFixture {
 protected:
  cloud_rpc::CloudConnection connection = connect();

  void SetUp() override {
    SyncFixture::SetUp();
    // Prices are in cents per whole unit or kg, and the last number switches stock control off.
    // All three start at version 3 with 5000 milliunits in stock, so requests carry
    // catalog_version 3 and the first stock receipt brings version 4.
    for (const auto& [id, unit, price, no_stock] : std::vector<std::tuple<const char*, const char*, int, int>>{
             {unit_product, "un", 1000, 0}, {kg_product, "kg", 4000, 0}, {service, "un", 3000, 1}}) {
      db.prepare(
            "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
            "version,updated_at,catalog_details_valid,no_stock_control) VALUES(?1,?2,?2,?2,?3,?4,5000,'active',3,"
            "'2026-01-01T00:00:00.000Z',1,?5)")
          .bind_all(store_a, id, unit, price, no_stock)
          .run();
    }
  }

  // Sale n: one unit of the unit product paid in cash, unless told otherwise.
  void sell(int n, std::vector<SaleLineInput> lines = {{unit_product, 1000, 1000, 0, ""}},
            std::vector<SalePaymentInput> payments = {{"cash", 1000, 1000}}, bool operation_prices = false) {
    // The capture time is fixed, 1,777,000,000 seconds being 2026-04-24T03:06:40Z, so the request
    // body can be compared as text. Quantities are in milliunits and money in cents: {1000, 1000}
    // is one unit at 10.00.
    offline_sales::record_offline_sale(db, store_a, operator_1, false, 1'777'000'000, sale_id(n), lines, payments, "",
                                       operation_prices, 0);
  }
  // "true", "false" or the failure's text.
  std::string push(int n) {
    // Keeps the outcomes apart: a returned true or false is an answer that was recorded, while any
    // other text is the message of an exception. An empty message is read as no failure.
    bool accepted = false;
    const std::string refusal = failure_of([&] {
      accepted = offline_sale_push::push_offline_sale(db, *state.database_gate, *state.session_state, session,
                                                      connection, sale_id(n));
    });
    return refusal.empty() ? (accepted ? "true" : "false") : refusal;
  }
  // Display state, last error, lease and claim cleared / outbox state and attempts / sale status and code.
  std::string sale_state(int n) {
    // The coalesce calls are needed because one NULL would turn the whole concatenation into NULL.
    // A sale just recorded reads "pending:-:1 pending:0 pending:-": no error, no lease or claim,
    // no attempt yet.
    return text(
        "SELECT c.display_state||':'||coalesce(c.last_error,'-')||':'||(c.lease_until=0 AND c.claim_id IS NULL)||"
        "' '||o.state||':'||o.attempts||' '||s.status||':'||coalesce(s.error_code,'-') FROM local_sale_sync_control c "
        "JOIN local_sale_outbox o ON o.operation_id=c.operation_id JOIN local_sales s ON s.id=c.operation_id WHERE "
        "c.operation_id='" +
        sale_id(n) + "'");
  }
  // Gives the same reply to every later call, whatever its body. A handler that returns nullopt
  // instead leaves the call to the shop's default answer, which accepts the sale.
  void answer_with(FakeReply reply) {
    shop.sales.answer([reply](const json&) -> std::optional<FakeReply> { return reply; });
  }
  static FakeReply answer(json value) { return FakeReply::json(std::move(value)); }
};

TEST_F(OfflineSalePush, TheRequestCarriesTheSaleWithKeysInByteOrderAndAnAcceptanceMarksItSyncedEverywhere) {
  // 1.5 kg at 4000 is 6000 cents, plus 3000 for the service makes the 9000 paid; 10000 was
  // tendered. The two lines also cover a fractional quantity and a product without stock control.
  sell(1, {{kg_product, 1500, 4000, 0, "fino"}, {service, 1000, 3000, 0, ""}}, {{"cash", 9000, 10000}});
  EXPECT_EQ(push(1), "true");
  const auto requests = cloud.requests();
  ASSERT_EQ(requests.back().path, "/rest/v1/rpc/sync_offline_sale_zip22");
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer token-da-ana");

  // The terminal, line and payment ids are not chosen by the test, so they are read back from the
  // database to build the expected body.
  const std::string terminal = text("SELECT installation_id FROM installation_identity");
  const auto line = [&](const char* product) {
    return text("SELECT id FROM local_sale_items WHERE product_id='" + std::string(product) + "'");
  };
  const std::string payment = text("SELECT id FROM local_payments");
  // Quantities travel as text with three decimals, 1500 milliunits becoming "1.500", while money
  // stays in whole cents. Only the service line has the no_stock_control key; a stocked line
  // leaves it out rather than sending false.
  const std::string kg_line = R"({"catalog_version":3,"discount_cents":0,"id":")" + line(kg_product) +
                              R"(","notes":"fino","product_id":")" + kg_product +
                              R"(","quantity":"1.500","unit":"kg","unit_price_cents":4000})";
  const std::string service_line = R"({"catalog_version":3,"discount_cents":0,"id":")" + line(service) +
                                   R"(","no_stock_control":true,"notes":"","product_id":")" + service +
                                   R"(","quantity":"1.000","unit":"un","unit_price_cents":3000})";
  // Lines are sent in the order of their ids, not in the order they were sold. As the ids are not
  // known beforehand, the expected order has to be worked out here.
  const bool kg_first = line(kg_product) < line(service);
  // Compared as text, not as parsed JSON, so a change in key order or number format fails too. The
  // sale id serves as both _operation and _sale, the store appears inside and outside the payload,
  // and _cash is null because this sale has no cash context.
  EXPECT_EQ(requests.back().body, R"({"_cash":null,"_payload":{"_captured_at":"2026-04-24T03:06:40.000Z","_items":[)" +
                                      (kg_first ? kg_line + "," + service_line : service_line + "," + kg_line) +
                                      R"(],"_notes":"","_operation":")" + sale_id(1) + R"(","_operator":")" +
                                      operator_1 + R"(","_payments":[{"amount_cents":9000,"id":")" + payment +
                                      R"(","method":"cash","tendered_cents":10000}],"_sale":")" + sale_id(1) +
                                      R"(","_store":")" + store_a + R"(","_terminal":")" + terminal +
                                      R"("},"_store":")" + store_a + R"("})");

  EXPECT_EQ(sale_state(1), "synced:-:1 synced:1 synced:-");
  EXPECT_EQ(text("SELECT receipt_sale_id FROM local_sale_sync_control"), sale_id(1));
  // Only the stocked product gets a receipt: version 3 moves to 4 and the delta is the sold
  // quantity, negated. The service leaves no row.
  EXPECT_EQ(text("SELECT group_concat(product_id||':'||applied_version||':'||delta_milliunits) FROM "
                 "local_stock_receipts"),
            std::string(kg_product) + ":4:-1500");
  // Pushing a synced sale again fails locally; the count below shows that no second request left.
  EXPECT_EQ(push(1), "Venda já sincronizada");
  EXPECT_EQ(shop.sales.bodies().size(), 1u);
}

TEST_F(OfflineSalePush, EveryAnswerIsRecordedOrTheSaleGoesBackToTheQueueWithItsText) {
  // result is what push() must return and state what sale_state() must read afterwards.
  struct Case {
    std::string name;
    FakeReply reply;
    std::string result;
    std::string state;
  };
  // A released sale keeps the attempt it used, but stores no error in any of the tables: the
  // failure's text goes only to the caller.
  const std::string released = "pending:-:1 pending:1 pending:-";
  std::vector<Case> cases;
  // Codes accepted with the status "conflict". Each is stored both in the sync control and on the
  // sale; the outbox and the sale say "error", and only the display state says "conflict".
  for (const char* code :
       {"stock_conflict", "price_conflict", "review_required", "product_conflict", "terminal_revoked",
        "operator_revoked", "payload_conflict", "operator_conflict", "discount_conflict", "duplicate_operation"}) {
    cases.push_back({std::string("conflict ") + code, answer({{"status", "conflict"}, {"code", code}}), "false",
                     std::string("conflict:") + code + ":1 error:1 error:" + code});
  }
  // Codes accepted with the status "error". The two sets do not mix: a code from one list given
  // under the other status is rejected as invalid in the cases below.
  for (const char* code : {"payment_conflict", "invalid_payload", "access_denied"}) {
    cases.push_back({std::string("error ") + code, answer({{"status", "error"}, {"code", code}}), "false",
                     std::string("error:") + code + ":1 error:1 error:" + code});
  }
  const std::string invalid_payload = "error:invalid_payload:1 error:1 error:invalid_payload";
  // Wraps one stock receipt in an otherwise good acceptance. Sale 0 is never sold; the loop below
  // puts the real id in its place.
  const auto receipt = [](json entry) {
    return json{{"status", "accepted"}, {"sale_id", sale_id(0)}, {"stock_receipts", json::array({std::move(entry)})}};
  };
  // Two outcomes to keep apart. An answer that does not accept this very sale, or has no usable
  // error code, is recorded as a final invalid_payload. An acceptance of the right sale with bad
  // receipts is thrown and the sale released, since the cloud may already hold it. For one unit a
  // good receipt has the integer version 4 and delta -1000; each receipt case breaks one of these
  // points.
  const std::vector<Case> more = {
      {"another status is an error", answer({{"status", "rejected"}, {"code", "access_denied"}}), "false",
       "error:access_denied:1 error:1 error:access_denied"},
      {"an error without a code", answer({{"status", "error"}}), "false", invalid_payload},
      {"a code that is not text", answer({{"status", "error"}, {"code", 42}}), "false", invalid_payload},
      {"accepted for another sale",
       answer({{"status", "accepted"}, {"sale_id", "5a1e0000-0000-4000-8000-999999999999"}}), "false", invalid_payload},
      {"accepted without a sale id", answer({{"status", "accepted"}, {"stock_receipts", json::array()}}), "false",
       invalid_payload},
      {"an answer that is not an object", answer(json::array()), "false", invalid_payload},
      {"null", answer(nullptr), "false", invalid_payload},
      {"an unknown conflict code", answer({{"status", "conflict"}, {"code", "nope"}}), "Conflito inválido", released},
      {"a conflict without a code", answer({{"status", "conflict"}}), "Conflito inválido", released},
      {"an error code given as a conflict", answer({{"status", "conflict"}, {"code", "payment_conflict"}}),
       "Conflito inválido", released},
      {"a conflict code given as an error", answer({{"status", "error"}, {"code", "stock_conflict"}}), "Erro inválido",
       released},
      {"accepted without receipts", answer({{"status", "accepted"}, {"sale_id", sale_id(0)}}),
       std::string(offline_sale_push::invalid_receipt), released},
      {"a receipt of another quantity",
       answer(receipt({{"product_id", unit_product}, {"version", 4}, {"delta_milliunits", -2000}})),
       std::string(offline_sale_push::invalid_receipt), released},
      {"a receipt whose version is text",
       answer(receipt({{"product_id", unit_product}, {"version", "4"}, {"delta_milliunits", -1000}})),
       std::string(offline_sale_push::invalid_receipt), released},
      {"a receipt without its product", answer(receipt({{"version", 4}, {"delta_milliunits", -1000}})),
       std::string(offline_sale_push::invalid_receipt), released},
      {"a fractional version",
       answer(receipt({{"product_id", unit_product}, {"version", 4.5}, {"delta_milliunits", -1000}})),
       std::string(offline_sale_push::invalid_receipt), released},
      {"HTTP 400", FakeReply::error(400, "P0001", "venda recusada"),
       rpc_rejection::classify_rpc_rejection(
           "sync_offline_sale_zip22", 400,
           {{"code", "P0001"}, {"message", "venda recusada"}, {"details", nullptr}, {"hint", nullptr}})
           .message,
       released},
      {"HTTP 503", FakeReply::error(503, "", "indisponível"),
       rpc_rejection::classify_rpc_rejection(
           "sync_offline_sale_zip22", 503,
           {{"code", ""}, {"message", "indisponível"}, {"details", nullptr}, {"hint", nullptr}})
           .message,
       released},
      {"a malformed answer", FakeReply::raw("{\"status\":"), "Resposta inválida", released},
      {"a dropped connection", FakeReply::dropped(), "Resposta de rede incerta", released},
  };
  cases.insert(cases.end(), more.begin(), more.end());

  int n = 0;
  // A copy, because the reply's body is edited for the sale. Each case uses a fresh sale, so no
  // state carries over from the case before.
  for (auto c : cases) {
    ++n;
    sell(n);
    // The sale's own id where an acceptance names it.
    if (c.reply.body.find(sale_id(0)) != std::string::npos) {
      c.reply.body.replace(c.reply.body.find(sale_id(0)), sale_id(0).size(), sale_id(n));
    }
    answer_with(c.reply);
    EXPECT_EQ(push(n), c.result) << c.name;
    EXPECT_EQ(sale_state(n), c.state) << c.name;
    // The stock movement made when the sale was recorded stays as it is: a refusal does not undo
    // it and an answer does not add another.
    EXPECT_EQ(count("SELECT count(*) FROM local_stock_movements WHERE sale_id='" + sale_id(n) + "'"), 1) << c.name;
  }
  // A released sale is due again at once: the next push of the same sale is not held by a lease.
  shop.sales.answer({});
  // n still names the last case, the dropped connection. The single receipt counted below belongs
  // to this push, which shows that none of the malformed acceptances stored one.
  EXPECT_EQ(push(n), "true");
  EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts"), 1);
}

TEST_F(OfflineSalePush, TheCashContextTravelsAndARefusalHoldsTheSalesCashSessionInReview) {
  db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',1,'{}','')")
      .bind_all(store_a, cash_session, text("SELECT installation_id FROM installation_identity"))
      .run();
  // Stored as text beside the sale and expected back as a JSON object under _cash, with its null
  // kept.
  const json context = {{"session_id", cash_session}, {"session_revision", 3}, {"after_close_operation", nullptr}};
  // Both sales hang on the same session, so the acceptance of the first and the refusal of the
  // second act on one row.
  for (int n : {1, 2}) {
    sell(n);
    db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?2,?4)")
        .bind_all(store_a, sale_id(n), cash_session, context.dump())
        .run();
  }
  EXPECT_EQ(push(1), "true");
  EXPECT_EQ(shop.sales.bodies().at(0)["_cash"], context);
  // An acceptance leaves the session open with an empty reason.
  EXPECT_EQ(text("SELECT status||':'||review_reason FROM cash_sessions"), "open:");

  answer_with(answer({{"status", "conflict"}, {"code", "price_conflict"}}));
  // A review that cannot be stored records nothing of the refusal; the lease runs out as it is.
  db.exec("CREATE TEMP TRIGGER no_review BEFORE UPDATE ON cash_sessions BEGIN SELECT RAISE(ABORT,'disco cheio'); END");
  // The trigger's message reaches the caller, so a failure to store the answer is not mistaken for
  // the refusal itself.
  EXPECT_NE(push(2).find("disco cheio"), std::string::npos);
  // The refusal and the review are stored together or not at all. With the review blocked, the
  // sale still reads as in flight, with no error and its lease running.
  EXPECT_EQ(text("SELECT display_state||':'||coalesce(last_error,'-')||':'||(lease_until>0) FROM "
                 "local_sale_sync_control WHERE operation_id='" +
                 sale_id(2) + "'"),
            "syncing:-:1");
  // The attempt is counted when the outcome is stored, not when the sale is claimed, so it is
  // still 0 here.
  EXPECT_EQ(text("SELECT state||':'||attempts FROM local_sale_outbox WHERE operation_id='" + sale_id(2) + "'"),
            "pending:0");
  db.exec("DROP TRIGGER no_review");
  // Ends the lease by hand instead of waiting for it. The display state remains "syncing", so the
  // push below also shows that an ended lease is enough to claim the sale again.
  db.exec("UPDATE local_sale_sync_control SET lease_until=0 WHERE operation_id='" + sale_id(2) + "'");

  EXPECT_EQ(push(2), "false");
  // The session takes the refusal's code as its review reason.
  EXPECT_EQ(text("SELECT status||':'||review_reason FROM cash_sessions"), "review:price_conflict");
}

// A cash context that cannot be read stops the push before the call: nothing is sent and the
// lease stays until it runs out, so the sale is neither lost nor sent twice.
TEST_F(OfflineSalePush, AnUnreadableCashContextSendsNothingAndKeepsTheLease) {
  sell(1);
  // The context is cut-off JSON, so it fails when parsed, after the sale has been claimed.
  db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?2,'{session')")
      .bind_all(store_a, sale_id(1), cash_session)
      .run();
  EXPECT_EQ(push(1), "Vínculo inválido");
  EXPECT_TRUE(shop.sales.bodies().empty());
  // The lease lasts about two minutes; the range leaves up to 20 seconds for a slow run.
  EXPECT_EQ(text("SELECT display_state||' '||(lease_until-CAST(strftime('%s','now') AS INTEGER) BETWEEN 100 AND 120) "
                 "FROM local_sale_sync_control"),
            "syncing 1");
  // The text differs from the first failure: the lease stops this push before the context is read
  // again.
  EXPECT_EQ(push(1), "Operação em sincronização");
  EXPECT_TRUE(shop.sales.bodies().empty());
}

TEST_F(OfflineSalePush, ASaleInFlightIsNeverSentASecondTime) {
  sell(1);
  // Keeps the call waiting inside the fake cloud until release(), which makes the overlap certain
  // instead of a matter of timing.
  shop.hold("sync_offline_sale_zip22");
  std::string first;
  // The checks made while this thread runs are EXPECTs: an ASSERT would return early and destroy a
  // thread not yet joined, which ends the whole process.
  std::thread in_flight([&] {
    // The thread opens its own database connection, while the gate, session state and cloud
    // connection are the same ones the second push uses.
    auto own = open();
    first = failure_of([&] {
      offline_sale_push::push_offline_sale(own, *state.database_gate, *state.session_state, session, connection,
                                           sale_id(1));
    });
  });
  // Without this wait the second push could claim the sale first and the roles would be swapped.
  shop.wait_until_held();
  // The gate is free while the call waits, and the lease keeps the sale.
  EXPECT_EQ(push(1), "Operação em sincronização");
  // The list that feeds the automatic pass leaves out a leased sale as well, so a pass would not
  // pick it up either.
  EXPECT_TRUE(offline_sales::list_pending_offline_sale_ids(db, store_a, "").empty());
  EXPECT_EQ(text("SELECT display_state FROM local_sale_sync_control"), "syncing");
  // Must come before the join, which would otherwise wait forever on the held call. The variable
  // first is read only after the join, when the thread has finished writing it.
  shop.release();
  in_flight.join();
  EXPECT_EQ(first, "");
  EXPECT_EQ(shop.sales.bodies().size(), 1u);
  EXPECT_EQ(sale_state(1), "synced:-:1 synced:1 synced:-");
}

// Adds the automatic pass, the phases it reports and the list of sales that reached the shop.
// sent() includes refused and failed sales, so comparing it with the delivered count tells sending
// from acceptance.
class OfflineSalePass : public OfflineSalePush {
 protected:
  std::vector<std::string> phases;
  // Returns the failure's text, or nothing when the pass ran to its end. delivered is written only
  // in the second case.
  std::string pass(std::uint64_t* delivered = nullptr) {
    return failure_of([&] {
      const auto count = offline_sale_push::push_offline_sales(
          db, *state.database_gate, *state.session_state, session, store_a, connection,
          [&](std::string_view phase) { phases.emplace_back(phase); });
      if (delivered) *delivered = count;
    });
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& body : shop.sales.bodies()) out.push_back(body["_payload"]["_sale"]);
    return out;
  }
};

TEST_F(OfflineSalePass, TwoHundredAndFiftyDueSalesAreAllSentInOrder) {
  {
    // One transaction around all the sales, so they are committed once instead of 250 times.
    sqlite::Transaction batch(db);
    // Recorded from last to first and all with the same capture time, so neither insertion order
    // nor time can produce the sorted order checked below.
    for (int n = 250; n >= 1; --n) sell(n);
    batch.commit();
  }
  std::uint64_t delivered = 0;
  EXPECT_EQ(pass(&delivered), "");
  EXPECT_EQ(delivered, 250u);
  // The callback hears "receipt" once for each sale sent.
  EXPECT_EQ(phases, std::vector<std::string>(250, "receipt"));
  const auto order = sent();
  ASSERT_EQ(order.size(), 250u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(count("SELECT count(*) FROM local_sale_sync_control WHERE display_state='synced'"), 250);
  // Nothing is due any more: the count goes from 250 to 0 and no request is added.
  EXPECT_EQ(pass(&delivered), "");
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(sent().size(), 250u);
}

TEST_F(OfflineSalePass, WhatWaitsIsLeftQueuedSilentlyAndARefusedSaleIsNotCounted) {
  // Sold at 900 against a catalog price of 1000, with operation prices on. This sale must wait for
  // the product edit queued below; sales 4 and 5 sell the same product at its catalog price and go
  // out despite that edit.
  sell(1, {{unit_product, 1000, 900, 0, ""}}, {{"cash", 900, 900}}, /*operation_prices=*/true);
  db.prepare(
        "INSERT INTO product_admin_outbox(establishment_id,operation,operator,terminal,product,expected_revision,"
        "document) VALUES(?1,'0e000000-0000-4000-8000-0000000000a1',?2,'t',?3,3,'{}')")
      .bind_all(store_a, operator_1, unit_product)
      .run();
  sell(2);
  // Sale 2 belongs to a cash session whose opening is still queued, so it waits too.
  db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?2,?4)")
      .bind_all(store_a, sale_id(2), cash_session, json{{"session_id", cash_session}}.dump())
      .run();
  db.prepare(
        "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,sequence) "
        "VALUES(?1,'0c000000-0000-4000-8000-000000000001',?2,'open','{}',1)")
      .bind_all(store_a, cash_session)
      .run();
  sell(3);
  // A sale already in conflict is not picked up again by a pass.
  db.exec("UPDATE local_sale_sync_control SET display_state='conflict' WHERE operation_id='" + sale_id(3) + "'");
  sell(4);
  sell(5);
  // Refuses sale 4 and lets the default answer accept the others.
  shop.sales.answer([](const json& body) -> std::optional<FakeReply> {
    if (body["_payload"]["_sale"] == sale_id(4))
      return FakeReply::json({{"status", "conflict"}, {"code", "stock_conflict"}});
    return std::nullopt;
  });
  std::uint64_t delivered = 0;
  EXPECT_EQ(pass(&delivered), "");
  // Two sales were sent but only sale 5 was accepted. The refusal of sale 4 did not stop the pass
  // from reaching it.
  EXPECT_EQ(delivered, 1u);
  EXPECT_EQ(sent(), (std::vector<std::string>{sale_id(4), sale_id(5)}));
  // The ordered subquery lists the states by sale number, from 1 to 5.
  EXPECT_EQ(text("SELECT group_concat(display_state) FROM (SELECT * FROM local_sale_sync_control ORDER BY "
                 "operation_id)"),
            "pending,pending,conflict,conflict,synced");

  // Once the edit and the opening are synced, the next pass sends both.
  db.exec("UPDATE product_admin_outbox SET state='synced'; UPDATE cash_operations SET state='synced'");
  EXPECT_EQ(pass(&delivered), "");
  // Sales 1 and 2 make four sent in all; 3 and 4 stay in conflict and are not tried again.
  EXPECT_EQ(delivered, 2u);
  EXPECT_EQ(sent().size(), 4u);
}

// A session opened twice (the first opening reached the cloud, the second not yet): the sale waits
// for every opening of its session, not for the first one found.
TEST_F(OfflineSalePass, ASaleWaitsForEveryOpeningOfItsCashSession) {
  sell(1);
  db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?2,?4)")
      .bind_all(store_a, sale_id(1), cash_session, json{{"session_id", cash_session}}.dump())
      .run();
  // The synced opening comes first by sequence and by id, so a check that stopped at the first row
  // would let the sale go.
  db.prepare(
        "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,sequence,state) VALUES"
        "(?1,'0c000000-0000-4000-8000-000000000001',?2,'open','{}',1,'synced'),"
        "(?1,'0c000000-0000-4000-8000-000000000002',?2,'open','{}',2,'pending')")
      .bind_all(store_a, cash_session)
      .run();
  // Starts at a value the pass cannot give here, so the 0 below proves that it was written.
  std::uint64_t delivered = 9;
  EXPECT_EQ(pass(&delivered), "");
  EXPECT_EQ(delivered, 0u);
  EXPECT_TRUE(sent().empty());
  // Waiting costs nothing: no attempt is counted and no lease is left behind.
  EXPECT_EQ(sale_state(1), "pending:-:1 pending:0 pending:-");

  db.exec("UPDATE cash_operations SET state='synced'");
  EXPECT_EQ(pass(&delivered), "");
  EXPECT_EQ(delivered, 1u);
  EXPECT_EQ(sent(), std::vector<std::string>{sale_id(1)});
}

TEST_F(OfflineSalePass, AnOperatorWithoutSalesWriteSendsNothingAndAFailureEndsThePass) {
  sell(1);
  sell(2);
  sell(3);
  // Without sales.write the pass ends quietly with a count of 0 instead of failing, and the three
  // sales stay queued.
  put_user(operator_1, testing::user_document("operator", {"sales.read", "cash.manage"}));
  std::uint64_t delivered = 9;
  EXPECT_EQ(pass(&delivered), "");
  EXPECT_EQ(delivered, 0u);
  EXPECT_TRUE(sent().empty());

  put_user(operator_1, testing::user_document("operator", {"sales.read", "sales.write"}));
  shop.sales.answer([](const json& body) -> std::optional<FakeReply> {
    if (body["_payload"]["_sale"] == sale_id(2)) return FakeReply::error(500, "XX000", "falhou");
    return std::nullopt;
  });
  // Unlike a refusal, which is recorded and passed over, an HTTP failure ends the pass with its
  // text. Sale 3 is therefore never sent.
  EXPECT_NE(pass(), "");
  EXPECT_EQ(sent(), (std::vector<std::string>{sale_id(1), sale_id(2)}));
  // Sale 1 keeps its acceptance, sale 2 is back in the queue and sale 3 was not touched.
  EXPECT_EQ(text("SELECT group_concat(display_state) FROM (SELECT * FROM local_sale_sync_control ORDER BY "
                 "operation_id)"),
            "synced,pending,pending");
}

}  // namespace
}  // namespace vexul::offline_sale_push_test
