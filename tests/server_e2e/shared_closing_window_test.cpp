// One shop's shared cash across three computers against one vexul-cloud, no fake: the real window
// of a test build (driven through WebKit's own WebDriver by ui/e2e/shared_closing_window.mjs) and
// two more computers, each vexul-driver over a data folder of its own, as a second and a third
// instance of the program are. The administrator signs in online in the window, which binds it,
// and opens the cash there; the other two bind and join the session, and one of them sells in
// cash. In the window the cashier counts the cash and starts a closing, whose panel waits for
// the other two, and cancels it, the cash kept open; then starts it again; the others' sync runs
// confirm their pause, and the window closes the whole cash; their next runs learn of it and
// reconcile. On the server the session is closed once, by the second closing request, all three
// taking part in it; each computer holds the session closed.

#include "access/terminal_queries.h"
#include "storage/establishment_storage.h"
#include "support/sqlite.h"

#include "app/webdriver_fixture.h"
#include "app/window_store.h"
#include "common/driver.h"
#include "common/temp_dir.h"
#include "program_road.h"
#include "served_cloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace vexul::server_e2e {
namespace {

using testing::request;

constexpr const char* code = "codigo-do-caixa-2";
constexpr std::int64_t price = 1250;  // the screw two of which the second computer sells

// One computer the driver plays: its home (LOCALAPPDATA) and the name it is bound with.
struct OtherComputer {
  explicit OtherComputer(std::string bound_as) : name(std::move(bound_as)) {}
  std::string name;
  testing::TempDir home;
  fs::path data() const { return home.path() / testing::identifier_folder; }
};

class SharedClosingWindow : public window_store::WebDriverWindow {
 protected:
  ServedCloud cloud;
  testing::TempDir home;
  fs::path data = home.path() / testing::identifier_folder;
  std::string token = cloud.sign_in(cloud.admin_email, cloud.admin_password);
  OtherComputer second{"Caixa 2"}, third{"Caixa 3"};
  std::string product;

  void SetUp() override {
    WebDriverWindow::SetUp();
    if (IsSkipped()) return;
    cloud.exec(
        "insert into public.products (establishment_id, id, internal_code, name, unit, price_cents, stock_milliunits)"
        " values ($1::uuid, gen_random_uuid(), 'P1', 'PARAFUSO SEXTAVADO', 'un', $2::bigint, 40000)",
        {cloud.store, std::to_string(price)});
    product =
        cloud.column("select id::text from public.products where establishment_id = $1::uuid", {cloud.store}).at(0);
  }

  json connect(const OtherComputer& computer) const {
    return request("connect", {{"store", cloud.store}, {"name", computer.name}, {"token", token}, {"secret", code}});
  }
  json unlock() const { return request("verify_offline_access", {{"store", cloud.store}, {"secret", code}}); }
  json sync_cycle() const { return request("sync_cycle", {{"store", cloud.store}, {"token", token}}); }
  // Two screws paid in cash.
  json cash_sale() const {
    return request("create_offline_sale", {{"store", cloud.store},
                                           {"secret", code},
                                           {"operation", "5a1e0000-0000-4000-8000-0000000000c2"},
                                           {"lines", json::array({{{"product_id", product},
                                                                   {"quantity_milliunits", 2000},
                                                                   {"unit_price_cents", price},
                                                                   {"discount_cents", 0},
                                                                   {"notes", ""}}})},
                                           {"method", "cash"}});
  }
  static json run_of(const OtherComputer& computer, std::vector<json> requests) {
    return {{"name", computer.name}, {"home", computer.home.path().string()}, {"requests", std::move(requests)}};
  }

  // What the window's client is told: the other computers' runs at each stage and the amounts.
  fs::path write_plan() const {
    const json plan = {
        {"driver", testing::driver_exe},
        {"opening", "150,00"},
        {"expected_cash", "R$ 175,00"},
        {"counted", "175,00"},
        {"notes", "Conferido com os tres caixas"},
        {"others", 2},
        {"stages",
         {{"opened",
           {run_of(second, {connect(second), sync_cycle(), cash_sale(), sync_cycle()}),
            run_of(third, {connect(third), sync_cycle()})}},
          {"cancelled", {run_of(second, {unlock(), sync_cycle()}), run_of(third, {unlock(), sync_cycle()})}},
          {"started", {run_of(second, {unlock(), sync_cycle()}), run_of(third, {unlock(), sync_cycle()})}},
          {"closed",
           {run_of(second, {unlock(), sync_cycle(), sync_cycle()}),
            run_of(third, {unlock(), sync_cycle(), sync_cycle()})}}}}};
    const fs::path file = home.path() / "computers.json";
    std::ofstream(file) << plan.dump();
    return file;
  }

  json run_the_window() {
    fs::create_directories(data);
    const fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots" / "server-e2e";
    fs::create_directories(shots);
    for (const char* name :
         {"shared-closing-open", "shared-closing-waiting", "shared-closing-ready", "shared-closing-closed"}) {
      fs::remove(shots / (std::string(name) + ".png"));
    }
    auto options = window_store::client_options(home.path(), shots, driver, std::chrono::seconds(300));
    for (const auto& [name, value] : cloud.program_environment()) options.env[name] = value;
    options.env["VEXUL_E2E_EMAIL"] = cloud.admin_email;
    options.env["VEXUL_E2E_PASSWORD"] = cloud.admin_password;
    options.env["VEXUL_E2E_TERMINALS"] = write_plan().string();
    return run_client("shared_closing_window.mjs", options, data);
  }

  static std::string terminal_of(const fs::path& data, const std::string& store) {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
    return terminal_queries::read_installation_id(db);
  }
  std::string local_text(const fs::path& data, const std::string& sql) const {
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", cloud.store);
    return sqlite::query_text(db, sql).value_or("<null>");
  }
};

TEST_F(SharedClosingWindow, ThreeComputersShareOneCashClosedInTheRealWindow) {
#ifdef VEXUL_TEST_BUILD
  const json report = run_the_window();
  const std::string log = report.value("log", "");
  ASSERT_EQ(report.value("ok", false), true) << report.value("error", "") << "\n"
                                             << report.value("stderr", "") << "\n"
                                             << log.substr(log.size() > 6000 ? log.size() - 6000 : 0) << "\n"
                                             << cloud.log();
  wait_for_the_program(data);

  const std::string window = terminal_of(data, cloud.store);
  const std::string second_id = terminal_of(second.data(), cloud.store);
  const std::string third_id = terminal_of(third.data(), cloud.store);
  const auto shown_name = [](const std::string& id) { return "Terminal " + id.substr(0, 8); };

  // Every run of the other two computers answered; the sale was made and sent.
  ASSERT_EQ(report["terminals"].size(), 8u) << report["terminals"];
  const json& joined = report["terminals"][0]["replies"];
  EXPECT_EQ(joined[2]["ok"]["committed"], true) << joined;
  EXPECT_EQ(joined[3]["ok"]["pending_sales"], 0) << joined;

  // In the window: the float and the other computer's sale counted before closing.
  EXPECT_EQ(report["open"]["message"], "Caixa aberto. Pronto para vender.");
  EXPECT_EQ(report["open"]["cards"][0], "Vendas R$ 25,00 1 vendas vinculadas") << report["open"];
  EXPECT_EQ(report["closing"]["total"][0], "TOTAL ESPERADO NO CAIXA R$ 175,00");
  EXPECT_EQ(report["cancelled"]["message"], "Conferência cancelada. O caixa permanece aberto.") << report["cancelled"];
  EXPECT_EQ(report["confirm"], "Confirmar fechamento do caixa? A sessão não aceitará novas vendas após o fechamento.");

  // Each closing's panel waits for the other two; the second then shows all three confirmed.
  for (const json* waiting : {&report["first"]["waiting"], &report["waiting"]}) {
    EXPECT_EQ((*waiting)["title"], "Conferência de todos os computadores");
    EXPECT_EQ((*waiting)["failure"], "") << *waiting;
    for (const auto& id : {second_id, third_id}) {
      const std::string text = shown_name(id) +
                               ": confirmação ainda não recebida. Conecte esse computador e mantenha o VEXUL aberto "
                               "para sincronizar.";
      const json& blockers = (*waiting)["blockers"];
      EXPECT_NE(std::find(blockers.begin(), blockers.end(), text), blockers.end()) << text << "\n" << *waiting;
    }
  }
  const json& ready = report["ready"];
  EXPECT_EQ(ready["figures"], json::array({"Vendas consolidadas: R$ 25,00 · Dinheiro esperado: R$ 175,00"})) << ready;
  std::set<std::string> named;
  for (const auto& line : ready["participants"]) named.insert(line.get<std::string>().substr(0, 17));
  EXPECT_EQ(named, (std::set<std::string>{shown_name(window), shown_name(second_id), shown_name(third_id)})) << ready;
  EXPECT_EQ(report["closed_after"]["message"], "Fechamento confirmado pela Central. Histórico preservado.");
  EXPECT_EQ(report["closed_after"]["heading"], "Caixa fechado");
  EXPECT_EQ(report["history"], json::array({json::array({"R$ 25,00", "R$ 175,00", "R$ 0,00", "Fechado"})}))
      << report["history"];
  for (const char* shot : {"open_shot", "waiting_shot", "ready_shot", "closed_shot"}) {
    window_store::expect_png(report[shot], 600);
  }

  // On the server: one session, closed by the window's finalize of the one request, counted
  // right, with all three computers as participants, the other two reconciled since.
  const std::vector<cloud_server::Param> store{cloud.store};
  EXPECT_EQ(cloud.column("select status || ' ' || (document->>'counted_cents') || ' ' || "
                         "(document->>'difference_cents') || ' ' || (document->>'closing_request_id' = r.request_id) "
                         "from public.cash_sessions s join public.cash_closing_requests r "
                         "on r.establishment_id = s.establishment_id and r.session_id = s.id "
                         "where s.establishment_id = $1::uuid",
                         store),
            std::vector<std::string>{"closed 17500 0 true"});
  EXPECT_EQ(cloud.column("select state || ' ' || requester_terminal from public.cash_closing_requests "
                         "where establishment_id = $1::uuid",
                         store),
            std::vector<std::string>{"closed " + window});
  // The first request frozen and aborted, the second frozen and closed: four epochs.
  EXPECT_EQ(cloud.column("select f.epoch || ' ' || f.state || ' ' || (f.request_id = r.request_id) "
                         "from public.cash_closing_fences f join public.cash_closing_requests r "
                         "on r.establishment_id = f.establishment_id and r.session_id = f.session_id "
                         "where f.establishment_id = $1::uuid order by f.epoch",
                         store),
            (std::vector<std::string>{"1 frozen false", "2 aborted false", "3 frozen true", "4 closed true"}));
  // Each participant: its pause confirmed for the frozen request, and whether it was due to
  // reconcile (the two that did not finalize) and did.
  std::map<std::string, std::string> participants = {
      {window, "true false false"}, {second_id, "true true true"}, {third_id, "true true true"}};
  std::vector<std::string> expected_participants;
  for (const auto& [id, row] : participants) expected_participants.push_back(id + " " + row);
  EXPECT_EQ(cloud.column("select p.terminal_id || ' ' || (p.acknowledged_epoch = f.epoch) || ' ' || p.reconcile_due "
                         "|| ' ' || (p.reconciled_at is not null) "
                         "from public.cash_closing_participants p join public.cash_closing_fences f "
                         "on f.establishment_id = p.establishment_id and f.session_id = p.session_id "
                         "and f.request_id = p.request_id and f.state = 'frozen' "
                         "join public.cash_closing_requests r on r.establishment_id = p.establishment_id "
                         "and r.session_id = p.session_id and r.request_id = p.request_id "
                         "where p.establishment_id = $1::uuid order by p.terminal_id::text",
                         store),
            expected_participants);
  EXPECT_EQ(cloud.count("select count(*) from public.cash_movements where establishment_id = $1::uuid and "
                        "kind = 'sale' and terminal_id = $2::uuid",
                        {cloud.store, second_id}),
            1);

  // Each computer holds the session closed and ran without a remote call or step given up.
  for (const fs::path& folder : {data, second.data(), third.data()}) {
    EXPECT_EQ(local_text(folder, "SELECT group_concat(status) FROM cash_sessions"), "closed") << folder;
    EXPECT_EQ(local_text(folder, "SELECT state FROM cash_closing_fences ORDER BY epoch DESC LIMIT 1"), "closed")
        << folder;
    EXPECT_EQ(failed_steps(testing::read_text_file((folder / "logs" / "startup.log").string())),
              std::vector<std::string>{})
        << folder;
  }
  EXPECT_EQ(log.find(cloud.admin_password), std::string::npos) << "the password never reaches the log";
#endif
}

}  // namespace
}  // namespace vexul::server_e2e
