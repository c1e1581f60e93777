// The program against the shop's own cloud, no fake in between: vexul-cloud served over a private
// PostgreSQL cluster, a store and its administrator made by `create-store`, and vexul-driver (the
// real assembly, headless) over a fresh data folder. The administrator signs in as the interface
// does, binds the terminal, pulls the demonstration catalogue and syncs; what the program holds
// afterwards is read back from its file and what the server holds from its database.

#include "storage/establishment_storage.h"
#include "support/sqlite.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "printing/private_cups.h"
#include "program_road.h"
#include "served_cloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace vexul::server_e2e {
namespace {

using testing::request;

// Shared by connect() and by the sale request of the counter test, so both must go on using this
// one constant for the sale to be made with the value the terminal was bound with.
constexpr const char* secret = "codigo-do-caixa-1";

// GoogleTest builds a new fixture for each test, so each one starts with its own cloud, store and
// data folder. That is why the tests can expect exact counts such as one terminal or one sale, and
// can reuse fixed ids. A test hands a list of requests to the driver, then compares three things:
// the replies by position, the rows in the server's database, and the rows and log left in the
// data folder.
class ServerRoadDriver : public ::testing::Test {
 protected:
  ServedCloud cloud;
  testing::TempDir home;
  // Initialised from home, so home has to stay declared above it.
  fs::path data = home.path() / testing::identifier_folder;
  std::string token;

  void SetUp() override {
    fs::create_directories(data);
    // Seeded before any driver run, so that the first sync cycle has a catalogue to pull.
    cloud.exec("select vexul_private.seed_demo_catalog($1::uuid)", {cloud.store});
    token = cloud.sign_in(cloud.admin_email, cloud.admin_password);
  }

  // The checks here are EXPECT because GoogleTest's ASSERT macros need a function returning void.
  // A failed run therefore still returns its result, and callers assert the number of replies
  // themselves before indexing them.
  testing::DriverRun run(const std::vector<json>& requests) {
    auto result = testing::run_driver(home.path(), requests, cloud.program_environment());
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    EXPECT_EQ(result.replies().size(), requests.size()) << result.process.out;
    return result;
  }
  // Reads the token that SetUp fills in, as sync_cycle() and open_cash() do.
  json connect() const {
    return request("connect", {{"store", cloud.store}, {"name", "Caixa 1"}, {"token", token}, {"secret", secret}});
  }
  json sync_cycle() const { return request("sync_cycle", {{"store", cloud.store}, {"token", token}}); }
  // The shared cash opened through the central service with R$ 100,00.
  json open_cash() const {
    return request(
        "cash_closing",
        {{"store", cloud.store},
         {"token", token},
         {"command",
          {{"action", "open"}, {"session_id", "5e550000-0000-4000-8000-0000000000a1"}, {"opening_cents", 10'000}}}});
  }

  // Meant for after a driver run, since it opens the program's own file anew at each call. The
  // result is dereferenced directly, so the query has to yield a row; a plain count(*) does so
  // even over an empty table.
  std::int64_t local_count(const std::string& sql) {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", cloud.store);
    return *sqlite::query_int64(db, sql);
  }
};

// The reply is compared as a whole object, so summary(0) demands zero in all six counters and also
// fails if a counter is added or goes missing.
json summary(std::int64_t delivered) {
  return {{"ok",
           {{"blocked_operational", 0},
            {"conflicts", 0},
            {"delivered", delivered},
            {"note_reviews", 0},
            {"pending", 0},
            {"pending_sales", 0}}}};
}

TEST_F(ServerRoadDriver, ANewAdministratorBindsTheTerminalAndPullsTheCatalogueInAWholeSyncRun) {
  // Connecting comes first so that both cycles run from a bound terminal. The replies are read in
  // request order: 0 is the binding, 1 and 2 are the cycles.
  const auto result = run({connect(), sync_cycle(), sync_cycle()});
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 3u);
  ASSERT_EQ(replies[0], testing::ok(true)) << replies[0];
  // Delivered counts what the terminal sends, not what it receives: it is 0 here although this run
  // pulls the catalogue.
  EXPECT_EQ(replies[1], summary(0)) << result.process.out;
  EXPECT_EQ(replies[2], summary(0));

  // The terminal is bound on the server, and the demonstration catalogue is in the program's file.
  EXPECT_EQ(cloud.count("select count(*) from public.terminals where establishment_id = $1::uuid", {cloud.store}), 1);
  const auto served =
      cloud.count("select count(*) from public.products where establishment_id = $1::uuid", {cloud.store});
  // The floor keeps the comparison below from passing on two empty tables.
  EXPECT_GE(served, 20);
  EXPECT_EQ(local_count("SELECT count(*) FROM products"), served);
  EXPECT_EQ(local_count("SELECT count(*) FROM products WHERE name='ARROZ BRANCO TIPO 1 5KG'"), 1);

  // Every remote call of both runs answered and read, the central service's support step
  // included, and nothing given up.
  const std::string log = testing::read_text_file((data / "logs" / "startup.log").string());
  // Compared with an empty list rather than by size, so that a failure prints the steps concerned.
  EXPECT_EQ(failed_steps(log), std::vector<std::string>{}) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << "the token never reaches the log";
}

// The back office, each record saved on the terminal, sent by one sync run and found on the
// server; a second run sends nothing again. The down payment on an order needs the cash open.
TEST_F(ServerRoadDriver, TheBackOfficeSavesReachTheServerOnce) {
  // Id and price travel in one text column. A uuid's text takes 36 characters, so the space is at
  // index 36 and the price starts at 37: a price of 2899 is read back by substr(37) as "2899".
  // Ordering by internal_code makes the choice of product repeatable.
  const auto first = cloud.column(
      "select id::text || ' ' || price_cents from public.products where establishment_id = $1::uuid "
      "order by internal_code limit 1",
      {cloud.store});
  // at(0) throws when the query gave no row, which fails the test here instead of reading past the
  // end.
  const std::string sold = first.at(0).substr(0, 36);
  const std::int64_t price = std::stoll(first.at(0).substr(37));
  const std::string product = "9d000000-0000-4000-8000-000000000001";
  const std::string customer = "c0000000-0000-4000-8000-000000000001";
  const std::string order = "0d000000-0000-4000-8000-000000000001";
  const std::string payable = "f1000000-0000-4000-8000-000000000001";
  // The prefix leaves room for a single digit, so n must stay between 0 and 9; op(3) is the uuid
  // ending in 0003.
  const auto op = [](int n) { return "0e000000-0000-4000-8000-00000000000" + std::to_string(n); };
  const json product_document = {{"name", "Caneta azul"}, {"barcode", "7891000000017"}, {"storage_location", ""},
                                 {"notes", ""},           {"price_cents", 1250},        {"cost_cents", 900},
                                 {"unit", "un"},          {"status", "active"},         {"minimum_quantity", 0},
                                 {"_creating", true}};
  // 2000 milliunits are two units, at the price the server holds for this product.
  const json order_document = {{"items", json::array({{{"id", "1e000000-0000-4000-8000-000000000002"},
                                                       {"product_id", sold},
                                                       {"quantity_milliunits", 2000},
                                                       {"unit_price_cents", price},
                                                       {"discount_cents", 0}}})},
                               {"payments", json::array()}};
  const json payable_document = {{"name", "Aluguel"},
                                 {"party", "Imobiliária"},
                                 {"amount_cents", 150000},
                                 {"due_on", "2027-01-10"},
                                 {"status", "open"}};
  // The order of requests matters. The first sync brings in the product that the order sells, the
  // cash is open before the down payment, and the order is saved before the advance that names it.
  // Each save expects revision 0 because its record is new. The last two cycles are replies 9 and
  // 10, so adding a request shifts the indexes checked below.
  const auto result = run({
      connect(),
      sync_cycle(),
      request("product_admin_save", {{"store", cloud.store},
                                     {"product", product},
                                     {"operation", op(1)},
                                     {"expected", 0},
                                     {"available", 0},
                                     {"target", 2500},
                                     {"document", product_document}}),
      request(
          "ux_save",
          {{"store", cloud.store},
           {"key", "customer:" + customer},
           {"operation", op(2)},
           {"expected", 0},
           {"document", {{"name", "Maria"}, {"phone", "(11) 98765-4321"}, {"active", true}, {"person_type", "PF"}}}}),
      open_cash(),
      request("pdv_commit", {{"store", cloud.store},
                             {"command",
                              {{"operation", op(3)},
                               {"action", "order"},
                               {"entity", order},
                               {"expected_revision", 0},
                               {"operator", cloud.admin_id},
                               {"document", order_document}}}}),
      request("order_advances_commit", {{"store", cloud.store},
                                        {"command",
                                         {{"operation", op(4)},
                                          {"order", order},
                                          {"action", "receive"},
                                          {"expected_revision", 0},
                                          {"document", {{"amount_cents", 500}, {"method", "pix"}, {"note", ""}}}}}}),
      request("finance_commit", {{"store", cloud.store},
                                 {"command",
                                  {{"operation", op(5)},
                                   {"action", "save"},
                                   {"kind", "payable"},
                                   {"id", payable},
                                   {"expected", 0},
                                   {"document", payable_document}}}}),
      request("ux_save", {{"store", cloud.store},
                          {"key", "store_profile"},
                          {"operation", op(6)},
                          {"expected", 0},
                          {"document", {{"name", "Mercadinho da Dona"}}}}),
      sync_cycle(),
      sync_cycle(),
  });
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 11u);
  // EXPECT instead of ASSERT, so one run reports every refused request among the first nine.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(replies[i].contains("ok")) << i << " " << replies[i];
  // This cycle does the sending, so its delivered count is not zero and summary(0) cannot be used;
  // only the absence of leftovers is checked.
  EXPECT_EQ(replies[9]["ok"]["pending"], 0) << replies[9];
  EXPECT_EQ(replies[9]["ok"]["conflicts"], 0) << replies[9];
  EXPECT_EQ(replies[10], summary(0)) << "the second run sends nothing again";

  const std::vector<cloud_server::Param> store{cloud.store};
  // The name was typed as "Caneta azul" and is expected in capitals, so this also checks the
  // conversion made on the way. The customer's name below changes likewise, while the store
  // profile's keeps its case.
  EXPECT_EQ(cloud.column("select name || ' ' || price_cents from public.products where establishment_id = $1::uuid "
                         "and id = '" +
                             product + "'",
                         store),
            std::vector<std::string>{"CANETA AZUL 1250"});
  EXPECT_EQ(cloud.column("select document->>'name' from public.ux_preferences where establishment_id = $1::uuid "
                         "and pref_key = 'customer:" +
                             customer + "'",
                         store),
            std::vector<std::string>{"MARIA"});
  EXPECT_EQ(cloud.column("select document->>'name' from public.ux_preferences where establishment_id = $1::uuid "
                         "and pref_key = 'store_profile'",
                         store),
            std::vector<std::string>{"Mercadinho da Dona"});
  EXPECT_EQ(cloud.count("select count(*) from public.finance_records where establishment_id = $1::uuid and id = '" +
                            payable + "'",
                        store),
            1);
  // Each operation applied once, however many runs.
  EXPECT_EQ(cloud.column("select kind || ' ' || (event->'document'->>'amount_cents') from "
                         "public.order_advance_journal where establishment_id = $1::uuid and order_id = '" +
                             order + "'",
                         store),
            std::vector<std::string>{"receive 500"});
  // These are the six saves that carried an operation id; opening the cash is identified by its
  // session instead. A count of 0 would mean a lost operation, 2 a repeated one.
  for (int n : {1, 2, 3, 4, 5, 6}) {
    EXPECT_EQ(cloud.count("select count(*) from vexul_private.applied_operations where establishment_id = $1::uuid "
                          "and operation_id = '" +
                              op(n) + "'",
                          store),
              1)
        << op(n);
  }
  // An empty outbox would also give 0, so this only shows that nothing is left waiting; the server
  // rows above are the proof of arrival.
  EXPECT_EQ(local_count("SELECT count(*) FROM product_admin_outbox WHERE state<>'synced'"), 0);
  EXPECT_EQ(local_count("SELECT count(*) FROM pdv_operations WHERE state<>'synced'"), 0);
  EXPECT_EQ(failed_steps(testing::read_text_file((data / "logs" / "startup.log").string())),
            std::vector<std::string>{});
}

// The counter: the cash opened through the central service, one sale paid part by PIX and part in
// cash, its receipt printed on a private CUPS queue, one sync run sending it and a second sending
// nothing; the sale is on the server once.
TEST_F(ServerRoadDriver, TheCounterOpensTheCashSellsPrintsAndSyncsTheSaleOnce) {
  // Has to live until the driver run is over, since the program prints to this queue through the
  // environment merged below.
  testing::PrivateCups cups;
  cups.add_queue("Termica80");
  // The print request names no printer, so the receipt relies on the default queue.
  cups.set_default("Termica80");
  const auto products = cloud.column(
      "select id::text || ' ' || price_cents from public.products where establishment_id = $1::uuid "
      "order by internal_code limit 2",
      {cloud.store});
  // Stops here if a row is missing, because both are indexed without a check from now on.
  ASSERT_EQ(products.size(), 2u);
  // Takes a row in the "id price" form of the query above and whole units: line(products[1], 2)
  // asks for 2000 milliunits.
  const auto line = [](const std::string& row, std::int64_t units) {
    return json{{"product_id", row.substr(0, 36)},
                {"quantity_milliunits", units * 1000},
                {"unit_price_cents", std::stoll(row.substr(37))},
                {"discount_cents", 0},
                {"notes", ""}};
  };
  // Must match the lines sent below, one unit of the first product and two of the second. With
  // prices of 1000 and 300 the total is 1600: 500 by PIX and 1100 in cash, for which 1600 is
  // tendered, leaving 500 of change. The total has to exceed 500 for the cash part to be positive.
  const std::int64_t total = std::stoll(products[0].substr(37)) + 2 * std::stoll(products[1].substr(37));
  const json payments = json::array({{{"method", "pix"}, {"amount_cents", 500}, {"tendered_cents", 500}},
                                     {{"method", "cash"}, {"amount_cents", total - 500}, {"tendered_cents", total}}});
  // One id followed all the way: the operation of the sale, the entity printed, and the row's id
  // on the server.
  const std::string sale = "5a1e0000-0000-4000-8000-000000000001";
  auto env = cloud.program_environment();
  // merge keeps the value already in env when both maps hold the same key.
  env.merge(cups.env());
  // Calls the driver directly because run() passes only the cloud's environment. Its checks on
  // exit code and reply count do not apply here, so the replies are asserted below.
  const auto result = testing::run_driver(
      home.path(),
      {connect(), sync_cycle(), open_cash(),
       request("create_offline_sale", {{"store", cloud.store},
                                       {"secret", secret},
                                       {"operation", sale},
                                       {"lines", json::array({line(products[0], 1), line(products[1], 2)})},
                                       {"method", "misto"},
                                       {"payments", payments}}),
       request("document_print", {{"store", cloud.store},
                                  {"kind", "sale"},
                                  {"entity", sale},
                                  {"job", "0b000000-0000-4000-8000-000000000001"}}),
       sync_cycle(), sync_cycle()},
      env);
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 7u) << result.process.out;
  for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(replies[i].contains("ok")) << i << " " << replies[i];
  // An ok reply alone is not taken as proof that the sale was saved; the committed flag is checked
  // too.
  EXPECT_EQ(replies[3]["ok"]["committed"], true) << replies[3];
  EXPECT_EQ(cups.captured(1).size(), 1u) << "the receipt reached the queue";
  EXPECT_EQ(replies[5]["ok"]["pending_sales"], 0) << replies[5];
  EXPECT_EQ(replies[6], summary(0)) << "the second run sends nothing again";
  EXPECT_EQ(cloud.count("select count(*) from public.pdv_sales where establishment_id = $1::uuid and id = $2::uuid",
                        {cloud.store, sale}),
            1);
  // Counting without the id also catches a copy of the sale stored under another one.
  EXPECT_EQ(cloud.count("select count(*) from public.pdv_sales where establishment_id = $1::uuid", {cloud.store}), 1);
  // With both its payments.
  EXPECT_EQ(
      cloud.count("select count(*) from public.pdv_sales where establishment_id = $1::uuid and payload::text like "
                  "'%\"pix\"%' and payload::text like '%\"cash\"%'",
                  {cloud.store}),
      1);
  // The terminal's own view has to agree with the server: its one sale is shown as synced.
  EXPECT_EQ(local_count("SELECT count(*) FROM local_sale_sync_control WHERE display_state='synced'"), 1);
  EXPECT_EQ(failed_steps(testing::read_text_file((data / "logs" / "startup.log").string())),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace vexul::server_e2e
