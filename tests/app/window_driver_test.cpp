// The secondary windows end to end through vexul-driver: who may open a PDV window and in which
// order the refusals come, the labels, routes, titles and sizes of the new windows, the reuse of a
// document's window before the window limit, the overlay sent to the calling window only, and the
// print, product edit and purchase preview commands up to the bodies they call.

#include "pdv/driver_store.h"

#include "common/driver.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace vexul::window_driver_test {
namespace {

using nlohmann::json;
using testing::driver_store;
using testing::DriverStore;
using testing::err;
using testing::ok;
using testing::request;

// Besides naming documents, these ids serve as the tail of window labels such as `pdv-sale-` +
// `order`, where only their form matters.
const std::string sale = "5a1e0000-0000-4000-8000-000000000001";
const std::string order = "0d000000-0000-4000-8000-000000000001";
const std::string own_page = "app://localhost/desktop.html";
// A page the permission set counts as local, under an origin the PDV windows do not have.
const std::string catalog_page = "vexul-catalog://localhost/catalog.html";
// Accepts lower-case version 4 UUIDs alone: the third group starts with 4 and the fourth with 8,
// 9, a or b. An id in capitals does not match.
const std::regex lower_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

json pdv_open(const std::string& mode, json entity = nullptr, const std::string& window = "main") {
  json args{{"mode", mode}};
  // A null entity is left out of the arguments, while an empty string is sent. The difference
  // matters: `rapid` with "" is refused for carrying an identity, and `rapid` with null opens.
  if (!entity.is_null() || entity.is_string()) args["entity"] = entity;
  return request("pdv_open", args, window);
}
// Builds a line for the driver itself instead of an application command, acting on the named
// window. `windows` prints a snapshot of the window records, while `close` and `request_close`
// give an ordinary reply that counts among the answers.
json driver(const std::string& action, const std::string& window = "main", json extra = json::object()) {
  extra["driver"] = action;
  extra["window"] = window;
  return extra;
}

class WindowDriver : public ::testing::Test {
 protected:
  // Googletest builds a new fixture for each test, so no test sees another's documents. Several
  // runs within one test do share this store.
  DriverStore shop;

  // An open order as a sync run leaves its head.
  void put_order(const std::string& id) {
    // The order is written straight into the store, with no sync and no command. It must be there
    // before `run`, because opening an order by its id looks it up and refuses an unknown one.
    auto db = shop.open();
    const json document = {
        {"items", json::array()}, {"payments", json::array()}, {"status", "open"}, {"total_cents", 0}};
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'order',?2,1,?3)").bind_all(driver_store, id, document.dump()).run();
  }

  testing::DriverRun run(const std::vector<json>& lines, bool signed_in = true) {
    std::vector<json> all;
    // The sign-in goes first because each run is a new driver process. Its reply is removed again
    // by `replies`, so a test's indexes match the lines it passed, as long as both get the same
    // `signed_in`.
    if (signed_in) all.push_back(DriverStore::sign_in());
    all.insert(all.end(), lines.begin(), lines.end());
    auto result = testing::run_driver(shop.dir.path(), all);
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    return result;
  }
  // Every line but the sign-in's reply, in order.
  static std::vector<json> after_sign_in(const testing::DriverRun& result, bool signed_in = true) {
    std::vector<json> out;
    bool skipped = !signed_in;
    for (const auto& line : result.lines) {
      // The first line that is not an event is the sign-in's reply. Events printed before it are
      // dropped with it. Without a sign-in, nothing is skipped.
      if (!skipped) {
        if (!line.contains("event")) skipped = true;
        continue;
      }
      out.push_back(line);
    }
    return out;
  }
  static std::vector<json> replies(const testing::DriverRun& result, bool signed_in = true) {
    std::vector<json> out;
    for (const auto& line : after_sign_in(result, signed_in)) {
      // Event lines and window snapshots are not answers. A `driver("windows")` line therefore
      // takes no index in the returned list.
      if (!line.contains("event") && !line.contains("windows")) out.push_back(line);
    }
    return out;
  }
  // The records of the windows the run made (from the last "windows" line).
  static std::map<std::string, json> windows(const testing::DriverRun& result) {
    std::map<std::string, json> out;
    for (const auto& line : result.lines) {
      if (!line.contains("windows")) continue;
      // Clearing at each snapshot leaves the last one alone, so a test must ask for `windows`
      // after the steps it wants to see. A closed window keeps its record, with `open` false.
      out.clear();
      for (const auto& w : line["windows"]) out[w["label"].get<std::string>()] = w;
    }
    return out;
  }
  static std::vector<json> overlays(const testing::DriverRun& result) {
    std::vector<json> out;
    for (const auto& line : result.lines) {
      if (line.value("event", "") == "vexul-pdv-overlay") out.push_back(line);
    }
    return out;
  }
  std::string log() { return testing::read_text_file((shop.data / "logs" / "startup.log").string()); }
};

TEST_F(WindowDriver, WithoutASessionEveryModeIsRefusedForTheSessionFirst) {
  // Most of these would also fail for another reason, such as a misspelt mode, a missing entity or
  // a sale that does not exist. The session's message must win over all of them, so that an
  // unsigned caller learns nothing about documents.
  auto result = run({pdv_open("sale"), pdv_open("Sale"), pdv_open("edit"), pdv_open("edit", sale),
                     request("print_open", {{"sale", sale}}),
                     request("product_admin_open", {{"product", sale}}, "pdv-sale-" + order)},
                    /*signed_in=*/false);
  const std::string no_session = "Entre ou desbloqueie o terminal antes de abrir o PDV";
  EXPECT_EQ(replies(result, false),
            (std::vector<json>{err(no_session), err(no_session), err(no_session), err(no_session),
                               err("Entre no terminal"), err("Entre no terminal")}));
}

TEST_F(WindowDriver, PdvRefusalsInTheirOrder) {
  // The checks run from the mode, to whether an entity is expected, to its form, to the lookup.
  // The `order` call with "" fails on form, whereas `edit` with no entity is told to select a
  // sale. The id in capitals passes the form check and fails only because there is no such order.
  auto result =
      run({pdv_open("Sale"), pdv_open("rapid", ""), pdv_open("sale", sale), pdv_open("edit"), pdv_open("order", ""),
           pdv_open("edit", "not-a-uuid"), pdv_open("edit", sale), pdv_open("order", sale),
           pdv_open("order", "5A1E0000-0000-4000-8000-000000000001"), driver("windows")});
  EXPECT_EQ(
      replies(result),
      (std::vector<json>{err("Modo de PDV inválido"), err("Nova venda não recebe identidade externa"),
                         err("Nova venda não recebe identidade externa"), err("Selecione a venda para editar"),
                         err("Identidade de janela inválida"), err("Identidade de janela inválida"),
                         err("Venda não encontrada"), err("Pedido não encontrado"), err("Pedido não encontrado")}));
  // No window was touched: the main window alone.
  EXPECT_EQ(windows(result).size(), 1u);
  // A refusal must not tell the caller to show its overlay, since no window will ever close to
  // remove it.
  EXPECT_TRUE(overlays(result).empty());
}

TEST_F(WindowDriver, NewSaleWindowsTheirLabelsRoutesSizesAndTheOverlayToTheCallerOnly) {
  auto result =
      run({pdv_open("sale"), pdv_open("sale"), pdv_open("rapid"), pdv_open("order", nullptr), driver("windows")});
  ASSERT_EQ(replies(result), (std::vector<json>{ok(nullptr), ok(nullptr), ok(nullptr), ok(nullptr)}));
  const auto all = windows(result);
  // The main window and one for each of the four calls. The two `sale` calls carry no document, so
  // the second makes its own window and does not reuse the first.
  ASSERT_EQ(all.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& [label, w] : all) {
    if (label == "main") continue;
    std::smatch parts;
    // The label splits into its mode and its id, and the last group takes the dashes within the
    // id. The same two parts must then appear in the window's address.
    ASSERT_TRUE(std::regex_match(label, parts, std::regex("pdv-(sale|rapid|order)-(.*)"))) << label;
    const std::string mode = parts[1], id = parts[2];
    EXPECT_TRUE(std::regex_match(id, lower_v4)) << label;
    ids.push_back(id);
    // A new document's window carries `operation` with a generated id, while a window on an
    // existing document carries `entity` with that document's id.
    EXPECT_EQ(w["url"], "app://localhost/desktop.html?pdv=" + mode + "&operation=" + id);
    EXPECT_EQ(w["owner"], "main");
    EXPECT_EQ(w["centered"], true);
    EXPECT_EQ(w["title"], mode == "order" ? "VEXUL — Pedido em Aberto" : "VEXUL — Nova Venda");
    // The main window answers 1280 x 800 at scale 1.
    if (mode == "rapid") {
      EXPECT_EQ(w["maximized"], true);
      EXPECT_EQ(w["width"], 1180.0);
      EXPECT_EQ(w["height"], 800.0);
    } else {
      EXPECT_EQ(w["maximized"], false);
      // The size is a share of the caller's: 0.96 of 1280 is 1228.8 and 0.94 of 800 is 752. Both
      // stay below the caps of 1480 and 1000 tested further on.
      EXPECT_DOUBLE_EQ(w["width"].get<double>(), 0.96 * 1280);
      EXPECT_DOUBLE_EQ(w["height"].get<double>(), 0.94 * 800);
    }
    EXPECT_EQ(w["min_width"], 900.0);
    EXPECT_EQ(w["min_height"], 620.0);
    EXPECT_GE(w["focus_count"].get<int>(), 1);
  }
  // The map is sorted by label, so with `main` left out these two ids belong to the order and the
  // rapid window. The two sale windows are already known to differ, or the map would hold fewer
  // than five records.
  EXPECT_NE(ids[0], ids[1]);
  // Sale and order windows only, to the calling window alone.
  const auto sent = overlays(result);
  // Two sale windows and one order window announce themselves. The rapid one does not.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& line : sent) {
    EXPECT_EQ(line["to"], "main");
    EXPECT_EQ(line["payload"]["open"], true);
    EXPECT_EQ(all.count(line["payload"]["label"].get<std::string>()), 1u);
    EXPECT_NE(line["payload"]["label"].get<std::string>().rfind("pdv-rapid-", 0), 0u);
  }
  const std::string text = log();
  for (const auto& [label, w] : all) {
    if (label == "main") continue;
    // The log holds the route without its origin, so the part up to `desktop.html` is cut from the
    // address before the search.
    const std::string route = w["url"].get<std::string>().substr(std::string("app://localhost/").size());
    EXPECT_NE(text.find("pdv: creating label=" + label + " route=" + route + " shared-state=true"), std::string::npos);
    EXPECT_NE(text.find("pdv: created label=" + label), std::string::npos);
    EXPECT_NE(text.find("pdv: page Finished label=" + label + " path=/desktop.html"), std::string::npos);
  }
}

TEST_F(WindowDriver, TheSizeFollowsTheCallersLogicalSize) {
  struct Case {
    // The first three are the caller's size in physical pixels and its scale. The other four are
    // the size and minimum expected of the sale window.
    double width, height, scale;
    double w, h, min_w, min_h;
  };
  // The 3840 x 2160 window at scale 2 counts as 1920 x 1080. Its shares, 1843.2 and 1015.2, are
  // cut to 1480 and 1000. The 1000 x 700 one gives 960 x 658 with no cap. The 300 x 300 one would
  // give 288 x 282, so both sides are raised to 320 and the minimum falls to 320 with them.
  const std::vector<Case> cases = {
      {1920, 1080, 1, 1480, 1000, 900, 620},
      {3840, 2160, 2, 1480, 1000, 900, 620},
      {1000, 700, 1, 0.96 * 1000, 0.94 * 700, 900, 620},
      {300, 300, 1, 320, 320, 320, 320},
  };
  for (const auto& c : cases) {
    // The size must be set before the windows open, in the same run, because a new driver process
    // starts again from its default size.
    auto result = run({driver("size", "main", {{"width", c.width}, {"height", c.height}, {"scale", c.scale}}),
                       pdv_open("sale"), pdv_open("rapid"), driver("windows")});
    for (const auto& [label, w] : windows(result)) {
      if (label == "main") continue;
      const bool rapid = label.rfind("pdv-rapid-", 0) == 0;
      // A rapid window keeps its fixed 1180 x 800 whatever the caller's size, but its minimum
      // follows the caller like that of the sale window.
      EXPECT_DOUBLE_EQ(w["width"].get<double>(), rapid ? 1180.0 : c.w) << c.width << " " << label;
      EXPECT_DOUBLE_EQ(w["height"].get<double>(), rapid ? 800.0 : c.h) << c.height << " " << label;
      EXPECT_DOUBLE_EQ(w["min_width"].get<double>(), c.min_w) << c.width;
      EXPECT_DOUBLE_EQ(w["min_height"].get<double>(), c.min_h) << c.height;
    }
  }
}

TEST_F(WindowDriver, ADocumentsWindowIsReusedBeforeTheLimitAndClosingItTellsItsCaller) {
  put_order(order);
  // The label of a document's window is made from the document's id, so a second call for the same
  // document arrives at the same label and finds the window already there.
  const std::string order_label = "pdv-order-" + order;
  const std::string edit_label = "pdv-edit-" + sale;
  // The sale is committed first, since `edit` refuses a sale that is not in the store. The commit
  // also takes answer 0, which shifts the answers of the windows by one.
  std::vector<json> lines = {DriverStore::commit(DriverStore::sale(sale, {{1, 2}}, {{"cash", 200, 500}})),
                             pdv_open("edit", sale), pdv_open("edit", sale), pdv_open("order", order)};
  // Main, edit and order are open: ten more sale windows reach the limit of 13.
  for (int i = 0; i < 10; ++i) lines.push_back(pdv_open("sale"));
  // This is the fourteenth window and must be refused. The order call after it names a window that
  // exists, so it must succeed although the limit is reached.
  lines.push_back(pdv_open("sale"));
  lines.push_back(pdv_open("order", order));
  lines.push_back(driver("close", edit_label));
  lines.push_back(driver("close", order_label));
  lines.push_back(driver("windows"));
  auto result = run(lines);
  const auto answers = replies(result);
  // One commit, two edits, one order, ten sales, the refused sale, the reused order and two closes
  // make 18. The window snapshot is not among them.
  ASSERT_EQ(answers.size(), 18u) << result.process.out;
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(answers[i].contains("ok"), true) << i << answers[i];
  EXPECT_EQ(answers[14], err("Feche uma janela do PDV antes de abrir outra"));
  EXPECT_EQ(answers[15], ok(nullptr)) << "a window that exists is reused even at the limit";

  auto all = windows(result);
  const json& edit = all[edit_label];
  EXPECT_EQ(edit["url"], "app://localhost/desktop.html?pdv=edit&entity=" + sale);
  EXPECT_EQ(edit["title"], "VEXUL — Editar Venda");
  EXPECT_EQ(edit["maximized"], true);
  EXPECT_EQ(edit["width"], 1180.0);
  // The first call creates the window without counting here, so a count of 1 means that exactly
  // one later call reused it.
  EXPECT_EQ(edit["unminimize_count"], 1) << "the second call brought it forward";
  EXPECT_EQ(edit["open"], false);
  const json& order_window = all[order_label];
  EXPECT_EQ(order_window["url"], "app://localhost/desktop.html?pdv=order&entity=" + order);
  EXPECT_EQ(order_window["unminimize_count"], 1);
  EXPECT_EQ(order_window["open"], false);
  const std::string text = log();
  EXPECT_NE(text.find("pdv: reused label=" + edit_label), std::string::npos);
  EXPECT_NE(text.find("pdv: reused label=" + order_label), std::string::npos);

  // Eleven sale and order windows said open, the order window once; closing the edit window said
  // nothing, closing the order window said it closed and focused the caller.
  const auto sent = overlays(result);
  // Ten sale windows and the order window open, which makes 11, and closing the order window makes
  // 12. Reusing the order window at the limit sends no second opening, and the edit window sends
  // nothing at either end.
  ASSERT_EQ(sent.size(), 12u);
  EXPECT_EQ(
      sent.back(),
      (json{{"event", "vexul-pdv-overlay"}, {"payload", {{"label", order_label}, {"open", false}}}, {"to", "main"}}));
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [&](const json& line) { return line["payload"]["label"] == order_label; }),
            2);
  EXPECT_GE(all["main"]["focus_count"].get<int>(), 1);
}

TEST_F(WindowDriver, ARequestToCloseReachesThePageOnlyWhileItListens) {
  put_order(order);
  const std::string label = "pdv-order-" + order;
  const std::string page = "app://localhost/desktop.html?pdv=order&entity=" + order;
  // The page's own window and address are given for `listen` and `unlisten`, since it is the page
  // that registers. Id 1 names the only listener of this run. The two snapshots are taken after
  // each close request, to compare the window with and without a listener.
  auto result = run({pdv_open("order", order),
                     request("plugin:event|listen", {{"event", "vexul://close-requested"}}, label, page),
                     driver("request_close", label), driver("windows"),
                     request("plugin:event|unlisten", {{"event", "vexul://close-requested"}, {"id", 1}}, label, page),
                     driver("request_close", label), driver("windows")});
  const auto answers = replies(result);
  ASSERT_EQ(answers.size(), 5u) << result.process.out;
  // The `windows` helper keeps only the last snapshot, so both are collected here in the order
  // they were printed.
  std::vector<std::map<std::string, json>> seen;
  for (const auto& line : result.lines) {
    if (!line.contains("windows")) continue;
    std::map<std::string, json> by_label;
    for (const auto& w : line["windows"]) by_label[w["label"].get<std::string>()] = w;
    seen.push_back(by_label);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0][label]["open"], true);
  // With a listener the request is handed to the page and the window stays open, leaving the
  // decision to the page. Without one the window closes at once, and the record then holds both
  // outcomes in order.
  EXPECT_EQ(seen[0][label]["close_requests"], json::array({"page"}));
  EXPECT_EQ(seen[1][label]["open"], false);
  EXPECT_EQ(seen[1][label]["close_requests"], json::array({"page", "closed"}));
}

TEST_F(WindowDriver, PrintProductEditAndPreviewUpToTheBodiesTheyCall) {
  const std::string pdv = "pdv-sale-" + order;
  // The first four calls show the order of the print checks. A wrong kind is refused before the
  // page's origin, the origin before the malformed id "x", and the id before the document is
  // looked up. A kind that is null or left out passes the kind check, and the lookup without one
  // is for a sale.
  auto result = run({
      request("print_open", {{"sale", sale}, {"kind", "Sale"}}, pdv, catalog_page),
      request("print_open", {{"sale", "x"}}, pdv, catalog_page),
      request("print_open", {{"sale", "x"}, {"kind", nullptr}}),
      request("print_open", {{"sale", sale}}),
      request("print_open", {{"sale", sale}, {"kind", "order"}}),
      request("product_admin_open", {{"product", sale}}),
      request("product_admin_open", {{"product", sale}}, pdv, own_page),
      request("purchase_preview_open", {{"store", driver_store}, {"rows", json::array()}, {"supplier", ""}}, pdv,
              own_page),
      request("purchase_preview_open", {{"store", driver_store}, {"rows", json::array()}, {"supplier", ""}}),
      driver("windows"),
  });
  EXPECT_EQ(replies(result), (std::vector<json>{
                                 err("Documento inválido"),
                                 err("Origem local não autorizada"),
                                 err("Venda inválida"),
                                 // The printer settings read, the document is looked up: none here.
                                 err("Venda não encontrada"),
                                 err("Pedido não encontrado"),
                                 err("Command product_admin_open not allowed by ACL"),
                                 // The product's read runs before any window opens, and asks for
                                 // the product key, which this operator lacks.
                                 err("Sem permissão: products.manage"),
                                 err("Command purchase_preview_open not allowed by ACL"),
                                 // The window opened; its read asks for the product key, which this
                                 // operator lacks.
                                 err("Sem permissão: products.manage"),
                             }));
  // No window beyond the two the driver opened for the calls.
  for (const auto& [label, w] : windows(result)) EXPECT_TRUE(label == "main" || label == pdv) << label;
}

TEST_F(WindowDriver, SaleHistoryAndSaleOperationOfACommittedSale) {
  auto result = run({DriverStore::commit(DriverStore::sale(sale, {{1, 2}, {3, 1}}, {{"cash", 500, 1000}})),
                     request("sale_history", {{"store", driver_store}}),
                     request("sale_operation", {{"store", driver_store}, {"operation", sale}}),
                     request("sale_operation", {{"store", driver_store}, {"operation", order}}),
                     request("sale_operation", {{"store", driver_store}, {"operation", "não é uuid"}}),
                     request("sale_history", {{"store", "0f5c7a52-0000-4000-8000-000000000000"}})});
  const auto answers = replies(result);
  ASSERT_EQ(answers.size(), 6u);
  const json& list = answers[1]["ok"];
  ASSERT_EQ(list.size(), 1u) << answers[1];
  const json& view = list[0];
  // The number of members is fixed, so adding or dropping one in the sale's view fails here even
  // if no other line mentions it.
  EXPECT_EQ(view.size(), 25u) << view.dump(2);
  EXPECT_EQ(view["id"], sale);
  EXPECT_EQ(view["status"], "completed");
  EXPECT_EQ(view["total_cents"], 500);
  EXPECT_EQ(view["cash_session_id"], testing::driver_session);
  EXPECT_EQ(view["terminal_id"], shop.terminal);
  // The whole payment is compared. The customer hands over 1000 for a total of 500, so the change
  // is 500 and the amount counted as paid is 500, not 1000.
  EXPECT_EQ(view["payments"], json::array({{{"amount_cents", 500},
                                            {"change_cents", 500},
                                            {"confirmation", "manual_offline"},
                                            {"method", "cash"},
                                            {"tendered_cents", 1000}}}));
  ASSERT_EQ(view["sale_items"].size(), 2u);
  EXPECT_EQ(view["sale_items"][0]["quantity"], 2.0);
  // A committed operation answers its own id. An unknown id and a text that is no UUID both answer
  // null and not an error, so a caller can ask whether a sale went through without handling a
  // failure.
  EXPECT_EQ(answers[2], ok(sale));
  EXPECT_EQ(answers[3], ok(nullptr));
  EXPECT_EQ(answers[4], ok(nullptr));
  // Another store is refused outright, not answered with an empty list that could be mistaken for
  // a store without sales.
  EXPECT_TRUE(answers[5].contains("err")) << answers[5];
}

}  // namespace
}  // namespace vexul::window_driver_test
