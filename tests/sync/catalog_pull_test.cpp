// The catalogue pull against the loopback cloud: what it asks for, page after page, what a
// failure leaves behind, and what a revoked terminal loses.
#include "sync/catalog_pull.h"

#include "access/offline_access.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"

#include "access/access_fixture.h"
#include "fakes/fake_catalog.h"
#include "fakes/log_capture.h"

#include <gtest/gtest.h>

namespace vexul {
namespace {

using nlohmann::json;
using testing::fake_id;
using testing::fake_product;
using testing::FakeCatalog;
using testing::FakeCloud;
using testing::FakeReply;
using testing::store_a;

// The shared default time makes rows tie on updated_at, so their order, and with it the cursor,
// rests on the id.
json category(long long n, std::string updated_at = "2026-01-01T00:00:00Z") {
  return {{"id", fake_id(n)}, {"name", "Categoria " + std::to_string(n)}, {"updated_at", std::move(updated_at)}};
}

// Pulls into a real database file and inspects it through separate connections, so the checks see
// what the pull committed.
class CatalogPullTest : public testing::StoreFixture {
 protected:
  // Binds the store without a completed pull, so last_completed_at is empty until a pull runs to
  // its end.
  void SetUp() override { bind(store_a, /*completed=*/false); }

  FakeCloud cloud;
  FakeCatalog catalog{cloud};
  database_gate::DatabaseGate gate;
  cloud_rpc::CloudConnection connection = cloud_rpc::open_cloud_connection(cloud.settings(), "token-do-operador");
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store_a);

  // Gives the failure text, or "" on success. With the defaults there is no session check and
  // nothing runs between pages.
  std::string pull(const std::optional<local_session::LocalSession>& snapshot = std::nullopt,
                   const catalog_pull::BetweenPages& between = {}) {
    return testing::failure_of(
        [&] { catalog_pull::pull_catalog(file, gate, sessions, store_a, connection, snapshot, between); });
  }
  // Dereferences the result without a test, so the query must yield a value; count(*) does so even
  // on an empty table.
  std::int64_t count(const std::string& sql) {
    auto db = open();
    return *sqlite::query_int64(db, sql);
  }
  std::optional<std::string> text(const std::string& sql) {
    auto db = open();
    return sqlite::query_text(db, sql);
  }
  // The bodies of the page calls of `kind`, in order.
  std::vector<json> page_requests(const std::string& kind) {
    std::vector<json> out;
    for (const auto& request : cloud.requests()) {
      if (request.path == "/rest/v1/rpc/catalog_page_v3" && request.json_body()["_kind"] == kind) {
        out.push_back(request.json_body());
      }
    }
    return out;
  }
};

TEST_F(CatalogPullTest, AFirstPullReadsEveryStreamFromItsStartAndCompletes) {
  for (int n = 1; n <= 3; ++n) catalog.add_category(category(n));
  // With the extra product below there are 403: pages of 200, 200 and 3, hence three requests.
  for (int n = 1; n <= 402; ++n) catalog.add_product(fake_product(n, "Produto " + std::to_string(n)));
  auto with_operation = fake_product(500, "Com baixa");
  with_operation["applied_operations"] =
      json::array({{{"operation", fake_id(9000)}, {"version", 1}, {"delta_milliunits", -1000}}});
  catalog.add_product(with_operation);
  // A tombstone for product 2, which the same pull also brings in. It has to win over the row,
  // leaving 402 products.
  catalog.add_deletion({{"id", fake_id(700)},
                        {"entity_type", "products"},
                        {"entity_id", fake_id(2)},
                        {"updated_at", "2026-02-01T00:00:00Z"}});

  EXPECT_EQ(pull(), "");
  const auto categories = page_requests("categories");
  ASSERT_EQ(categories.size(), 1u);
  auto db = open();
  const std::string terminal = catalog::read_installation_id(db);
  EXPECT_EQ(categories[0], (json{{"_store", store_a},
                                 {"_terminal", terminal},
                                 {"_kind", "categories"},
                                 {"_after_time", "1970-01-01T00:00:00+00:00"},
                                 {"_after_id", "00000000-0000-0000-0000-000000000000"},
                                 {"_limit", 200}}));
  // Full pages lead to the next one from their last row; the short page ends the kind.
  const auto products = page_requests("products");
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(products[0]["_after_time"], "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(products[0]["_after_id"], "00000000-0000-0000-0000-000000000000");
  // The cursor takes the id of the last row on the page before, 200 and then 400. The time part
  // does not move, because those rows share one time.
  EXPECT_EQ(products[1]["_after_id"], fake_id(200));
  EXPECT_EQ(products[2]["_after_id"], fake_id(400));
  EXPECT_EQ(products[2]["_after_time"], "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(count("SELECT count(*) FROM categories"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM products"), 402) << "403 pulled, one deleted by its tombstone";
  EXPECT_EQ(count("SELECT count(*) FROM local_stock_receipts"), 1);
  EXPECT_EQ(text("SELECT deletions_id FROM catalog_state"), fake_id(700));
  EXPECT_TRUE(text("SELECT last_completed_at FROM catalog_state").has_value());

  // The next pull goes on from the stored cursors, but reads every product again.
  cloud.clear_requests();
  EXPECT_EQ(pull(), "");
  // Categories and deletions resume after their last stored row, whereas products start again from
  // the zero id.
  EXPECT_EQ(page_requests("categories").at(0)["_after_id"], fake_id(3));
  EXPECT_EQ(page_requests("deletions").at(0)["_after_id"], fake_id(700));
  EXPECT_EQ(page_requests("products").at(0)["_after_id"], "00000000-0000-0000-0000-000000000000");
}

TEST_F(CatalogPullTest, AFailureEndsThePullWithItsTextAndKeepsTheEarlierPages) {
  // These 200 share one time and fill the first page. Category 201 is later and falls on a second
  // page, so two pages are stored before the products fail.
  for (int n = 1; n <= 200; ++n) catalog.add_category(category(n));
  catalog.add_category(category(201, "2026-03-01T00:00:00Z"));
  catalog.add_product(fake_product(1, "Café"));

  // Each page below breaks one thing: ids 5 and 4 in falling order, a missing name, a decimal
  // comma, a null list of operations, and 201 rows where 200 were asked for.
  json out_of_order = json::array({fake_product(5, "B"), fake_product(4, "A")});
  json without_name = json::array({fake_product(1, "Café")});
  without_name[0].erase("name");
  json bad_quantity = json::array({fake_product(1, "Café")});
  bad_quantity[0]["stock_quantity"] = "1,5";
  json no_protocol = json::array({fake_product(1, "Café")});
  no_protocol[0]["applied_operations"] = nullptr;
  json too_many = json::array();
  for (int n = 1; n <= 201; ++n) too_many.push_back(fake_product(n, "X"));
  struct Case {
    const char* label;
    FakeReply products_page;
    const char* message;
  };
  const Case cases[] = {
      {"not json", FakeReply::raw("[1,"), "Resposta inválida"},
      {"not an array", FakeReply::json({{"rows", 1}}), "Página inválida"},
      {"no reconciliation protocol", FakeReply::json(no_protocol), "Servidor sem protocolo de reconciliação v2"},
      {"over the limit", FakeReply::json(too_many), "Página acima do limite"},
      {"a row without a member", FakeReply::json(without_name), "Campo ausente: name"},
      {"an unreadable quantity", FakeReply::json(bad_quantity), "Quantidade inválida"},
      {"rows out of order", FakeReply::json(out_of_order), "Query is not read-only"},
      {"a refused call", FakeReply::error(400, "P0001", "Loja bloqueada"),
       "Sincronização de catalog_page_v3 recusada (HTTP 400, código P0001): solicitação recusada; consulte o log "
       "local. Os dados continuam salvos neste terminal."},
  };
  for (const auto& c : cases) {
    // Only the products are replaced; nullopt leaves the other kinds to the fake catalogue, so
    // each case fails at the same point.
    catalog.override_pages([&](const std::string& kind, int) -> std::optional<FakeReply> {
      if (kind == "products") return c.products_page;
      return std::nullopt;
    });
    EXPECT_EQ(pull(), c.message) << c.label;
    // Both categories pages were committed before the products pass failed.
    EXPECT_EQ(count("SELECT count(*) FROM categories"), 201) << c.label;
    // The out-of-order page holds two well-formed rows and still stores none, so a page is kept
    // whole or not at all.
    EXPECT_EQ(count("SELECT count(*) FROM products"), 0) << c.label;
    EXPECT_FALSE(text("SELECT last_completed_at FROM catalog_state").has_value()) << c.label;
  }
}

TEST_F(CatalogPullTest, OnlyALiteralFalseRevokesAndAnyOtherAnswerChangesNothing) {
  catalog.add_product(fake_product(1, "Café"));
  ASSERT_EQ(pull(), "");
  // Boolean-like answers must not be coerced: null, 0 and the text "false" would wipe the terminal
  // if read loosely.
  const struct {
    const char* label;
    FakeReply status;
    const char* message;
  } refusals[] = {
      {"null", FakeReply::json(nullptr), "Resposta inválida"},
      {"the text true", FakeReply::json("true"), "Resposta inválida"},
      {"the text false", FakeReply::json("false"), "Resposta inválida"},
      {"a number", FakeReply::json(0), "Resposta inválida"},
      {"a refusal", FakeReply::error(500, "XX000", "Falha no servidor"),
       "Sincronização de catalog_terminal_status recusada (HTTP 500, código XX000): solicitação recusada; consulte o "
       "log local. Os dados continuam salvos neste terminal."},
  };
  for (const auto& c : refusals) {
    catalog.set_terminal_status(c.status);
    cloud.clear_requests();
    EXPECT_EQ(pull(), c.message) << c.label;
    EXPECT_EQ(count("SELECT count(*) FROM products"), 1) << c.label;
    // The status is asked ahead of the first page, so a bad answer stops the pull before any rows
    // are requested.
    EXPECT_EQ(page_requests("categories").size(), 0u) << c.label;
  }
}

TEST_F(CatalogPullTest, ARevokedTerminalLosesItsCatalogueOfflineAccessAndSession) {
  catalog.add_product(fake_product(1, "Café"));
  ASSERT_EQ(pull(), "");
  {
    // The inner block closes this connection before the pull opens its own.
    auto db = open();
    offline_access::save_establishment_offline_code(db, store_a, testing::operator_1, "codigo-local-1");
  }
  install(store_a, testing::operator_1, false);
  // Read after the session is installed, so the single step checked below belongs to the
  // revocation.
  const auto before = counter();
  catalog.set_terminal_status(FakeReply::json(false));
  testing::LogCapture log;
  EXPECT_EQ(pull(), "Terminal revogado");
  // Counts cannot be negative, so a sum of zero means that each of the three tables is empty.
  EXPECT_EQ(count("SELECT count(*) FROM products") + count("SELECT count(*) FROM catalog_state") +
                count("SELECT count(*) FROM offline_access"),
            0);
  // The binding is marked and kept, not deleted, so the revocation stays on record.
  EXPECT_EQ(count("SELECT count(*) FROM terminal_bindings WHERE revoked_at IS NOT NULL"), 1);
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_EQ(counter(), before + 1);
  EXPECT_TRUE(log.contains("catalog: terminal revoked; local catalogue and offline access removed"));
  EXPECT_FALSE(log.contains("token-do-operador"));
  // With the session lock poisoned the wipe still happens, and the answer says so.
  sessions.poison();
  EXPECT_EQ(pull(), "Sessão indisponível");
  EXPECT_EQ(count("SELECT count(*) FROM terminal_bindings WHERE revoked_at IS NOT NULL"), 1);
}

TEST_F(CatalogPullTest, TheSessionIsCheckedOnlyWhenASnapshotIsGiven) {
  catalog.add_product(fake_product(1, "Café"));
  const auto snapshot = install(store_a, testing::operator_1, false);
  int pages = 0;
  // The session ends while the pull is under way (between two pages).
  const auto end_session = [&] {
    // Equality with 2 ends the session once, on the second call, when the pull has already begun
    // with a valid session.
    if (++pages == 2) sessions.with_lock("x", [](auto& state) { local_session::discard_local_session(state); });
  };
  EXPECT_EQ(pull(snapshot, end_session), "Sessão encerrada ou operador alterado");
  // Pages already stored do not count as a finished pull: the completion time is written only by
  // one that gets to its end.
  EXPECT_FALSE(text("SELECT last_completed_at FROM catalog_state").has_value());
  // Starts the count again, so the same callback ends the session at the same point, this time
  // with no snapshot to compare.
  pages = 0;
  EXPECT_EQ(pull(std::nullopt, end_session), "") << "refresh and binding make no session check";
  // A callback failure ends the pull with its text.
  EXPECT_EQ(pull(std::nullopt, [] { throw Failure("Envio pendente falhou"); }), "Envio pendente falhou");
  // Left to the end, since every later pull through this gate would be refused as well.
  gate.poison();
  EXPECT_EQ(pull(), "Banco indisponível");
}

}  // namespace
}  // namespace vexul
