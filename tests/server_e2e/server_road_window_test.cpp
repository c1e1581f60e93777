// The real window against the shop's own cloud, no fake: vexul-cloud served over a private
// PostgreSQL cluster, a store and its administrator made by `create-store`, and the program driven
// through WebKit's own WebDriver by the interface's client (ui/e2e/sign_in_window.mjs). The new
// administrator signs in with the e-mail and password `create-store` was given, binds the terminal
// with "Acessar minha loja", reaches the ready screen with the store's name, and the terminal is on
// the server and the demonstration catalogue in the program's file; signed out, the same account
// signs in offline. Then the counter: the cash opened through the central service, and in the sale
// window (ui/e2e/pdv_window.mjs, reached by its own window handle) one product by name and one by
// code, paid part by PIX and part in cash with change; the receipt printed on a private CUPS queue
// and the sale synced: on the server once, and a second run sends nothing again.

#include "storage/establishment_storage.h"
#include "support/sqlite.h"

#include "app/webdriver_fixture.h"
#include "app/window_store.h"
#include "common/driver.h"
#include "common/temp_dir.h"
#include "printing/private_cups.h"
#include "program_road.h"
#include "served_cloud.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <map>

namespace vexul::server_e2e {
namespace {

using testing::request;

class ServerRoadWindow : public window_store::WebDriverWindow {
 protected:
  ServedCloud cloud;
  testing::TempDir home;
  fs::path data = home.path() / testing::identifier_folder;
  testing::ProcessOptions options;
  std::string token = cloud.sign_in(cloud.admin_email, cloud.admin_password);

  // The new administrator signs in with the password `create-store` was given and binds the
  // terminal with "Acessar minha loja" (then signs in offline); answers the client's report.
  json bind_in_the_window(std::initializer_list<const char*> shot_names) {
    fs::create_directories(data);
    // A folder of its own: the window tests of tests/app write shots of the same names.
    const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots" / "server-e2e";
    fs::create_directories(shots);
    for (const char* name : shot_names) fs::remove(shots / (std::string(name) + ".png"));
    options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(420));
    for (const auto& [name, value] : cloud.program_environment()) options.env[name] = value;
    options.env["VEXUL_E2E_EMAIL"] = cloud.admin_email;
    options.env["VEXUL_E2E_PASSWORD"] = cloud.admin_password;
    options.env["VEXUL_E2E_STORE"] = cloud.store;
    options.env["VEXUL_TEST_STAY_OPEN"] = std::nullopt;
    return run_client("sign_in_window.mjs", options, data);
  }

  // The driver over the same folder, signed in offline as the window is; every reply a success.
  std::vector<json> drive(std::vector<json> requests) {
    return drive(std::move(requests), cloud.program_environment());
  }
  std::vector<json> drive(std::vector<json> requests, const std::map<std::string, std::optional<std::string>>& env) {
    requests.insert(requests.begin(),
                    request("open_operator_offline",
                            {{"store", cloud.store}, {"login", cloud.admin_email}, {"secret", cloud.admin_password}}));
    const auto result = run_driver_after_the_window(home.path(), requests, env);
    const auto replies = result.replies();
    EXPECT_EQ(replies.size(), requests.size()) << result.process.out << result.process.err;
    for (const auto& reply : replies) EXPECT_TRUE(reply.contains("ok")) << reply;
    return replies;
  }
  // The shared cash opened through the central service with R$ 100,00.
  json open_cash() const {
    return request(
        "cash_closing",
        {{"store", cloud.store},
         {"token", token},
         {"command",
          {{"action", "open"}, {"session_id", "5e550000-0000-4000-8000-0000000000a1"}, {"opening_cents", 10'000}}}});
  }
  json sync_cycle() const { return request("sync_cycle", {{"store", cloud.store}, {"token", token}}); }
};

// Two products the sale window finds, one by name and one by code, besides the demonstration's.
void add_counter_products(const ServedCloud& cloud) {
  cloud.exec("select vexul_private.seed_demo_catalog($1::uuid)", {cloud.store});
  cloud.exec(
      "insert into public.products (establishment_id, id, internal_code, name, unit, price_cents, stock_milliunits)"
      " values ($1::uuid, gen_random_uuid(), 'P1', 'PARAFUSO SEXTAVADO', 'un', 1250, 40000),"
      " ($1::uuid, gen_random_uuid(), 'P2', 'PORCA ZINCADA', 'un', 320, 90000)",
      {cloud.store});
}

TEST_F(ServerRoadWindow, TheNewAdministratorBindsTheTerminalAndSellsInTheRealWindow) {
#ifdef VEXUL_TEST_BUILD
  add_counter_products(cloud);
  const json report = bind_in_the_window(
      {"sign-in-form", "sign-in-ready", "sign-in-offline-refused", "pdv-webdriver-dimmed", "pdv-webdriver-lines",
       "pdv-webdriver-payment", "pdv-webdriver-concluidas", "pdv-webdriver-edited", "pdv-webdriver-restored"});
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2) << "\n" << cloud.log();

  EXPECT_EQ(report["form"], "Acesso à loja");
  EXPECT_EQ(report["ready"], json({{"role", "Administrador"}, {"store", "Loja E2E"}, {"button", "Sair da conta"}}));
  EXPECT_EQ(report["offline"], false);
  EXPECT_EQ(report["refusal"],
            "Não foi possível confirmar o acesso sem internet com esta conta. Entre online para atualizar a "
            "autorização.");

  EXPECT_EQ(
      cloud.count("select count(*) from public.terminals where establishment_id = $1::uuid and revoked_at is null",
                  {cloud.store}),
      1);
  auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", cloud.store);
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM products"),
            cloud.count("select count(*) from public.products where establishment_id = $1::uuid", {cloud.store}));
  EXPECT_EQ(sqlite::query_int64(db, "SELECT count(*) FROM offline_access WHERE role='admin'"), 1);
  for (const auto& key : {"form_shot", "ready_shot", "refusal_shot"}) window_store::expect_png(report[key], 600);
  const std::string log = report.value("log", "");
  EXPECT_EQ(log.find(cloud.admin_password), std::string::npos) << "the password never reaches the log";

  // The administrator opens the cash, through the driver.
  drive({open_cash()});

  // The cashier sells in the sale window: R$ 28,20, R$ 10,00 by PIX and the rest in cash from
  // R$ 20,00. This run has no printer: the window says so and the receipt is printed after.
  options.env["VEXUL_E2E_OPERATOR"] = cloud.admin_id;
  // The sale alone: the edit and the killed program's restore are the window tests' own.
  options.env["VEXUL_E2E_SALE_ONLY"] = "1";
  const json sold = run_client("pdv_window.mjs", options, data);
  ASSERT_EQ(sold.value("ok", false), true) << sold.dump(2) << "\n" << cloud.log();
  const json& sale = sold["sale"];
  EXPECT_EQ(sale["listed"], json::array({"PARAFUSO SEXTAVADO"}));
  EXPECT_EQ(sale["lines"]["total"], "R$\u00a028,20");
  EXPECT_EQ(sale["figures"],
            json::array({"Total: R$ 28,20", "Pago: R$ 28,20", "Falta pagar: R$ 0,00", "Troco: R$ 1,80"}));
  ASSERT_TRUE(sale["history"].is_array() && sale["history"].size() == 1u) << sale["history"];
  const std::string sale_id = sale["history"][0].value("id", "");
  ASSERT_FALSE(sale_id.empty());
  EXPECT_EQ(sale["history"][0]["total_cents"], 2820);

  // The window's own try of the receipt, without a printer, is made a minute old, as a reprint from
  // the history would find it: another copy of a document is refused for two seconds after a try
  // (and for a minute while a try is unfinished), and a busy machine may close the window and ask
  // again within those.
  std::string window_tries = "none";
  if (sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master WHERE name='local_document_print_jobs'") == 1) {
    window_tries = sqlite::query_text(db,
                                      "SELECT group_concat(state || ' ' || (strftime('%s','now') - created_at) || "
                                      "' s ago', ', ') FROM local_document_print_jobs")
                       .value_or("none");
    db.exec("UPDATE local_document_print_jobs SET created_at = created_at - 60");
  }

  // Printed on the private queue, then two sync runs: the sale lands once, the second sends nothing.
  testing::PrivateCups cups;
  cups.add_queue("Termica80");
  cups.set_default("Termica80");
  auto env = cloud.program_environment();
  env.merge(cups.env());
  const auto replies = drive({request("document_print", {{"store", cloud.store},
                                                         {"kind", "sale"},
                                                         {"entity", sale_id},
                                                         {"job", "0b000000-0000-4000-8000-000000000001"}}),
                              sync_cycle(), sync_cycle()},
                             env);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(cups.captured(1).size(), 1u) << "the receipt reached the queue; the window's tries: " << window_tries;
  EXPECT_EQ(replies[2]["ok"]["pending_sales"], 0) << replies[2];
  EXPECT_EQ(replies[3]["ok"]["delivered"], 0) << replies[3];
  EXPECT_EQ(cloud.count("select count(*) from public.pdv_sales where establishment_id = $1::uuid and id = $2::uuid",
                        {cloud.store, sale_id}),
            1);
  EXPECT_EQ(cloud.count("select count(*) from public.pdv_sales where establishment_id = $1::uuid", {cloud.store}), 1);
#endif
}

// A 640 x 400 JPEG for the product's picture.
void write_jpeg(const fs::path& file) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 400);
  gdk_pixbuf_fill(pixbuf, 0x2050c0ffu);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "jpeg", &error, "quality", "90", nullptr);
  g_object_unref(pixbuf);
  ASSERT_TRUE(saved) << (error ? error->message : "");
}

// The back office in the real window, each screen's client as the window tests drive it: a product
// created with its picture and renamed, a customer taken, excluded and reactivated, a down payment
// on a saved order, a payable read from a bank slip; the store profile saved; one sync run sends
// them all and each is read back from the server's database.
TEST_F(ServerRoadWindow, TheBackOfficeSavesInTheRealWindowReachTheServer) {
#ifdef VEXUL_TEST_BUILD
  cloud.exec("select vexul_private.seed_demo_catalog($1::uuid)", {cloud.store});
  const json bound = bind_in_the_window({});
  ASSERT_EQ(bound.value("ok", false), true) << bound.dump(2);

  // The cash open, an order saved and a supplier on file, all sent, through the driver.
  const std::string order = "0d000000-0000-4000-8000-000000000001";
  const std::string supplier = "5b000000-0000-4000-8000-000000000001";
  const auto first = cloud.column(
      "select id::text from public.products where establishment_id = $1::uuid order by internal_code limit 1",
      {cloud.store});
  const json order_document = {{"customer", "Ana"},
                               {"items", json::array({{{"id", "1e000000-0000-4000-8000-000000000002"},
                                                       {"product_id", first.at(0)},
                                                       {"quantity_milliunits", 2000},
                                                       {"unit_price_cents", 2899},
                                                       {"discount_cents", 0}}})},
                               {"payments", json::array()}};
  drive({open_cash(),
         request("pdv_commit", {{"store", cloud.store},
                                {"command",
                                 {{"operation", "0e000000-0000-4000-8000-000000000001"},
                                  {"action", "order"},
                                  {"entity", order},
                                  {"expected_revision", 0},
                                  {"operator", cloud.admin_id},
                                  {"document", order_document}}}}),
         request("ux_save",
                 {{"store", cloud.store},
                  {"key", "supplier:" + supplier},
                  {"operation", "0e000000-0000-4000-8000-000000000002"},
                  {"expected", 0},
                  {"document", {{"name", "Distribuidora Sul"}, {"tax_id", "12345678000190"}, {"deleted", false}}}}),
         sync_cycle()});

  // Each screen as its window test drives it.
  const fs::path picture = home.path() / "caneta.jpg";
  write_jpeg(picture);
  options.env["VEXUL_E2E_PICTURE"] = picture.string();
  options.env["VEXUL_E2E_ORDER"] = order;
  options.env["VEXUL_E2E_SUPPLIER"] = supplier;
  options.env["VEXUL_E2E_LINE"] = "12390.00001 00000.000000 00000.000000 6 10000000012345";
  std::map<std::string, json> reports;
  for (const char* screen : {"products", "customers", "advances", "finance"}) {
    reports[screen] = run_client(std::string(screen) + "_window.mjs", options, data);
    const std::string log = reports[screen].value("log", "");
    ASSERT_EQ(reports[screen].value("ok", false), true) << screen << " " << reports[screen].value("error", "") << "\n"
                                                        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }
  EXPECT_EQ(reports["advances"]["read"]["snapshot"]["available_cents"], 2500) << reports["advances"].dump(2);
  EXPECT_EQ(reports["finance"]["registered"], true);

  // The store profile, then two runs: the first sends everything, the second nothing.
  const auto replies = drive({request("ux_save", {{"store", cloud.store},
                                                  {"key", "store_profile"},
                                                  {"operation", "0e000000-0000-4000-8000-000000000003"},
                                                  {"expected", 0},
                                                  {"document", {{"name", "Mercadinho da Dona"}}}}),
                              sync_cycle(), sync_cycle()});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[2]["ok"]["pending"], 0) << replies[2];
  EXPECT_EQ(replies[3]["ok"]["delivered"], 0) << replies[3];

  const std::vector<cloud_server::Param> store{cloud.store};
  EXPECT_EQ(cloud.count("select count(*) from public.products where establishment_id = $1::uuid and "
                        "name = 'CANETA AZUL PONTA FINA' and price_cents = 1250",
                        store),
            1);
  EXPECT_EQ(cloud.count("select count(*) from public.ux_preferences where establishment_id = $1::uuid and "
                        "pref_key like 'customer:%' and document->>'phone' = '11987654321'",
                        store),
            1);
  EXPECT_EQ(cloud.column("select (event->'document'->>'amount_cents') || ' ' || (event->'document'->>'method') "
                         "from public.order_advance_journal where establishment_id = $1::uuid and order_id = '" +
                             order + "'",
                         store),
            std::vector<std::string>{"2500 pix"});
  EXPECT_EQ(cloud.count("select count(*) from public.finance_records where establishment_id = $1::uuid and "
                        "kind = 'payable' and document->>'supplier_id' = '" +
                            supplier + "'",
                        store),
            1);
  EXPECT_EQ(cloud.column("select document->>'name' from public.ux_preferences where establishment_id = $1::uuid "
                         "and pref_key = 'store_profile'",
                         store),
            std::vector<std::string>{"Mercadinho da Dona"});
#endif
}

}  // namespace
}  // namespace vexul::server_e2e
