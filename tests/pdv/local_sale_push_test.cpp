// The sending side of local sales: the due sales in batches behind a cursor, the claim's checks in
// their order and the lease it writes, two claimers racing for one sale, the start-up reset, and
// the event with its two JSON forms (the push payload and the text a conversion carries).

#include "pdv/local_sale_push.h"
#include "pdv/offline_sales.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

namespace vexul::local_sale_push_test {
namespace {

using nlohmann::json;
using pdv_command::SaleLineInput;
using pdv_command::SalePaymentInput;
using testing::commit_time;
using testing::failure_of;
using testing::op_id;
using testing::operator_1;
using testing::product_a;
using testing::product_b;
using testing::product_free;
using testing::product_kg;
using testing::store_a;

// Differs from the fixture's own terminal; sell_elsewhere uses it for sales that this terminal
// must neither list, claim nor build.
constexpr const char* other_terminal = "7e770000-0000-4000-8000-000000000077";

// Sales are recorded through the real code and then pushed into the wanted state by direct updates
// of the control row, because states such as a lapsed lease or an exclusion cannot be reached by
// selling alone.
class LocalSalePush : public testing::PdvFixture {
 protected:
  // Sale n: one unit of the first product, paid in cash, unless told otherwise.
  void sell(int n, std::vector<SaleLineInput> lines = {{product_a, 1000, 1000, 0, ""}},
            std::vector<SalePaymentInput> payments = {{"cash", 1000, 1000}}, const std::string& notes = "",
            bool operation_prices = false, std::int64_t total_discount = 0) {
    // Discounts are allowed here so that a sale may carry a total discount. With the defaults, one
    // unit at 1000 cents matches the 1000 paid.
    offline_sales::record_offline_sale(db, store_a, operator_1, /*allow_discount=*/true, commit_time, op_id(n), lines,
                                       payments, notes, operation_prices, total_discount);
  }
  // The assignments are pasted into the SQL as written, so text values need their own quotes. An
  // UPDATE that matches no row is not an error: sale n must already exist or the call does
  // nothing.
  void set_control(int n, const std::string& assignments) {
    db.exec("UPDATE local_sale_sync_control SET " + assignments + " WHERE operation_id='" + op_id(n) + "'");
  }
  std::string control(int n) {
    // The lease becomes a 0/1 flag and the claim id its length, since their values change with
    // each run. A fresh claim reads "syncing|1|32|-|" followed by the time of the attempt.
    return text(
        "SELECT display_state||'|'||(lease_until>0)||'|'||coalesce(length(claim_id),'-')||'|'||coalesce(last_error,"
        "'-')||'|'||coalesce(last_attempt_at,'-') FROM local_sale_sync_control WHERE operation_id='" +
        op_id(n) + "'");
  }
  // Leases are compared with the database's clock, so the tests take their "now" from it too.
  std::int64_t database_second() { return count("SELECT CAST(strftime('%s','now') AS INTEGER)"); }
  std::string claim(const std::string& id) {
    const std::string refusal = failure_of([&] { offline_sales::claim_offline_sale_for_push(db, store_a, id); });
    return refusal.empty() ? "claimed" : refusal;
  }
  std::vector<std::string> listed(const std::string& cursor = "") {
    return offline_sales::list_pending_offline_sale_ids(db, store_a, cursor);
  }
  // A sale of another terminal of the store, as a file copied from another computer holds one: the
  // one binding of the store is this terminal's, so the row stands outside its foreign key.
  void sell_elsewhere(int n) {
    db.exec("PRAGMA foreign_keys=OFF");
    db.exec("INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES('" +
            std::string(store_a) + "','" + op_id(n) + "','" + other_terminal + "','" + operator_1 + "',1000)");
    db.exec(
        "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,"
        "unit_price_cents,catalog_version,stock_at_capture_milliunits) VALUES('" +
        std::string(store_a) + "','" + op_id(n) + "','1e000000-0000-4000-8000-000000000099','" + product_a +
        "',1000,1000,3,0)");
    // The values go in by position, without a column list, so this insert depends on the column
    // order of local_payments.
    db.exec("INSERT INTO local_payments VALUES('" + std::string(store_a) + "','" + op_id(n) +
            "','9a000000-0000-4000-8000-000000000099','cash',1000,1000)");
    db.exec("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES('" + std::string(store_a) +
            "','" + op_id(n) + "','" + other_terminal + "')");
    // Enforcement belongs to the connection, so it is switched back on for everything the test
    // does afterwards.
    db.exec("PRAGMA foreign_keys=ON");
  }
  // A conversion of an order whose sale is sale n.
  void convert_into(int n) {
    // The link to the sale is converted_sale_id inside after_document. The operation id ends in 10
    // + n, which keeps the last group at twelve digits while n is below 90: sale 2 gives
    // ...000000000012.
    db.exec(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document) VALUES('" +
        std::string(store_a) + "','0e000000-0000-4000-8000-0000000000" + std::to_string(10 + n) + "','" + terminal +
        "','" + operator_1 + "','order','0d000000-0000-4000-8000-000000000001',1,'convert','{}','" +
        json{{"converted_sale_id", op_id(n)}}.dump() + "')");
  }
};

TEST_F(LocalSalePush, TwoHundredAndFiftyDueSalesAreReadAsOneHundredOneHundredAndFifty) {
  {
    // One transaction around all the sales avoids a commit for each of the 250.
    sqlite::Transaction batch(db);
    // Recorded from the highest number down, so a list in order of insertion would fail the
    // sorting check below.
    for (int n = 250; n >= 1; --n) sell(n);
    batch.commit();
  }
  std::vector<std::size_t> sizes;
  std::vector<std::string> all;
  std::string cursor;
  // Reads until a page comes back empty, which is why the sizes end in 0. The last id of a page is
  // the next cursor; it is excluded from the next page, so nothing repeats.
  for (;;) {
    const auto ids = listed(cursor);
    sizes.push_back(ids.size());
    if (ids.empty()) break;
    all.insert(all.end(), ids.begin(), ids.end());
    cursor = ids.back();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50, 0}));
  ASSERT_EQ(all.size(), 250u);
  EXPECT_EQ(all.front(), op_id(1)) << "the empty cursor lists from the smallest id";
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // A set drops duplicates, so 250 distinct ids out of 250 read means that no page overlapped
  // another.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 250u) << "no sale twice";
}

TEST_F(LocalSalePush, OnlyDueSalesOfThisTerminalAreListed) {
  struct Case {
    const char* name;
    // Runs inside the loop, not when the table is built, so the live lease counts its 60 seconds
    // from the moment of its own case.
    std::function<void()> arrange;  // on sale 1
    bool listed;
  };
  // A pending sale is due, and so is a syncing one once lease_until is no longer above the current
  // second: equal counts as run out. Exclusion, review and a conversion hold a sale back even
  // though its display state is still pending.
  const std::vector<Case> cases = {
      {"pending", [] {}, true},
      {"syncing with a live lease",
       [&] { set_control(1, "display_state='syncing',lease_until=" + std::to_string(database_second() + 60)); }, false},
      {"syncing whose lease ends this second",
       [&] { set_control(1, "display_state='syncing',lease_until=CAST(strftime('%s','now') AS INTEGER)"); }, true},
      {"syncing with a lease long passed", [&] { set_control(1, "display_state='syncing',lease_until=5"); }, true},
      {"conflict", [&] { set_control(1, "display_state='conflict',last_error='stock_conflict'"); }, false},
      {"error", [&] { set_control(1, "display_state='error'"); }, false},
      {"synced", [&] { set_control(1, "display_state='synced'"); }, false},
      {"excluded", [&] { set_control(1, "display_state='excluded',excluded=1"); }, false},
      {"pending but excluded", [&] { set_control(1, "excluded=1"); }, false},
      {"held for review", [&] { set_control(1, "requires_review=1"); }, false},
      {"carried by a conversion", [&] { convert_into(1); }, false},
  };
  sell_elsewhere(2);
  for (const auto& c : cases) {
    // Rolling back to here removes sale 1 with all that was arranged on it, so the next case can
    // record the same id afresh.
    sqlite::Savepoint attempt(db, "attempt");
    sell(1);
    c.arrange();
    EXPECT_EQ(listed(), c.listed ? std::vector<std::string>{op_id(1)} : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(listed(op_id(1)), std::vector<std::string>{}) << c.name << ": the cursor is exclusive";
    attempt.rollback();
  }
  // Without an installation identity nothing is this terminal's.
  sell(1);
  // The sale itself is unchanged and pending; only the row that tells which terminal this is has
  // gone.
  db.exec("DELETE FROM installation_identity");
  EXPECT_TRUE(listed().empty());
}

TEST_F(LocalSalePush, TheClaimRefusesInItsOrderAndWritesNothingWhenItRefuses) {
  struct Case {
    const char* name;
    std::string id;
    std::function<void()> arrange;
    std::function<void()> undo;
    const char* refusal;
  };
  std::string upper = op_id(1);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto none = [] {};
  // Where two reasons hold at once, the expected text shows which check comes first. The cases run
  // in order and build on each other: sale 4 is excluded and held for review, then the next case
  // lifts only the exclusion and finds the review flag still set.
  const std::vector<Case> cases = {
      {"not a UUID", "venda-1", none, none, "Identificador inválido"},
      {"another textual form of the id", "5A1E0000-0000-4000-8000-000000000001", none, none,
       "Venda local não encontrada"},
      {"carried by a conversion, before any terminal check", op_id(2),
       [&] {
         convert_into(2);
         // With the binding revoked as well, the answer still names the conversion, which puts
         // that check first. The undo restores only the binding; sale 2 stays tied to its
         // conversion and is not used again.
         db.exec("UPDATE terminal_bindings SET revoked_at='2026-01-01T00:00:00.000Z'");
       },
       [&] { db.exec("UPDATE terminal_bindings SET revoked_at=NULL"); },
       "Esta venda será enviada junto com a conversão do pedido pelo ciclo automático"},
      {"revoked binding", op_id(1),
       [&] { db.exec("UPDATE terminal_bindings SET revoked_at='2026-01-01T00:00:00.000Z'"); },
       [&] { db.exec("UPDATE terminal_bindings SET revoked_at=NULL"); }, "Terminal revogado"},
      {"another terminal's sale", op_id(3), none, none, "Venda local não encontrada"},
      {"unknown sale", op_id(9), none, none, "Venda local não encontrada"},
      {"excluded and held for review", op_id(4), [&] { set_control(4, "excluded=1,requires_review=1"); }, none,
       "Venda excluída da sincronização"},
      {"held for review", op_id(4), [&] { set_control(4, "excluded=0"); }, none,
       "Venda anterior à sincronização requer exclusão administrativa"},
      {"synced", op_id(5), [&] { set_control(5, "display_state='synced'"); }, none, "Venda já sincronizada"},
      {"a live lease", op_id(6),
       [&] { set_control(6, "display_state='syncing',lease_until=" + std::to_string(database_second() + 60)); }, none,
       "Operação em sincronização"},
      {"a sale without lines", op_id(7),
       [&] {
         // A sale and its queue row with neither items nor payments, written directly to get the
         // incomplete sale this case needs.
         db.exec("INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES('" +
                 std::string(store_a) + "','" + op_id(7) + "','" + terminal + "','" + operator_1 + "',1000)");
         db.exec("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES('" +
                 std::string(store_a) + "','" + op_id(7) + "','" + terminal + "')");
       },
       none, "Venda local incompleta"},
      {"no installation identity", op_id(1),
       [&] {
         // The row is parked in a temporary table so that undo can put the same identity back; the
         // successful claim after the loop depends on it.
         db.exec("CREATE TEMP TABLE kept AS SELECT * FROM installation_identity; DELETE FROM installation_identity");
       },
       [&] { db.exec("INSERT INTO installation_identity SELECT * FROM kept; DROP TABLE kept"); }, "Terminal inválido"},
  };
  sell(1);
  sell(2);
  sell_elsewhere(3);
  sell(4);
  sell(5);
  sell(6);
  for (const auto& c : cases) {
    c.arrange();
    // Taken after arrange and before the claim, so any difference afterwards comes from the
    // refused claim alone. It covers all control rows, not just the one named.
    const std::string before = text(
        "SELECT group_concat(display_state||lease_until||coalesce(claim_id,'')) FROM "
        "local_sale_sync_control");
    EXPECT_EQ(claim(c.id), c.refusal) << c.name;
    EXPECT_EQ(
        text("SELECT group_concat(display_state||lease_until||coalesce(claim_id,'')) FROM local_sale_sync_control"),
        before)
        << c.name;
    // A refusal must also end the transaction it opened, or the connection would carry it into the
    // next statements.
    EXPECT_FALSE(db.in_transaction()) << c.name;
    c.undo();
  }
  // Sale 1 was refused above for the revoked binding and the absent identity. That it can be
  // claimed now shows that neither refusal left a trace on it.
  EXPECT_EQ(claim(op_id(1)), "claimed");
}

TEST_F(LocalSalePush, AClaimLeasesTheSaleForOneHundredAndTwentySecondsOfTheDatabasesClock) {
  sell(1);
  sell(2);
  // Set aside for the end of the test, where a refused sale is claimed by name.
  set_control(2, "display_state='conflict',last_error='stock_conflict'");
  // The second may turn while the claim runs, so the clock is read on both sides and the lease
  // only has to fall between the two readings plus 120.
  const std::int64_t before = database_second();
  const auto event = offline_sales::claim_offline_sale_for_push(db, store_a, op_id(1));
  const std::int64_t after = database_second();
  const std::int64_t lease =
      count("SELECT lease_until FROM local_sale_sync_control WHERE operation_id='" + op_id(1) + "'");
  EXPECT_GE(lease, before + 120);
  EXPECT_LE(lease, after + 120);
  // The first 15 characters stop just before last_attempt_at, whose value depends on the moment of
  // the run.
  EXPECT_EQ(control(1).substr(0, 15), "syncing|1|32|-|");
  // The first pattern asks for a leading hex digit, which rules out an empty id; the second
  // rejects any other character. With the length of 32 above, the id is 32 lowercase hex digits.
  EXPECT_EQ(text("SELECT claim_id GLOB '[0-9a-f]*' AND claim_id NOT GLOB '*[^0-9a-f]*' FROM local_sale_sync_control "
                 "WHERE operation_id='" +
                 op_id(1) + "'"),
            "1");
  EXPECT_EQ(event.operation, op_id(1));
  const std::string first_claim =
      text("SELECT claim_id FROM local_sale_sync_control WHERE operation_id='" + op_id(1) + "'");

  // Held: neither listed nor claimable; once the lease has run out, claimed again with a new id.
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(claim(op_id(1)), "Operação em sincronização");
  // Ends the lease in the current second instead of waiting two minutes. The claim accepts the
  // same boundary as the list, so what is listed can also be claimed.
  set_control(1, "lease_until=CAST(strftime('%s','now') AS INTEGER)");
  EXPECT_EQ(listed(), std::vector<std::string>{op_id(1)});
  EXPECT_EQ(claim(op_id(1)), "claimed");
  // A new id for each claim tells the second holder from the first, although the sale and its
  // state look the same.
  EXPECT_NE(text("SELECT claim_id FROM local_sale_sync_control WHERE operation_id='" + op_id(1) + "'"), first_claim);

  // A sale the cloud refused is not listed, but the operator may name it: the claim clears its error.
  EXPECT_EQ(claim(op_id(2)), "claimed");
  // The stock_conflict set at the start is gone from last_error.
  EXPECT_EQ(control(2).substr(0, 15), "syncing|1|32|-|");
  // The claim leaves the sale, its queue row and their counters alone.
  EXPECT_EQ(text("SELECT group_concat(status||state||attempts) FROM local_sales JOIN local_sale_outbox ON "
                 "operation_id=id"),
            "pendingpending0,pendingpending0");
}

TEST_F(LocalSalePush, OfTwoClaimersRacingForOneSaleExactlyOneWins) {
  constexpr int rounds = 8;
  for (int n = 1; n <= rounds; ++n) sell(n);
  for (int n = 1; n <= rounds; ++n) {
    // A latch can be used only once, so each round makes its own.
    std::latch start(2);
    std::string answers[2];
    auto claimer = [&](int i) {
      // Each thread opens its own connection, so the two meet in the database file as separate
      // claimers would, not inside one shared connection.
      auto own = open();
      // Neither thread goes on before both are here with their connections open, which brings the
      // two claims as close together as possible.
      start.arrive_and_wait();
      // Each thread writes only its own slot, and the slots are read after both joins, so they
      // need no lock.
      answers[i] = failure_of([&] { offline_sales::claim_offline_sale_for_push(own, store_a, op_id(n)); });
    };
    std::thread a(claimer, 0);
    std::thread b(claimer, 1);
    a.join();
    b.join();
    // Either thread may win, so the answers are compared without regard to order. The loser must
    // get the ordinary lease refusal, not a database lock error.
    std::multiset<std::string> got(std::begin(answers), std::end(answers));
    EXPECT_EQ(got, (std::multiset<std::string>{"", "Operação em sincronização"})) << "round " << n;
  }
  EXPECT_EQ(count("SELECT count(*) FROM local_sale_sync_control WHERE display_state='syncing'"), rounds);
}

TEST_F(LocalSalePush, AtStartClaimsLeftOpenGoBackToPendingButExcludedSalesStayAsTheyAre) {
  sell(1);
  sell(2);
  sell(3);
  // A real claim whose lease has some two minutes left: the reset must not wait for it to run out.
  offline_sales::claim_offline_sale_for_push(db, store_a, op_id(1));
  const std::string attempted =
      text("SELECT last_attempt_at FROM local_sale_sync_control WHERE operation_id='" + op_id(1) + "'");
  // Excluded while syncing, with no claim id and a lease long past. It should come through the
  // reset with even its lease untouched.
  set_control(2, "display_state='syncing',excluded=1,lease_until=99");
  set_control(3, "display_state='conflict',last_error='stock_conflict'");
  offline_sales::reset_syncing_offline_sales(db);
  // The lease and claim id are cleared, but the time of the attempt is kept.
  EXPECT_EQ(control(1), "pending|0|-|-|" + attempted);
  EXPECT_EQ(control(2), "syncing|1|-|-|-");
  EXPECT_EQ(control(3), "conflict|0|-|stock_conflict|-");
  // Sale 1 is due at once, while the excluded and the conflicting sale stay off the list.
  EXPECT_EQ(listed(), std::vector<std::string>{op_id(1)});
}

TEST_F(LocalSalePush, TheEventItsPushPayloadAndItsTextForm) {
  struct Quantity {
    std::int64_t milliunits;
    const char* text;
  };
  // Milliunits are written as units with three decimals, zeros kept on both sides: 250 gives 0.250
  // and 1234567 gives 1234.567.
  for (const auto& q : {Quantity{1, "0.001"}, Quantity{250, "0.250"}, Quantity{1000, "1.000"},
                        Quantity{1234567, "1234.567"}, Quantity{99'999'000, "99999.000"}}) {
    EXPECT_EQ(offline_sales::quantity_text(q.milliunits), q.text);
  }

  // A plain sale: no total discount, no flags.
  sell(1, {{product_kg, 1500, 4000, 0, "fino"}}, {{"pix", 6000, 6000}}, "Entregar");
  // 1.5 kg at 4000 cents comes to 6000, the amount paid by pix.
  const auto plain = offline_sales::claim_offline_sale_for_push(db, store_a, op_id(1));
  // Line and payment ids are made while recording, so they are read back to build the expected
  // texts.
  const std::string line_id = text("SELECT id FROM local_sale_items WHERE sale_id='" + op_id(1) + "'");
  const std::string payment_id = text("SELECT id FROM local_payments WHERE sale_id='" + op_id(1) + "'");
  // nlohmann::json sorts its keys, so they appear here alphabetically at each level. The whole
  // text is compared, which also shows that the total discount and the line flags are left out,
  // not sent as 0 or false.
  EXPECT_EQ(offline_sales::local_sale_push_payload(plain).dump(),
            R"({"_captured_at":"2026-04-24T03:06:40.000Z","_items":[{"catalog_version":3,"discount_cents":0,"id":")" +
                line_id + R"(","notes":"fino","product_id":")" + product_kg +
                R"(","quantity":"1.500","unit":"kg","unit_price_cents":4000}],"_notes":"Entregar","_operation":")" +
                op_id(1) + R"(","_operator":")" + operator_1 + R"(","_payments":[{"amount_cents":6000,"id":")" +
                payment_id + R"(","method":"pix","tendered_cents":6000}],"_sale":")" + op_id(1) + R"(","_store":")" +
                store_a + R"(","_terminal":")" + terminal + R"("})");
  // The same record under other key names and in a fixed, unsorted order, starting with the store.
  // The text must match byte for byte, so moving a field would change it.
  EXPECT_EQ(offline_sales::local_sale_event_text(plain),
            R"({"store":")" + std::string(store_a) + R"(","operation":")" + op_id(1) + R"(","sale":")" + op_id(1) +
                R"(","terminal":")" + terminal + R"(","operator":")" + operator_1 +
                R"(","captured_at":"2026-04-24T03:06:40.000Z","items":[{"id":")" + line_id + R"(","product_id":")" +
                product_kg +
                R"(","quantity":"1.500","unit_price_cents":4000,"discount_cents":0,"catalog_version":3,"notes":"fino",)"
                R"("unit":"kg"}],"payments":[{"id":")" +
                payment_id + R"(","method":"pix","amount_cents":6000,"tendered_cents":6000}],"notes":"Entregar"})");

  // Prices from the operator's document, a product without stock control and a total discount:
  // every key is present, and lines and payments come by id whatever order they were recorded in.
  sell(2, {{product_free, 1000, 2900, 0, "c"}, {product_b, 2000, 250, 0, "a"}, {product_a, 1000, 1000, 0, "b"}},
       {{"cash", 2600, 5000}, {"pix", 900, 900}, {"debit", 500, 500}}, "", /*operation_prices=*/true,
       /*total_discount=*/400);
  // The lines make 2900 + 500 + 1000 = 4400, less the 400 discount 4000, which the payments 2600 +
  // 900 + 500 cover. The 5000 tendered in cash does not enter that sum.
  const auto full = offline_sales::claim_offline_sale_for_push(db, store_a, op_id(2));
  ASSERT_EQ(full.items.size(), 3u);
  ASSERT_EQ(full.payments.size(), 3u);
  EXPECT_TRUE(full.items[0].id < full.items[1].id && full.items[1].id < full.items[2].id);
  EXPECT_TRUE(full.payments[0].id < full.payments[1].id && full.payments[1].id < full.payments[2].id);
  const json payload = offline_sales::local_sale_push_payload(full);
  EXPECT_EQ(payload["_total_discount"], 400);
  // The lines come in order of generated ids, so a product's position is not known beforehand.
  // Each line is checked by its product: all carry price_override, only product_free has the
  // no_stock_control key.
  for (const auto& item : payload["_items"]) {
    EXPECT_EQ(item["price_override"], true);
    EXPECT_EQ(item.contains("no_stock_control"), item["product_id"] == product_free) << item;
  }
  // Parsed as ordered_json because plain json would sort the keys and hide the order checked
  // below.
  const auto text_form = nlohmann::ordered_json::parse(offline_sales::local_sale_event_text(full));
  EXPECT_EQ(text_form.begin().key(), "total_discount_cents");
  EXPECT_EQ(text_form["total_discount_cents"], 400);
  std::vector<std::string> keys;
  for (auto it = text_form["items"][0].begin(); it != text_form["items"][0].end(); ++it) keys.push_back(it.key());
  // The first line may be any of the three products. The flags close the object, with
  // no_stock_control after price_override when both are there, so the expected last key depends on
  // the product.
  EXPECT_EQ(keys.back(), text_form["items"][0]["product_id"] == product_free ? "no_stock_control" : "price_override");

  // The conversion's build reads the same record and writes nothing; another terminal's sale fails
  // with the database's own text.
  const std::string leases = text("SELECT group_concat(display_state||lease_until) FROM local_sale_sync_control");
  // Sale 2 is still under its claim, and building does not mind the lease. Two equal results show
  // that reading the record does not alter it.
  EXPECT_EQ(offline_sales::build_local_sale_event(db, store_a, op_id(2)), full);
  EXPECT_EQ(offline_sales::build_local_sale_event(db, store_a, op_id(2)), full);
  EXPECT_EQ(text("SELECT group_concat(display_state||lease_until) FROM local_sale_sync_control"), leases);
  sell_elsewhere(3);
  // Caught by type, so the error must be the database's own. Without the explicit failure, a build
  // that succeeded would pass unnoticed.
  try {
    offline_sales::build_local_sale_event(db, store_a, op_id(3));
    ADD_FAILURE() << "another terminal's sale was built";
  } catch (const sqlite::Error& error) {
    EXPECT_STREQ(error.what(), "Query returned no rows");
  }
}

}  // namespace
}  // namespace vexul::local_sale_push_test
