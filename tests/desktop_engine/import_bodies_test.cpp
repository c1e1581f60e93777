// The import and purchase-list bodies inside the engine frame: an administrator's session is asked
// for by all five even when the operator's record grants the product key, the copy of a new job is
// refused when its folder cannot be made, and a chunk's connection settings end with it.

#include "desktop_engine/import_bodies.h"

#include "access/access_fixture.h"
#include "engine/engine_frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vexul::import_bodies_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::store_a;

const std::string job = "0b0b0000-0000-4000-8000-000000000001";
const json plan = {{"rows", {{{"action", "skip"}}}}};

class ImportBodies : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    put_user(operator_1, testing::user_document("operator", {"products.manage"}));
    stamp_check(operator_1, std::time(nullptr) - 60);
  }
  void sign_in(bool admin) {
    state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja", operator_1, admin);
    });
  }
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
};

TEST_F(ImportBodies, OnlyAnAdministratorSessionImportsOrPrintsAPurchaseList) {
  sign_in(false);
  const std::string refusal = "Somente administrador pode importar";
  EXPECT_EQ(failure_of([&] { import_bodies::begin(state, store_a, job, plan); }), refusal);
  EXPECT_EQ(failure_of([&] { import_bodies::jobs(state, store_a); }), refusal);
  EXPECT_EQ(failure_of([&] { import_bodies::mappings(state, store_a, "m", json::object()); }), refusal);
  const json list = {{"rows", {{{"code", ""}, {"product", "X"}, {"brand", ""}, {"quantity", 1}}}}, {"supplier", ""}};
  EXPECT_EQ(failure_of([&] { import_bodies::purchase_preview(state, store_a, std::nullopt, list); }),
            "Somente administrador pode imprimir compras");
  EXPECT_EQ(failure_of([&] { import_bodies::purchase_preview(state, store_a, "x", std::nullopt); }),
            "Somente administrador pode imprimir compras");

  sign_in(true);
  EXPECT_EQ(failure_of([&] { import_bodies::purchase_preview(state, store_a, std::nullopt, std::nullopt); }),
            "Impressão inválida");
  EXPECT_EQ(failure_of([&] { import_bodies::purchase_preview(state, store_a, std::nullopt, list); }), "");
  EXPECT_EQ(failure_of([&] { import_bodies::begin(state, store_a, job, plan); }), "");
  EXPECT_EQ(import_bodies::jobs(state, store_a).size(), 1u);
}

TEST_F(ImportBodies, ACopyWhoseFolderCannotBeMadeStartsNoJob) {
  sign_in(true);
  { std::ofstream(dir / "catalog-backups") << "um arquivo no lugar da pasta"; }
  const std::string refusal = failure_of([&] { import_bodies::begin(state, store_a, job, plan); });
  EXPECT_FALSE(refusal.empty());
  EXPECT_EQ(refusal.find("Backup"), std::string::npos) << refusal;
  EXPECT_EQ(import_bodies::jobs(state, store_a), json::array());
}

// The chunks' log is copied into the store's file by the job's last chunk rather than left for
// the next command's commit to copy: the file alone holds every chunk's result then, and the log
// is emptied rather than left at the size the job grew it to.
TEST_F(ImportBodies, TheLastChunkLeavesTheStoresFileWhole) {
  sign_in(true);
  json rows = json::array();
  for (int n = 0; n < 150; ++n) rows.push_back({{"row", n + 2}, {"action", "skip"}});
  import_bodies::begin(state, store_a, job, {{"rows", rows}});
  const std::filesystem::path file = [&] {
    auto db = open();
    return std::filesystem::path(sqlite3_db_filename(db.handle(), "main"));
  }();
  const auto results_in_the_file_alone = [&] {
    const std::filesystem::path alone = dir / "alone.sqlite3";
    std::filesystem::remove(alone);
    std::filesystem::copy_file(file, alone);
    auto copy = sqlite::Connection::open(alone);
    return sqlite::query_int64(copy, "SELECT count(*) FROM catalog_import_chunks").value_or(-1);
  };
  import_bodies::chunk(state, store_a, job, 0);
  EXPECT_EQ(results_in_the_file_alone(), 0) << "a chunk before the last leaves its pages in the log";
  import_bodies::chunk(state, store_a, job, 100);
  EXPECT_EQ(results_in_the_file_alone(), 2);
  EXPECT_EQ(std::filesystem::file_size(file.string() + "-wal"), 0U);
}

// What a chunk sets on the store's kept connection (a later automatic checkpoint, savepoint
// journals in memory) ends with it; its larger page cache stays between the chunks of a job and
// ends with the job's last chunk or with a chunk that fails: the commands that come after run with
// the connection's own settings.
TEST_F(ImportBodies, AChunkGivesTheConnectionItsOwnSettingsBack) {
  sign_in(true);
  json rows = json::array();
  for (int n = 0; n < 250; ++n) rows.push_back({{"row", n + 2}, {"action", "skip"}});
  import_bodies::begin(state, store_a, job, {{"rows", rows}});
  const auto settings = [&] {
    return engine_frame::in_store(state, store_a, {}, [](engine_frame::Frame& frame) {
      json values = json::object();
      for (const char* name : {"cache_size", "wal_autocheckpoint", "temp_store"}) {
        values[name] = sqlite::query_int64(frame.db(), std::string("PRAGMA ") + name).value_or(-1);
      }
      return values;
    });
  };
  const json own = settings();
  json during_the_job = own;
  during_the_job["cache_size"] = -16384;

  EXPECT_FALSE(failure_of([&] { import_bodies::chunk(state, store_a, job, 100); }).empty());
  EXPECT_EQ(settings(), own) << "a chunk that fails";
  import_bodies::chunk(state, store_a, job, 0);
  EXPECT_EQ(settings(), during_the_job);
  import_bodies::chunk(state, store_a, job, 0);
  EXPECT_EQ(settings(), during_the_job) << "a chunk answered again";
  EXPECT_FALSE(failure_of([&] { import_bodies::chunk(state, store_a, job, 200); }).empty());
  EXPECT_EQ(settings(), own) << "a chunk that fails between two of the job's";
  import_bodies::chunk(state, store_a, job, 100);
  EXPECT_EQ(settings(), during_the_job);
  EXPECT_EQ(import_bodies::chunk(state, store_a, job, 200)["next"], 250);
  EXPECT_EQ(settings(), own) << "the job's last chunk";
}

// Every member of a purchase list row is found before it is read: a row that lacks one, or holds
// it with another type, is refused with its own text.
TEST(PurchaseList, MissingOrMistypedMembersOfARowAreRefused) {
  const json good = {{"code", "F-1"}, {"product", "CAFÉ"}, {"brand", ""}, {"quantity", 2.5}};
  const auto without = [&](const char* key) {
    json row = good;
    row.erase(key);
    return row;
  };
  const auto with = [&](const char* key, json value) {
    json row = good;
    row[key] = std::move(value);
    return row;
  };
  const std::pair<json, std::string> rows[] = {
      {good, ""},
      {without("quantity"), "Quantidade inválida"},
      {with("quantity", nullptr), "Quantidade inválida"},
      {with("quantity", "3"), "Quantidade inválida"},
      {with("quantity", json::array({1})), "Quantidade inválida"},
      {without("brand"), "Texto de impressão inválido"},
      {with("code", 5), "Texto de impressão inválido"},
      {with("product", json::object()), "Texto de impressão inválido"},
      {json(5), "Texto de impressão inválido"},
      {json::array({good}), "Texto de impressão inválido"},
  };
  for (const auto& [bad_row, refusal] : rows) {
    // clang 14, which the test command also compiles with, cannot capture a structured binding.
    const json& row = bad_row;
    EXPECT_EQ(failure_of([&] { import_bodies::check_preview_document({{"rows", {row}}}); }), refusal) << row;
  }
}

}  // namespace
}  // namespace vexul::import_bodies_test
