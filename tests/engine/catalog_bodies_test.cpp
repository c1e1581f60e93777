// The refresh body's own refusals, before it reaches the cloud: the establishment's file and the
// sync coordinator, which is only ever tried.
#include "engine/catalog_bodies.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

namespace vexul {
namespace {

using testing::failure_of;
using testing::store_a;

class RefreshBodyTest : public testing::StoreFixture {
 protected:
  void SetUp() override { bind(store_a, /*completed=*/false); }
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  // Nothing listens there: a call that got as far as the network would fail with the transport's text.
  cloud_settings::CloudSettings nowhere{"https://127.0.0.1:1", "sb_publishable_x", std::nullopt};

  std::string refresh(std::string_view store = store_a, std::string token = "token") {
    return failure_of([&] { catalog_bodies::refresh(state, store, std::move(token), nowhere); });
  }
};

TEST_F(RefreshBodyTest, TheCoordinatorIsTriedNeverWaitedFor) {
  {
    auto held = state.sync_coordinator->try_hold("x");
    ASSERT_TRUE(held);
    EXPECT_EQ(refresh(), "Sincronização já em andamento");
  }
  EXPECT_EQ(refresh(store_a, ""), "Entre na conta para sincronizar") << "free again, and released on the way out";
  EXPECT_EQ(refresh(store_a, ""), "Entre na conta para sincronizar");
  EXPECT_EQ(refresh("loja"), "Estabelecimento inválido") << "the file is resolved before the coordinator";
  state.sync_coordinator->poison();
  const std::string restart =
      "Coordenador de sincronização indisponível. Reinicie o aplicativo para restabelecer o serviço; os dados locais "
      "foram preservados";
  EXPECT_EQ(refresh(), restart);
  EXPECT_EQ(refresh(), restart);
  EXPECT_EQ(state.sync_coordinator->waiting(), 0u);
  auto db = open();
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT count(*) FROM catalog_state WHERE last_completed_at IS NULL"), 1);
}

}  // namespace
}  // namespace vexul
