// The local catalog window's offline sales end to end: requests through vexul-driver, the real
// assembly with its permission set, dispatcher, frame, local sale store and cash register, and the
// push and exclusion against the loopback cloud over TLS.

#include "pdv/driver_store.h"

#include "fakes/fake_shop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vexul::local_sales_driver_test {
namespace {

using nlohmann::json;
using testing::driver_admin;
using testing::driver_product;
using testing::driver_store;
using testing::DriverStore;
using testing::err;
using testing::request;

// The page address that in_catalog() sends with each request, next to the window's name.
const char* catalog_page = "vexul-catalog://localhost/catalog.html";

// The prefix has 24 characters and %012d fills the last 12, so the buffer needs 36 plus the
// terminating zero. sale_id(1) ends in 000000000001. The zero padding makes the ids sort as their
// numbers do, which the listing order below relies on.
std::string sale_id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "5a1e0000-0000-4000-8000-%012d", n);
  return text;
}

// A sale of `units` of product 1 (1,00 each) and one of product 2 (2,00).
json offline_sale(int n, int units = 2, json extra = json::object()) {
  // The total is units × 100 + 200 cents: 400 by default, 300 for one unit, 700 for five. The
  // single "method" stands for one payment of the whole total; a test that needs several payments
  // removes it and adds "payments".
  json args = {{"store", driver_store},
               {"secret", ""},
               {"operation", sale_id(n)},
               {"lines", json::array({{{"product_id", driver_product(1)},
                                       {"quantity_milliunits", 1000 * units},
                                       {"unit_price_cents", 100},
                                       {"discount_cents", 0}},
                                      {{"product_id", driver_product(2)},
                                       {"quantity_milliunits", 1000},
                                       {"unit_price_cents", 200},
                                       {"discount_cents", 0}}})},
               {"method", "cash"},
               {"operator", driver_admin}};
  // A null in `extra` removes the member from the request instead of sending null; another value
  // replaces the member or adds a new one. So {"method", nullptr} gives a request without a
  // method.
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    if (it.value().is_null()) {
      args.erase(it.key());
    } else {
      args[it.key()] = it.value();
    }
  }
  return args;
}

// The last two arguments present the request as coming from the catalog window and its page. Tests
// that call request() directly leave them out, and so speak for the other window.
json in_catalog(const std::string& command, json args) {
  return request(command, std::move(args), "catalog", std::string(catalog_page));
}

// Written by hand because the tests compare whole reply lines, member order included; the default
// json type would sort the members by name. Only the texts go through json, for their quotes and
// escapes. outcome(false, nullopt, "cash_closed", false) gives
// {"ok":{"committed":false,"operation":null,"error":"cash_closed","existing":false}}.
std::string outcome(bool committed, const std::optional<std::string>& operation,
                    const std::optional<std::string>& error, bool existing) {
  return R"({"ok":{"committed":)" + std::string(committed ? "true" : "false") + R"(,"operation":)" +
         (operation ? json(*operation).dump() : "null") + R"(,"error":)" + (error ? json(*error).dump() : "null") +
         R"(,"existing":)" + (existing ? "true" : "false") + "}}";
}

// The members are built in the order they are declared, and `account` takes `cloud` by its
// constructor, so `cloud` must stay above it.
class LocalSalesDriver : public ::testing::Test {
 protected:
  DriverStore shop;
  testing::FakeCloud cloud;
  testing::FakeShop account{cloud};

  // The sign-in, then the requests; every reply checked to have come. Reply lines as written.
  std::vector<std::string> run(const std::vector<json>& requests) {
    // One process serves the whole list. Its input is complete before it starts, so no request can
    // use an earlier reply; a test that needs that has to fix its ids beforehand, as sale_id()
    // does.
    testing::ProcessOptions options;
    options.env = cloud.process_environment(shop.dir.path() / "ca.pem");
    // The per-user data folders of both platforms point inside the shop's directory, so that a run
    // works on its own files and not on the profile of whoever runs the tests.
    options.env["LOCALAPPDATA"] = shop.dir.path().string();
    options.env["XDG_CONFIG_HOME"] = (shop.dir.path() / "roaming").string();
    // The sign-in is the first line, so replies[0] belongs to it and replies[n] answers the nth
    // request, counted from 1.
    options.input = DriverStore::sign_in().dump() + "\n";
    for (const auto& line : requests) options.input += line.dump() + "\n";
    const auto process = testing::run_process(testing::driver_exe, {}, options);
    EXPECT_EQ(process.exit_code, 0) << process.err;
    std::vector<std::string> replies;
    std::istringstream out(process.out);
    std::string line;
    while (std::getline(out, line)) {
      // Event lines may come between the replies. They are left out because one of them would
      // shift every later index.
      if (!line.empty() && line.rfind("{\"event\"", 0) != 0) replies.push_back(line);
    }
    // These are EXPECTs because an ASSERT cannot be used in a function that returns a value. The
    // padding with "{}" then keeps the tests' indexing in range: a reply that did not come fails
    // its comparison instead of being read past the end.
    EXPECT_EQ(replies.size(), requests.size() + 1) << process.out;
    EXPECT_EQ(replies.at(0).rfind("{\"ok\"", 0), 0u) << replies.at(0);
    replies.resize(requests.size() + 1, "{}");
    return replies;
  }
  // Opens its own connection for each query and reads what the driver process left in the
  // database. A query without a value gives an empty string.
  std::string text(const std::string& sql) {
    auto db = shop.open();
    return sqlite::query_text(db, sql).value_or("");
  }
  // The result is dereferenced without a check, so the query must give a value, as count(*) does
  // even on an empty table.
  std::int64_t count(const std::string& sql) {
    auto db = shop.open();
    return *sqlite::query_int64(db, sql);
  }
  // A log file that does not exist reads as an empty string.
  std::string startup_log() {
    std::ifstream in(shop.data / "logs" / "startup.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(LocalSalesDriver, ASaleFromEitherWindowIsRecordedOnceWithItsCashReceipt) {
  // Seven attempts at a sale, then the list. In order: sale 1, its exact repeat, the same id with
  // three units, sale 2 at 101 cents where the catalogue has 100, sale 3 without a method, sale 3
  // with another operator, and sale 4 from the catalog window with two payments and no operator.
  const auto replies = run({
      request("create_offline_sale", offline_sale(1)),
      request("create_offline_sale", offline_sale(1)),
      request("create_offline_sale", offline_sale(1, 3)),
      request("create_offline_sale", offline_sale(2, 2,
                                                  {{"lines",
                                                    {{{"product_id", driver_product(1)},
                                                      {"quantity_milliunits", 1000},
                                                      {"unit_price_cents", 101},
                                                      {"discount_cents", 0}}}}})),
      request("create_offline_sale", offline_sale(3, 2, {{"method", nullptr}})),
      request("create_offline_sale", offline_sale(3, 2, {{"operator", "22222222-2222-4222-8222-222222222222"}})),
      in_catalog("create_offline_sale",
                 offline_sale(4, 1,
                              {{"method", nullptr},
                               {"operator", nullptr},
                               {"payments",
                                {{{"method", "pix"}, {"amount_cents", 100}, {"tendered_cents", 100}},
                                 {{"method", "cash"}, {"amount_cents", 200}, {"tendered_cents", 500}}}}})),
      in_catalog("sale_status", {{"store", driver_store}, {"secret", ""}}),
  });
  // "existing" is true already for the first recording, so it does not tell a repeat from a new
  // sale. In these replies it is true where the id has a stored sale, even when the request is
  // refused for that, and false for the stale price of sale 2.
  EXPECT_EQ(replies[1], outcome(true, sale_id(1), std::nullopt, true));
  EXPECT_EQ(replies[2], replies[1]) << "a repeat";
  EXPECT_EQ(replies[3], outcome(false, std::nullopt, "Identificador já usado em outra venda", true));
  EXPECT_EQ(replies[4], outcome(false, std::nullopt, "Preço ou versão desatualizada", false));
  // Neither "method" nor "payments" was sent. This and the next refusal come as plain errors, not
  // as an outcome with "committed" false.
  EXPECT_EQ(replies[5], err("Pagamento ausente").dump());
  EXPECT_EQ(replies[6], err("Operador alterado; retome a venda na sessão correta").dump());
  EXPECT_EQ(replies[7], outcome(true, sale_id(4), std::nullopt, true));

  // The list, newest first, then by id descending, members in their order.
  const std::string created_1 = text("SELECT created_at FROM local_sales WHERE id='" + sale_id(1) + "'");
  // No request carries a capture time, so the expected times are read from the database. Should
  // both sales fall on the same instant, the descending id still puts 4 before 1.
  const std::string created_4 = text("SELECT created_at FROM local_sales WHERE id='" + sale_id(4) + "'");
  const auto row = [](const std::string& id, int total, const std::string& created) {
    return R"({"id":")" + id + R"(","status":"pending","total_cents":)" + std::to_string(total) + R"(,"created_at":")" +
           created + R"(","error_code":null,"excluded":false})";
  };
  EXPECT_EQ(replies[8], R"({"ok":[)" + row(sale_id(4), 300, created_4) + "," + row(sale_id(1), 400, created_1) + "]}");

  // One payment of the method for the lines' total; one movement per sale, none for the repeat.
  EXPECT_EQ(text("SELECT group_concat(method||':'||amount_cents||':'||tendered_cents) FROM local_payments WHERE "
                 "sale_id='" +
                 sale_id(1) + "'"),
            "cash:400:400");
  // A movement holds what the sale received, not what was handed over: sale 4 got 500 in cash for
  // 200, and 200 is recorded. Sale 1 comes first through the ORDER BY in the subquery.
  EXPECT_EQ(text("SELECT group_concat(components,' ') FROM (SELECT components FROM cash_movements WHERE kind='sale' "
                 "ORDER BY sale_id)"),
            R"({"cash":400} {"cash":200,"pix":100})");
  EXPECT_EQ(count("SELECT count(*) FROM cash_financial_context"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM local_sales"), 2);
}

TEST_F(LocalSalesDriver, WithoutAnOpenCashSessionNothingIsRecorded) {
  {
    // The inner block closes this connection before the driver process opens the same database.
    auto db = shop.open();
    db.exec("UPDATE cash_sessions SET status='closed'");
  }
  const auto replies = run({request("create_offline_sale", offline_sale(1))});
  // The refusal arrives as an outcome whose error is a code, and neither the sale nor its outbox
  // row is left behind.
  EXPECT_EQ(replies[1], outcome(false, std::nullopt, "cash_closed", false));
  EXPECT_EQ(count("SELECT count(*) FROM local_sales"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM local_sale_outbox"), 0);
}

TEST_F(LocalSalesDriver, ChosenSalesArePushedOverTlsAndAnAdministratorExcludesOthers) {
  // Ids 1 to 3 belong to recorded sales and the others to none. The selection is refused as a
  // whole, with the same text as the empty one, and sales 1 and 2 are still pending in the next
  // list.
  std::vector<std::string> hundred_and_one;
  for (int n = 1; n <= 101; ++n) hundred_and_one.push_back(sale_id(n));
  const auto sync = [](std::vector<std::string> ids) {
    return in_catalog("sync_offline_sales",
                      {{"store", driver_store}, {"secret", ""}, {"token", "token-da-ana"}, {"operations", ids}});
  };
  // The spaces around the reason are deliberate: the stored reason is checked further down without
  // them.
  const auto exclude = [](std::vector<std::string> ids) {
    return in_catalog("exclude_offline_sales", {{"store", driver_store},
                                                {"secret", ""},
                                                {"token", "token-da-ana"},
                                                {"operations", ids},
                                                {"reason", " lançada em duplicidade "}});
  };
  const auto replies = run({
      request("create_offline_sale", offline_sale(1)),
      in_catalog("create_offline_sale", offline_sale(2, 1)),
      request("create_offline_sale", offline_sale(3, 5)),
      sync({}),
      sync(hundred_and_one),
      exclude({sale_id(3)}),
      sync({sale_id(2), sale_id(1)}),
      sync({sale_id(1)}),
      exclude({sale_id(1)}),
      sync({sale_id(3)}),
      request("sale_status", {{"store", driver_store}, {"secret", ""}}),
  });
  EXPECT_EQ(replies[4], err("Seleção inválida").dump());
  EXPECT_EQ(replies[5], err("Seleção inválida").dump());
  // Shortens a list reply to one word per sale. Position 34 of a 36-character id leaves its last
  // two digits, so an excluded sale 3 reads "03:excluded:x".
  const auto listed = [&](std::size_t reply) {
    std::string states;
    const json answer = json::parse(replies[reply]);
    for (const auto& sale : answer.at("ok")) {
      states += sale["id"].get<std::string>().substr(34) + ":" + sale["status"].get<std::string>() + ":" +
                (sale["excluded"].get<bool>() ? "x" : "-") + " ";
    }
    return states;
  };
  // Both the exclusion and the push answer with the whole list, including sales that were not in
  // the request.
  EXPECT_EQ(listed(6), "03:excluded:x 02:pending:- 01:pending:- ");
  EXPECT_EQ(listed(7), "03:excluded:x 02:synced:- 01:synced:- ");
  EXPECT_EQ(replies[8], err("Venda já sincronizada").dump());
  EXPECT_EQ(replies[9], err("Venda não pode ser excluída").dump());
  EXPECT_EQ(replies[10], err("Venda excluída da sincronização").dump());
  // The three refused requests in between changed nothing, so the plain status request gives
  // exactly the list that the push returned.
  EXPECT_EQ(replies[11], replies[7]);

  // What reached the cloud: two sales in the order chosen, each once, keys in byte order, the
  // quantity as decimal text and the sale's cash context.
  const auto bodies = account.sales.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["_payload"]["_sale"], sale_id(2));
  EXPECT_EQ(bodies[1]["_payload"]["_sale"], sale_id(1));
  std::string raw;
  // The loop keeps the last matching request, which is sale 1. The raw text is needed because the
  // default json type sorts its members; ordered_json keeps them as they were sent.
  for (const auto& r : cloud.requests()) {
    if (r.path == "/rest/v1/rpc/sync_offline_sale_zip22") raw = r.body;
  }
  const auto ordered = nlohmann::ordered_json::parse(raw);
  std::vector<std::string> keys;
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"_cash", "_payload", "_store"}));
  keys.clear();
  for (auto it = ordered["_payload"].begin(); it != ordered["_payload"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"_captured_at", "_items", "_notes", "_operation", "_operator", "_payments",
                                            "_sale", "_store", "_terminal"}));
  EXPECT_EQ(bodies[1]["_cash"]["session_id"], testing::driver_session);
  EXPECT_EQ(bodies[1]["_cash"]["sale_id"], sale_id(1));
  // A multiset, so the order of the items does not matter. 2000 milliunits travel as "2.000" and
  // 1000 as "1.000".
  std::multiset<std::string> quantities;
  for (const auto& item : bodies[1]["_payload"]["_items"]) quantities.insert(item["quantity"].get<std::string>());
  EXPECT_EQ(quantities, (std::multiset<std::string>{"1.000", "2.000"}));

  EXPECT_EQ(text("SELECT excluded_by||':'||exclusion_reason FROM local_sale_sync_control WHERE excluded=1"),
            std::string(driver_admin) + ":lançada em duplicidade");
  // Two pushed sales with two products each give four rows; the excluded sale adds none.
  EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts"), 4);
  EXPECT_EQ(text("SELECT status FROM cash_sessions"), "open");
  EXPECT_EQ(startup_log().find("token-da-ana"), std::string::npos);
}

TEST_F(LocalSalesDriver, ARefusedSaleHoldsItsCashSessionInReview) {
  // Set before the run, so the first push already meets the conflict. The code given here is
  // expected in the sale's error_code and as the session's review reason.
  account.sales.answer([](const json&) -> std::optional<testing::FakeReply> {
    return testing::FakeReply::json({{"status", "conflict"}, {"code", "stock_conflict"}});
  });
  // The order matters: sale 1 is recorded while the session is open, its push puts the session in
  // review, and only then is sale 2 tried.
  const auto replies = run({
      request("create_offline_sale", offline_sale(1)),
      request("sync_offline_sales",
              {{"store", driver_store}, {"secret", ""}, {"token", "token-da-ana"}, {"operations", {sale_id(1)}}}),
      request("create_offline_sale", offline_sale(2)),
  });
  const json list = json::parse(replies[2]).at("ok");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["status"], "conflict");
  EXPECT_EQ(list[0]["error_code"], "stock_conflict");
  EXPECT_EQ(text("SELECT status||':'||review_reason FROM cash_sessions"), "review:stock_conflict");
  EXPECT_EQ(replies[3],
            outcome(false, std::nullopt, "Caixa em revisão; consulte o histórico e a sincronização", false));
}

}  // namespace
}  // namespace vexul::local_sales_driver_test
