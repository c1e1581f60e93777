// The catalogue commands end to end: vexul-driver over a real data folder, aimed at the loopback
// cloud, `refresh` pulling the catalogue and `lookup` and `sale_products` searching it.

#include "access/offline_access.h"
#include "storage/catalog_tables.h"
#include "storage/establishment_storage.h"

#include "common/driver.h"
#include "common/temp_dir.h"
#include "fakes/fake_catalog.h"
#include "window_store.h"

#include <gtest/gtest.h>

#include <ctime>

namespace vexul {
namespace catalog_driver_test {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::err;
using testing::fake_id;
using testing::fake_product;
using testing::ok;
using testing::request;

constexpr const char* store_a = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* code_operator = "22222222-2222-4222-8222-222222222222";
constexpr const char* local_code = "codigo-do-terminal";
// Window label and page address that in_catalog attaches to its requests, so that they reach the
// driver as coming from the catalogue window.
constexpr const char* catalog_window = "catalog";
constexpr const char* catalog_page = "vexul-catalog://localhost/catalog.html";

// Each run starts a new driver process, while the data folder and the fakes live as long as the
// test. A later run therefore continues from the rows, cursors and cloud state that earlier runs
// left behind.
class CatalogDriver : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path data = dir.path() / testing::identifier_folder;
  fs::path legacy = data / "vexul.sqlite3";
  testing::FakeCloud cloud;
  // Declared after cloud because it is built on it. In the same way, data and legacy above are
  // derived from dir, so the order of these members matters.
  testing::FakeCatalog catalog{cloud};

  // The store bound to this terminal with a catalogue never pulled, and the terminal's local code.
  void SetUp() override {
    fs::create_directories(data);
    auto db = open();
    window_store::bind_with_local_code(db, store_a, code_operator, local_code);
  }

  // Gives a fresh connection on each call. The tests that write rows keep it in an inner block, so
  // it is closed before the next driver process opens the file.
  sqlite::Connection open() { return establishment_storage::open_establishment_database(legacy, store_a); }

  // The exit code is not checked here, so a test that depends on a clean exit asserts it on the
  // result.
  testing::DriverRun run(const std::vector<json>& requests) {
    return testing::run_driver(dir.path(), requests, cloud.process_environment(dir.path() / "ca.pem"));
  }
  static json in_catalog(const std::string& command, json args) {
    return request(command, std::move(args), catalog_window, std::string(catalog_page));
  }
  static json refresh() { return in_catalog("refresh", {{"store", store_a}, {"token", "token-da-conta"}}); }
  static json lookup(const std::string& term, const std::string& secret = local_code) {
    return in_catalog("lookup", {{"store", store_a}, {"secret", secret}, {"term", term}});
  }
  // Members of extra replace the defaults or add to them: {"term": "item", "offset": 200}
  // overrides the empty term and adds an offset, while store and secret stay as they are.
  static json sale_products(json extra) {
    json args = {{"store", store_a}, {"secret", local_code}, {"term", ""}};
    args.update(extra);
    return in_catalog("sale_products", std::move(args));
  }
  // Returns the bodies in order of arrival. The cloud's request log spans the runs of one test, so
  // back() is the page request of the latest refresh.
  std::vector<json> page_requests(const std::string& kind) {
    std::vector<json> out;
    for (const auto& r : cloud.requests()) {
      if (r.path == "/rest/v1/rpc/catalog_page_v3" && r.json_body()["_kind"] == kind) out.push_back(r.json_body());
    }
    return out;
  }
  // The result is dereferenced unchecked, so the query must yield a row with a number, as count(*)
  // does even on an empty table.
  std::int64_t count(const std::string& sql) {
    auto db = open();
    return *sqlite::query_int64(db, sql);
  }
  // lookup answers with an object that holds its rows under a member, so the caller names that
  // list; sale_products answers with the bare array. The reply must be a successful one.
  static std::vector<std::string> names(const json& reply, const char* list = nullptr) {
    const json& rows = list ? reply["ok"][list] : reply["ok"];
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row["name"]);
    return out;
  }
};

TEST_F(CatalogDriver, RefreshPullsEveryStreamPageByPage) {
  catalog.add_category({{"id", fake_id(1)}, {"name", "Bebidas"}, {"updated_at", "2026-01-01T00:00:00+00:00"}});
  // These 201 products and the one added below make 202. With pages of 200 rows the first page is
  // full and a second request must fetch the remaining two.
  for (int n = 1; n <= 201; ++n) catalog.add_product(fake_product(n, "Item"));
  auto moved = fake_product(300, "Vendido fora");
  // One operation already applied by the server must leave one row in local_stock_receipts, which
  // is counted below.
  moved["applied_operations"] =
      json::array({{{"operation", fake_id(900)}, {"version", 1}, {"delta_milliunits", -500}}});
  catalog.add_product(moved);
  // The tombstone has its own id, 800, and points at product 5 through entity_id. That product was
  // also pulled, so the final count is 202 - 1 = 201.
  catalog.add_deletion({{"id", fake_id(800)},
                        {"entity_type", "products"},
                        {"entity_id", fake_id(5)},
                        {"updated_at", "2026-02-01T00:00:00Z"}});
  auto result = run({refresh(), lookup("vendido")});
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 2u) << result.process.out;
  EXPECT_EQ(replies[0], ok(nullptr));
  EXPECT_TRUE(result.events()[0].empty()) << "refresh emits no event";

  const auto categories = page_requests("categories");
  ASSERT_EQ(categories.size(), 1u);
  // The starting cursors are compared as text, and the two streams write the same instant
  // differently: "+00:00" for categories and ".000Z" for products.
  EXPECT_EQ(categories[0]["_after_time"], "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(categories[0]["_after_id"], "00000000-0000-0000-0000-000000000000");
  const auto products = page_requests("products");
  ASSERT_EQ(products.size(), 2u);
  EXPECT_EQ(products[0]["_after_time"], "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(products[1]["_after_id"], fake_id(200)) << "a full page continues from its last row";
  EXPECT_EQ(products[1]["_limit"], 200);
  // The operator's status is asked for before any page is pulled, with the account token as
  // bearer.
  EXPECT_EQ(cloud.requests().front().path, "/rest/v1/rpc/desktop_operator_status");
  EXPECT_EQ(cloud.requests().front().header("Authorization"), "Bearer token-da-conta");

  EXPECT_EQ(count("SELECT count(*) FROM products"), 201) << "202 pulled, one tombstoned";
  EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts"), 1);
  // In LIKE each underscore matches exactly one character, so this checks the shape of the
  // timestamp, with milliseconds and a final Z, without depending on the clock.
  EXPECT_EQ(count("SELECT count(*) FROM catalog_state WHERE last_completed_at LIKE '____-__-__T__:__:__.___Z'"), 1);
  ASSERT_TRUE(replies[1].contains("ok")) << replies[1];
  EXPECT_EQ(names(replies[1], "products"), (std::vector<std::string>{"Vendido fora"}));
  EXPECT_TRUE(replies[1]["ok"]["updated_at"].is_string());
}

TEST_F(CatalogDriver, RefreshFailuresComeBackUnchangedAndKeepWhatWasApplied) {
  // 200 rows fill the first page exactly, and the 201st, with a later time, lies beyond it. The
  // second request has to happen, and it is the one that the override spoils.
  for (int n = 1; n <= 200; ++n) {
    catalog.add_category({{"id", fake_id(n)}, {"name", "C"}, {"updated_at", "2026-01-01T00:00:00Z"}});
  }
  catalog.add_category({{"id", fake_id(201)}, {"name", "C"}, {"updated_at", "2026-01-02T00:00:00Z"}});
  // Returning nullopt leaves the answer to the fake's stored rows, so the first categories page
  // arrives normally.
  catalog.override_pages([](const std::string& kind, int call) -> std::optional<testing::FakeReply> {
    if (kind == "categories" && call == 2) return testing::FakeReply::json({{"not", "a page"}});
    return std::nullopt;
  });
  auto first = run({refresh(), lookup("")});
  EXPECT_EQ(first.replies().at(0), err("Página inválida"));
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 200) << "the first page stays";
  EXPECT_EQ(first.replies().at(1), err("Código local inválido ou terminal revogado")) << "never completed";

  catalog.override_pages({});
  // This is the JSON string "false", not the boolean. It must be refused as unreadable and must
  // not set off the removal that a real false causes in the revocation test.
  catalog.set_terminal_status(testing::FakeReply::json("false"));
  auto second = run({refresh()});
  EXPECT_EQ(second.replies().at(0), err("Resposta inválida"));
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 200) << "a text is no revocation";

  // The terminal is confirmed again first, so that the refusal can come from the operator id
  // "ana", which is not a UUID.
  catalog.set_terminal_status(testing::FakeReply::json(true));
  catalog.set_operator_status({{"operator_id", "ana"}, {"admin", true}, {"store_name", "Loja"}});
  auto third = run({refresh()});
  EXPECT_EQ(third.replies().at(0), err("Identidade inválida"));
  EXPECT_EQ(count("SELECT count(*) FROM catalog_state WHERE last_completed_at IS NULL"), 1);
  auto fourth = run({in_catalog("refresh", {{"store", store_a}, {"token", ""}}),
                     in_catalog("refresh", {{"store", "loja"}, {"token", "t"}})});
  EXPECT_EQ(fourth.replies(),
            (std::vector<json>{err("Entre na conta para sincronizar"), err("Estabelecimento inválido")}));
}

TEST_F(CatalogDriver, EachPageFailureComesBackUnchangedAndKeepsWhatWasCommitted) {
  catalog.add_category({{"id", fake_id(1)}, {"name", "Bebidas"}, {"updated_at", "2026-01-01T00:00:00Z"}});
  for (int n = 1; n <= 3; ++n) catalog.add_product(fake_product(n, "Produto " + std::to_string(n)));
  // Each malformed page starts from a valid product and changes one thing, so the expected message
  // can be traced to that change.
  json no_protocol = json::array({fake_product(1, "A")});
  no_protocol[0].erase("applied_operations");
  // 201 rows are one more than the limit of 200 that the refresh asks for.
  json too_many = json::array();
  for (int n = 1; n <= 201; ++n) too_many.push_back(fake_product(n, "X"));
  json without_unit = json::array({fake_product(1, "A")});
  without_unit[0].erase("unit");
  json bad_quantity = json::array({fake_product(1, "A")});
  bad_quantity[0]["stock_quantity"] = "1,5";
  const std::string deep = R"([{"x":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}]";
  const std::vector<std::pair<testing::FakeReply, std::string>> cases = {
      {testing::FakeReply::json({{"rows", json::array()}}), "Página inválida"},
      {testing::FakeReply::json(no_protocol), "Servidor sem protocolo de reconciliação v2"},
      {testing::FakeReply::json(too_many), "Página acima do limite"},
      {testing::FakeReply::json(without_unit), "Campo ausente: unit"},
      {testing::FakeReply::json(bad_quantity), "Quantidade inválida"},
      {testing::FakeReply::json(json::array({fake_product(3, "C"), fake_product(2, "B")})), "Query is not read-only"},
      // Nested past the readers' budget: an unreadable answer, refused before any step copies it.
      {testing::FakeReply::raw(deep), "Resposta inválida"},
  };
  // The call number counts product pages across the whole test. Each failing refresh stops at its
  // first product page, so refresh n receives cases[n - 1]. Once the seven cases are used up,
  // nullopt lets the three stored products through.
  catalog.override_pages([&](const std::string& kind, int call) -> std::optional<testing::FakeReply> {
    if (kind != "products" || call > static_cast<int>(cases.size())) return std::nullopt;
    return cases[static_cast<std::size_t>(call - 1)].first;
  });
  std::vector<json> requests(cases.size(), refresh());
  auto failed = run(requests);
  ASSERT_EQ(failed.process.exit_code, 0) << failed.process.err;
  const auto replies = failed.replies();
  ASSERT_EQ(replies.size(), cases.size()) << failed.process.out;
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(replies[i], err(cases[i].second)) << i;
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 1) << "the categories page committed before stays";
  EXPECT_EQ(count("SELECT count(*) FROM products"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM catalog_state WHERE last_completed_at IS NULL"), 1);
  // The next refresh goes on from there and completes.
  auto next = run({refresh()});
  EXPECT_EQ(next.replies().at(0), ok(nullptr));
  EXPECT_EQ(count("SELECT count(*) FROM products"), 3);
  // The cursor saved with the committed categories page survives the failed refreshes, so the
  // stream resumes after category 1 and does not start over.
  EXPECT_EQ(page_requests("categories").back()["_after_id"], fake_id(1));
}

TEST_F(CatalogDriver, ARevokedTerminalLosesCatalogueAccessAndSession) {
  catalog.add_product(fake_product(1, "Café"));
  catalog.set_operator_status(
      {{"operator_id", "11111111-1111-4111-8111-111111111111"}, {"admin", true}, {"store_name", "Loja"}});
  // The lookup with the local code also opens the session that local_session then reports.
  auto ready = run({refresh(), lookup("café"), request("local_session")});
  ASSERT_EQ(ready.replies().at(0), ok(nullptr));
  ASSERT_TRUE(ready.replies().at(2)["ok"].is_object()) << "the code signed its operator in";
  catalog.set_terminal_status(testing::FakeReply::json(false));
  // One run: the session the code opened is closed by the revocation.
  auto revoked = run({lookup("café"), refresh(), request("local_session"), lookup("café"), request("stores")});
  const auto replies = revoked.replies();
  ASSERT_EQ(replies.size(), 5u) << revoked.process.out;
  EXPECT_TRUE(replies[0].contains("ok"));
  EXPECT_EQ(replies[1], err("Terminal revogado"));
  EXPECT_EQ(replies[2], ok(nullptr));
  EXPECT_EQ(replies[3], err("Código local inválido ou terminal revogado"));
  EXPECT_EQ(replies[4], ok(json::array()));
  // Counts cannot be negative, so a sum of zero means that each of the three tables is empty.
  EXPECT_EQ(count("SELECT count(*) FROM products") + count("SELECT count(*) FROM offline_access") +
                count("SELECT count(*) FROM catalog_state"),
            0);
}

TEST_F(CatalogDriver, LookupAndSaleProductsSearchTheLocalCatalogue) {
  // The names come in pairs that tell literal search from LIKE patterns. If "%" or "_" worked as a
  // wildcard, the terms below would also find "Desconto 5 reais" or "Fio dental". "Ação" must be
  // found by the unaccented "acao".
  catalog.add_product(fake_product(1, "Ação de graças"));
  catalog.add_product(fake_product(2, "Desconto 50%"));
  catalog.add_product(fake_product(3, "Fio_dental"));
  catalog.add_product(fake_product(4, "Barra \\ invertida"));
  catalog.add_product(fake_product(5, "Desconto 5 reais"));
  catalog.add_product(fake_product(6, "Fio dental"));
  auto shared_a = fake_product(7, "Leite A");
  auto shared_b = fake_product(8, "Leite B");
  // Two products share one barcode, so an exact search for it cannot pick one and must answer with
  // an error.
  shared_a["barcode"] = shared_b["barcode"] = "7890000000000";
  catalog.add_product(shared_a);
  catalog.add_product(shared_b);
  auto bare = fake_product(9, "Sem código de barras");
  bare["barcode"] = nullptr;
  bare["no_stock_control"] = true;
  catalog.add_product(bare);
  // These 250 names all end in three digits, so sorting by name equals sorting by number. lookup
  // stops at 100 rows; sale_products gives 200, and offset 200 leaves 50, starting at "Item 300".
  for (int n = 100; n < 350; ++n) catalog.add_product(fake_product(n, "Item " + std::to_string(n)));
  ASSERT_EQ(run({refresh()}).replies().at(0), ok(nullptr));
  {
    // The cached administration document of product 9: its pictures and its brand.
    auto db = open();
    // The 7 among the images is not a string and must be missing from the answer. The brand_id
    // leads to the preference stored under "brand:marca-1", whose name becomes the product's
    // brand.
    db.prepare("INSERT INTO product_admin_cache VALUES(?1,?2,1,?3)")
        .bind_all(store_a, fake_id(9), R"({"images":["a.webp",7,"b.webp"],"brand_id":"marca-1"})")
        .run();
    db.prepare(
          "INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,'brand:marca-1',1,?2)")
        .bind_all(store_a, R"({"name":"Marca Boa"})")
        .run();
  }
  // "ACAO" and 76 spaces make exactly 80 characters, so "zzz" lies past the cut. If it were kept,
  // nothing would match.
  const std::string long_term = "ACAO" + std::string(76, ' ') + "zzz";
  auto result = run({
      lookup("acao"),
      lookup("%"),
      lookup("_"),
      lookup("\\"),
      lookup("item"),
      lookup(long_term),
      sale_products({{"term", "item"}}),
      sale_products({{"term", "item"}, {"offset", 200}}),
      sale_products({{"offset", 1000000}}),
      sale_products({{"offset", 1000001}, {"exact", true}}),
      sale_products({{"term", "7890000000000"}, {"exact", true}}),
      sale_products({{"term", " cod-3 "}, {"exact", true}}),
      sale_products({{"product", "produto-9"}}),
      sale_products({{"product", fake_id(9)}, {"exact", true}, {"term", "7890000000000"}}),
      sale_products({{"product", fake_id(77)}}),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 15u) << result.process.out;
  EXPECT_EQ(names(replies[0], "products"), (std::vector<std::string>{"Ação de graças"}));
  EXPECT_EQ(names(replies[1], "products"), (std::vector<std::string>{"Desconto 50%"}));
  EXPECT_EQ(names(replies[2], "products"), (std::vector<std::string>{"Fio_dental"}));
  EXPECT_EQ(names(replies[3], "products"), (std::vector<std::string>{"Barra \\ invertida"}));
  EXPECT_EQ(replies[4]["ok"]["products"].size(), 100u);
  EXPECT_EQ(names(replies[5], "products"), (std::vector<std::string>{"Ação de graças"})) << "the first 80 characters";
  EXPECT_EQ(replies[6]["ok"].size(), 200u);
  EXPECT_EQ(replies[6]["ok"][0]["name"], "Item 100");
  EXPECT_EQ(names(replies[7]).size(), 50u);
  EXPECT_EQ(replies[7]["ok"][0]["name"], "Item 300");
  // An offset of 1,000,000 is still accepted and finds nothing, while one more is refused.
  EXPECT_EQ(replies[8], ok(json::array()));
  EXPECT_EQ(replies[9], err("Posição de pesquisa inválida"));
  EXPECT_EQ(replies[10], err("Código de barras ambíguo; selecione o produto"));
  // " cod-3 " matches the internal code COD-3, so an exact search ignores surrounding spaces and
  // letter case, and is not limited to barcodes.
  EXPECT_EQ(names(replies[11]), (std::vector<std::string>{"Fio_dental"}));
  // A product id that is not a UUID is an error, whereas a well-formed id that no product has
  // gives an empty list, as the last reply shows.
  EXPECT_EQ(replies[12], err("Produto inválido"));
  EXPECT_EQ(names(replies[13]), (std::vector<std::string>{"Sem código de barras"})) << "product mode wins over exact";
  EXPECT_EQ(replies[14], ok(json::array()));

  // The records keep their member order on the wire.
  const std::string& out = result.process.out;
  // The raw output is searched because parsing it into nlohmann's json would sort the members by
  // name and lose the order under test.
  EXPECT_NE(out.find(R"({"no_stock_control":false,"id":")" + fake_id(1) +
                     R"(","category_id":null,"internal_code":"COD-1","barcode":"7891000001","name":"Ação de graças",)"
                     R"("unit":"un","price_cents":1000,"cost_cents":500,"stock_milliunits":10000,"status":"active",)"
                     R"("version":1,"updated_at":"2026-01-01T00:00:00Z","applied_operations":[],"storage_location":"",)"
                     R"("supplier_code":""})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"({"ok":{"updated_at":")"), std::string::npos);
  EXPECT_NE(out.find(R"({"ok":[{"id":")" + fake_id(9) +
                     R"(","name":"Sem código de barras","internal_code":"COD-9","barcode":null,"unit":"un",)"
                     R"("price_cents":1000,"available_milliunits":10000,"no_stock_control":true,"storage_location":"",)"
                     R"("brand":"Marca Boa","images":["a.webp","b.webp"]}]})"),
            std::string::npos)
      << out;
}

TEST_F(CatalogDriver, AnOperatorWithoutSalesReadAndAnUnreadableBrand) {
  catalog.add_product(fake_product(1, "Café"));
  ASSERT_EQ(run({refresh()}).replies().at(0), ok(nullptr));
  {
    auto db = open();
    // The brand's document exists but is empty, so json_extract finds no name and yields NULL. The
    // read error that follows is the reply expected below.
    db.prepare("INSERT INTO product_admin_cache VALUES(?1,?2,1,'{\"brand_id\":\"sem-nome\"}')")
        .bind_all(store_a, fake_id(1))
        .run();
    db.prepare(
          "INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,'brand:sem-nome',1,'{}')")
        .bind_all(store_a)
        .run();
  }
  auto before = run({sale_products({{"term", "cafe"}})});
  EXPECT_EQ(before.replies().at(0), err("Invalid column type Null at index: 0, name: json_extract(document,'$.name')"));
  {
    auto db = open();
    // The record grants sales.write but not sales.read. The same search that failed on the brand
    // must now fail on the permission, which shows that the permission is checked first.
    const json user = {{"name", "Bia"},
                       {"login", "bia"},
                       {"role", "operator"},
                       {"active", true},
                       {"permissions", {{"sales.write", true}}}};
    db.prepare("INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,1,?3)")
        .bind_all(store_a, code_operator, user.dump())
        .run();
  }
  auto after = run({lookup("cafe"), sale_products({{"term", "cafe"}})});
  EXPECT_EQ(after.replies(), (std::vector<json>{err("Sem permissão: sales.read"), err("Sem permissão: sales.read")}));
}

}  // namespace catalog_driver_test
}  // namespace vexul
