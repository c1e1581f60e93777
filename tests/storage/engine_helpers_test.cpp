// The engine's small shared operations.
#include "storage/engine_helpers.h"

#include "common/temp_dir.h"
#include "storage/local_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vexul::engine_helpers {
namespace {

using nlohmann::json;

TEST(EngineHelpers, IntegerText) {
  EXPECT_EQ(integer_text(0), "0");
  EXPECT_EQ(integer_text(-5), "-5");
  EXPECT_EQ(integer_text(1234567), "1234567");
  // The lowest value has no positive counterpart in 64 bits, so a conversion that negates first
  // would overflow here.
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
}

TEST(EngineHelpers, NewestFirstByTimeThenIdWithMissingOnesLast) {
  // Traced by hand: the four views of 2 January lead, with "d" before "c", then the one without an
  // id and the one with the number 7, which tie. "b" of 1 January follows, then "a", which has no
  // time, and last the plain string.
  std::vector<json> views = {
      {{"id", "a"}},
      {{"id", "b"}, {"occurred_at", "2026-01-01T10:00:00.000Z"}},
      {{"occurred_at", "2026-01-02T10:00:00.000Z"}},
      {{"id", "c"}, {"occurred_at", "2026-01-02T10:00:00.000Z"}},
      {{"id", 7}, {"occurred_at", "2026-01-02T10:00:00.000Z"}},
      {{"id", "d"}, {"occurred_at", "2026-01-02T10:00:00.000Z"}},
      json("not an object"),
  };
  // The sort must be stable, since the expected list relies on tied views keeping their input
  // order.
  std::stable_sort(views.begin(), views.end(), newest_first);
  std::vector<json> ids;
  for (const auto& view : views) ids.push_back(view.is_object() && view.contains("id") ? view["id"] : json(nullptr));
  // Newest day first, the greater id first, views without a text id after (in their old order).
  EXPECT_EQ(ids, (std::vector<json>{"d", "c", nullptr, 7, "b", "a", nullptr}));
}

TEST(EngineHelpers, OperationTextOnlyFromAnObjectHoldingText) {
  // An empty text is still a text and comes back as "", while a number, a null or a missing key
  // gives no value. An array is refused even when it holds the word "operation".
  const std::vector<std::pair<json, std::optional<std::string>>> cases = {
      {{{"operation", "0b000000-0000-4000-8000-000000000001"}}, "0b000000-0000-4000-8000-000000000001"},
      {{{"operation", ""}}, ""},
      {{{"operation", 7}}, std::nullopt},
      {{{"operation", nullptr}}, std::nullopt},
      {{{"id", "x"}}, std::nullopt},
      {json::array({"operation", "x"}), std::nullopt},
      {json("operation"), std::nullopt},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_operation_text(value), text) << value;
}

TEST(EngineHelpers, PurgeAndBackup) {
  testing::TempDir dir;
  auto db = local_store::open_local_store(dir / "vexul.sqlite3");
  db.exec(
      "INSERT INTO purchase_previews(id,establishment_id,document,created_at) VALUES"
      "('old','s','{}',datetime('now','-2 days')),('new','s','{}',datetime('now','-1 hour'))");
  EXPECT_EQ(purge_old_purchase_previews(db), 1);
  // The result counts what this one call deleted, so a second run over the same rows gives 0.
  EXPECT_EQ(purge_old_purchase_previews(db), 0);
  EXPECT_EQ(*sqlite::query_text(db, "SELECT group_concat(id) FROM purchase_previews"), "new");
  // The target must not exist yet: the first backup creates it, and the second call with the same
  // path throws.
  const auto copy = (dir / "copia.sqlite3").string();
  backup_database_into(db, copy);
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_THROW(backup_database_into(db, copy), sqlite::Error) << "an existing target is refused";
}

}  // namespace
}  // namespace vexul::engine_helpers
