// The catalogue bodies: the refresh body's own refusals, before it reaches the cloud: the establishment's file and the
// sync coordinator, which is only ever tried.
#include "desktop_engine/catalog_bodies.h"

#include "catalog/catalog_search.h"
#include "desktop_engine/row_mappers.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexul {
namespace {

using testing::failure_of;
using testing::store_a;

// Drives the refresh body up to the point where it would use the network, and compares the two
// ways of running the sale search on one set of products.
class CatalogBodiesTest : public testing::StoreFixture {
 protected:
  // The store is bound with its catalogue not yet completed; the last check of the first test
  // relies on that to show that the refusals changed nothing.
  void SetUp() override { bind(store_a, /*completed=*/false); }
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  // Nothing listens there: a call that got as far as the network would fail with the transport's text.
  cloud_settings::CloudSettings nowhere{"https://127.0.0.1:1", "sb_publishable_x", std::nullopt};

  // Returns the refusal's text. The default token is not empty, so a test must pass "" to be
  // stopped by the account check.
  std::string refresh(std::string_view store = store_a, std::string token = "token") {
    return failure_of([&] { catalog_bodies::refresh(state, store, std::move(token), nowhere); });
  }
};

TEST_F(CatalogBodiesTest, TheCoordinatorIsTriedNeverWaitedFor) {
  {
    // The hold ends with this block. The calls after it get past the coordinator and are refused
    // for their empty token instead.
    auto held = state.sync_coordinator->try_hold("x");
    ASSERT_TRUE(held);
    EXPECT_EQ(refresh(), "Sincronização já em andamento");
  }
  EXPECT_EQ(refresh(store_a, ""), "Entre na conta para sincronizar") << "free again, and released on the way out";
  // The same answer a second time shows that the first refusal let go of the coordinator; had it
  // been kept, this would say that a synchronisation is under way.
  EXPECT_EQ(refresh(store_a, ""), "Entre na conta para sincronizar");
  EXPECT_EQ(refresh("loja"), "Estabelecimento inválido") << "the file is resolved before the coordinator";
  state.sync_coordinator->poison();
  const std::string restart =
      "Coordenador de sincronização indisponível. Reinicie o aplicativo para restabelecer o serviço; os dados locais "
      "foram preservados";
  EXPECT_EQ(refresh(), restart);
  // Asked twice because a poisoned coordinator must stay refused and not recover after the first
  // report.
  EXPECT_EQ(refresh(), restart);
  EXPECT_EQ(state.sync_coordinator->waiting(), 0u);
  auto db = open();
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT count(*) FROM catalog_state WHERE last_completed_at IS NULL"), 1);
}

// The sale screen's search walks the name index or scans the table; both texts answer the same rows.
TEST_F(CatalogBodiesTest, TheSaleSearchWalkAndScanAnswerTheSameRows) {
  auto db = open();
  // Lets the products go in without the rows they would otherwise have to refer to.
  db.exec("PRAGMA foreign_keys=OFF");
  // The remainders mix the cases: names repeat every 40 products, so each is shared by 7 or 8 rows
  // and the order among equal names is tested too. Every 11th product is inactive and every 13th
  // has invalid details.
  for (int n = 0; n < 300; ++n) {
    db.prepare(
          "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,status,version,"
          "updated_at,catalog_details_valid,supplier_code) VALUES(?1,?2,?3,?4,'un',100,?5,1,'t',?6,?7)")
        .bind_all(store_a, "id-" + std::to_string(1000 + n), "C" + std::to_string(n),
                  (n % 2 ? "Pão " : "Café ") + std::to_string(n % 40), n % 11 ? "active" : "inactive",
                  static_cast<std::int64_t>(n % 13 ? 1 : 0), "F" + std::to_string(n % 9))
        .run();
  }
  // The rare code exists only in this cached document, for product n = 1, so "%sku-raro%" has no
  // match in the products' own columns.
  db.prepare("INSERT INTO product_admin_cache VALUES(?1,'id-1001',1,'{\"external_sku\":\"SKU-RARO\"}')")
      .bind_all(store_a)
      .run();
  // The patterns are lower-case and without accents while the stored text has "Pão" and "F3". "%%"
  // puts no limit on the text and "%nada%" is there for an empty answer.
  for (const char* pattern : {"%%", "%pao%", "%cafe 1%", "%f3%", "%sku-raro%", "%nada%"}) {
    // Offset 150 starts well into the results, where a difference in order or in skipped rows
    // would show.
    for (std::int64_t offset : {0, 150}) {
      const std::array<sqlite::Parameter, 3> parameters = {std::string_view(store_a), std::string_view(pattern),
                                                           offset};
      const auto run = [&](std::chrono::microseconds budget) {
        return catalog::ordered_search(db, row_mappers::sale_products_by_term_sql,
                                       row_mappers::sale_products_by_term_scan_sql, parameters,
                                       row_mappers::sale_product_columns, budget);
      };
      // The budget is all that differs between the two runs: one cannot run out of time, the other
      // has none.
      EXPECT_EQ(run(std::chrono::microseconds::max()), run(std::chrono::microseconds(0))) << pattern << " " << offset;
    }
  }
}

}  // namespace
}  // namespace vexul
