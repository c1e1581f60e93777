// The binding made at sign-in and the readiness it grants once a full pull completed.
#include "storage/catalog_binding.h"

#include "catalog/catalog_store.h"

#include "catalog/catalog_fixture.h"

namespace vexul::catalog {
namespace {

using testing::store_a;
using testing::store_b;

// Both the binding and the readiness check answer with this one text, so the tests tell a refusal
// from a missing row by the message alone.
constexpr const char* refused = "Query is not read-only";

class CatalogBindingTest : public testing::CatalogFixture {
 protected:
  void SetUp() override {}  // nothing bound yet
  // Read from the database at each call, because a binding is accepted only with the id this file
  // holds; testing::id(7) is refused for that reason.
  std::string terminal() { return read_installation_id(db); }
  void bind_here(std::string_view store, std::string_view name) {
    bind_terminal_to_establishment(db, store, terminal(), name);
  }
};

TEST_F(CatalogBindingTest, ABindingIsRefusedUnlessEveryPartHolds) {
  struct Case {
    const char* label;
    std::string store;
    std::string terminal;
    std::string name;
  };
  // Each case spoils one part and keeps the others good. The blank name mixes a tab, a no-break
  // space and an ideographic space, so a check for ASCII blanks alone would let it through.
  const Case cases[] = {
      {"store not a uuid", "loja", terminal(), "Caixa"},
      {"another terminal id", store_a, testing::id(7), "Caixa"},
      {"blank name", store_a, terminal(), " \t\u00a0\u3000"},
      {"empty name", store_a, terminal(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { bind_terminal_to_establishment(db, c.store, c.terminal, c.name); }), refused) << c.label;
  }
  // Counts cannot be negative, so a sum of 0 proves that both tables are empty.
  EXPECT_EQ(count("SELECT count(*) FROM terminal_bindings") + count("SELECT count(*) FROM catalog_state"), 0);
  // With no identity row there is nothing to compare "x" with, so the lookup's own error comes out
  // instead of the refusal.
  db.exec("DELETE FROM installation_identity");
  EXPECT_EQ(error_of([&] { bind_terminal_to_establishment(db, store_a, "x", "Caixa"); }), "Query returned no rows");
}

TEST_F(CatalogBindingTest, BindingAgainKeepsWhatTheFirstBindingMade) {
  bind_here(store_a, "  Caixa 1 ");
  EXPECT_EQ(text("SELECT name FROM terminal_bindings"), "  Caixa 1 ") << "stored untrimmed";
  EXPECT_FALSE(catalog_sync_completed(db, store_a));
  const std::string bound_at = text("SELECT bound_at FROM terminal_bindings");
  mark_catalog_sync_completed(db, store_a);
  // A value that binding would not write by itself: if the second bind replaced the state row, the
  // text read below would differ.
  db.exec("UPDATE catalog_state SET categories_id='" + testing::id(3) + "'");
  bind_here(store_a, "Caixa 2");
  EXPECT_EQ(text("SELECT name || '|' || bound_at FROM terminal_bindings"), "Caixa 2|" + bound_at);
  EXPECT_EQ(text("SELECT categories_id FROM catalog_state"), testing::id(3));
  EXPECT_TRUE(catalog_sync_completed(db, store_a)) << "ready stays ready";
}

TEST_F(CatalogBindingTest, ARevokedTerminalBindsTheSameStoreAgainButNoOther) {
  bind_here(store_a, "Caixa");
  mark_catalog_sync_completed(db, store_a);
  reset_revoked_terminal_catalog(db, store_a);
  // After the reset, readiness is refused outright; it does not answer false as it does for a
  // store that is bound but not yet pulled.
  EXPECT_EQ(error_of([&] { catalog_sync_completed(db, store_a); }), refused);
  EXPECT_EQ(error_of([&] { bind_here(store_b, "Caixa"); }), refused);
  EXPECT_EQ(count("SELECT count(*) FROM terminal_bindings WHERE establishment_id='" + std::string(store_b) + "'"), 0);
  bind_here(store_a, "Caixa");
  EXPECT_EQ(text("SELECT coalesce(revoked_at,'none') FROM terminal_bindings"), "none");
  EXPECT_FALSE(catalog_sync_completed(db, store_a)) << "a fresh state, never completed";
  EXPECT_EQ(text("SELECT categories_time FROM catalog_state"), "1970-01-01T00:00:00+00:00");
}

TEST_F(CatalogBindingTest, ReadinessComparesTheStoreExactly) {
  bind_here(store_a, "Caixa");
  mark_catalog_sync_completed(db, store_a);
  std::string upper = store_a;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(catalog_sync_completed(db, store_a));
  EXPECT_EQ(error_of([&] { catalog_sync_completed(db, upper); }), refused);
  // The binding stays and only its state row goes, which gives the missing-row error, not false.
  db.exec("DELETE FROM catalog_state");
  EXPECT_EQ(error_of([&] { catalog_sync_completed(db, store_a); }), "Query returned no rows");
}

}  // namespace
}  // namespace vexul::catalog
