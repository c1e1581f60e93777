// Start-up as a process: one instance per data folder, every database migrated and its half-sent
// queue rows put back, a newer schema stopping the start with the panic path. The driver runs the
// same assembly and setup hook as the product, without a screen.

#include "app/application.h"
#include "app/resource_check.h"
#include "app/startup_log.h"
#include "desktop/headless/headless_backend.h"
#include "platform/process_lock.h"
#include "storage/local_store.h"

#include "common/driver.h"
#include "common/subprocess.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vexul {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* store_id = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* second_instance_line =
    "instance: VEXUL já está aberto neste terminal; second execution blocked; no SQLite or WebView created";

fs::path data_folder(const TempDir& dir) { return dir.path() / testing::identifier_folder; }

std::string log_of(const TempDir& dir) {
  return testing::read_text_file((data_folder(dir) / "logs" / "startup.log").string());
}

// The message part of each log line ("[secs] pid=N message").
std::vector<std::string> log_messages(const TempDir& dir) {
  std::vector<std::string> out;
  std::istringstream in(log_of(dir));
  std::string line;
  while (std::getline(in, line)) {
    auto pos = line.find("pid=");
    if (pos == std::string::npos) continue;
    pos = line.find(' ', pos);
    out.push_back(pos == std::string::npos ? "" : line.substr(pos + 1));
  }
  return out;
}

std::string last_setup_line(const TempDir& dir) {
  std::string last;
  for (const auto& message : log_messages(dir)) {
    if (message.rfind("setup: ", 0) == 0) last = message;
  }
  return last;
}

TEST(Startup, FirstStartCreatesFolderLockAndLegacyDatabase) {
  TempDir dir;
  auto run = testing::run_driver(dir.path(), {testing::request("local_session")});
  EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
  EXPECT_TRUE(fs::is_regular_file(data_folder(dir) / "vexul.lock"));
  EXPECT_TRUE(fs::is_regular_file(data_folder(dir) / "vexul.sqlite3"));
  EXPECT_EQ(last_setup_line(dir), "setup: complete");
  const auto messages = log_messages(dir);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "setup: SQLite ready; recovering queue complete"),
            messages.end());
  EXPECT_EQ(run.replies(), std::vector<nlohmann::json>{testing::ok(nullptr)});
}

// The lock is taken here with the setup hook's own code; flock locks belong to the open file, so a
// child process is refused exactly as a second program would be.
TEST(Startup, SecondInstanceLeavesAtOnceWithoutTouchingADatabase) {
  TempDir dir;
  fs::create_directories(data_folder(dir));
  auto held = process_lock::acquire_process_lock(data_folder(dir) / "vexul.lock");
  ASSERT_EQ(held.outcome, process_lock::Outcome::locked);

  auto run = testing::run_driver(dir.path(), {testing::request("stores")});
  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.process.err, "VEXUL já está aberto neste terminal.\n");
  EXPECT_TRUE(run.lines.empty()) << run.process.out;  // no request was served
  EXPECT_FALSE(fs::exists(data_folder(dir) / "vexul.sqlite3"));
  const auto messages = log_messages(dir);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), second_instance_line);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "shutdown: normal"), 0);

  // The same process may not take it twice either, and once released the next start goes ahead.
  EXPECT_EQ(process_lock::acquire_process_lock(data_folder(dir) / "vexul.lock").outcome, process_lock::Outcome::held);
  held.lock.reset();
  EXPECT_EQ(testing::run_driver(dir.path(), {}).process.exit_code, 0);
  EXPECT_TRUE(fs::exists(data_folder(dir) / "vexul.sqlite3"));
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A data folder that is a link to a folder of another name belongs to someone else: the start is
// refused and the folder keeps its mode and contents.
TEST(Startup, ARefusedStartLeavesALinkedForeignFolderAsItWas) {
  TempDir dir;
  const fs::path foreign = dir.path() / "elsewhere";
  fs::create_directories(foreign);
  fs::permissions(foreign, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory_symlink(foreign, data_folder(dir));

  auto run = testing::run_driver(dir.path(), {testing::request("stores")});
  EXPECT_EQ(run.process.exit_code, 1);
  EXPECT_EQ(run.process.err, "Não foi possível criar o log isolado de inicialização: " +
                                 std::string(resource_check::isolation_refused) + "\n");
  EXPECT_TRUE(run.lines.empty()) << run.process.out;
  EXPECT_EQ(mode_of(foreign), 0755u);
  EXPECT_TRUE(fs::is_empty(foreign));
}

// The setup hook checks its own folder the same way. Here the log is open elsewhere, so the
// setup hook is the one that meets the link.
TEST(Startup, SetupRefusesALinkedDataFolderBeforeChangingIt) {
  TempDir log_home;
  ::setenv("LOCALAPPDATA", log_home.path().c_str(), 1);
  startup_log::open_startup_log();

  TempDir dir;
  const fs::path foreign = dir.path() / "elsewhere";
  fs::create_directories(foreign);
  fs::permissions(foreign, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directory_symlink(foreign, data_folder(dir));
  ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);

  auto backend = std::make_shared<desktop::headless::HeadlessBackend>();
  auto app = application::assemble_application(generated_context::generated_context_for_run(), backend);
  try {
    app->run();
    ADD_FAILURE() << "setup went ahead";
  } catch (const desktop::SetupFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find(resource_check::isolation_refused), std::string::npos) << failure.what();
  }
  EXPECT_EQ(mode_of(foreign), 0750u);
  EXPECT_TRUE(fs::is_empty(foreign));
}

// The product executable takes the same paths; it needs a display for its toolkit.
TEST(Startup, ProductSecondInstanceAndNewerSchema) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  TempDir dir;
  fs::create_directories(data_folder(dir));
  auto held = process_lock::acquire_process_lock(data_folder(dir) / "vexul.lock");
  ASSERT_EQ(held.outcome, process_lock::Outcome::locked);
  testing::ProcessOptions options;
  // Without the accessibility bridge the toolkit writes no bus warning of its own to stderr.
  options.env = {{"LOCALAPPDATA", dir.path().string()}, {"NO_AT_BRIDGE", "1"}};
  auto run = testing::run_process(VEXUL_EXE, {}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "VEXUL já está aberto neste terminal.\n");
  EXPECT_FALSE(fs::exists(data_folder(dir) / "vexul.sqlite3"));
  EXPECT_EQ(log_messages(dir).back(), second_instance_line);

  // Released, a newer schema stops the product's start through its panic path.
  held.lock.reset();
  auto db = local_store::open_local_store(data_folder(dir) / "vexul.sqlite3");
  db.exec("PRAGMA user_version=35");
  run = testing::run_process(VEXUL_EXE, {}, options);
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_NE(run.err.find("VEXUL interrompido por panic. Consulte startup.log."), std::string::npos);
  EXPECT_EQ(last_setup_line(dir), "setup: opening homologation SQLite and applying migrations");
}

void set_user_version(const fs::path& file, int version) {
  fs::create_directories(file.parent_path());
  auto db = local_store::open_local_store(file);
  db.exec("PRAGMA user_version=" + std::to_string(version));
}

TEST(Startup, ANewerSchemaStopsTheStartWithThePanicPath) {
  for (const bool in_establishment : {false, true}) {
    SCOPED_TRACE(in_establishment ? "establishment file" : "legacy file");
    TempDir dir;
    const auto file = in_establishment ? data_folder(dir) / "establishments" / store_id / "vexul.sqlite3"
                                       : data_folder(dir) / "vexul.sqlite3";
    set_user_version(file, 35);
    auto run = testing::run_driver(dir.path(), {testing::request("stores")});
    EXPECT_EQ(run.process.exit_code, 101);
    EXPECT_NE(run.process.err.find("VEXUL interrompido por panic. Consulte startup.log."), std::string::npos);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(last_setup_line(dir), "setup: opening homologation SQLite and applying migrations");
    EXPECT_NE(log_of(dir).find("PANIC: "), std::string::npos);
  }
}

// Rows that a previous run had claimed for sending: offline sales and PDV operations in 'syncing'
// with a lease. Foreign keys are off for the fixture only: the rows stand alone.
void put_claimed_rows(const fs::path& file, const char* store) {
  auto db = local_store::open_local_store(file);
  db.exec("PRAGMA foreign_keys=OFF");
  auto sale = db.prepare(
      "INSERT INTO local_sale_sync_control(establishment_id,operation_id,display_state,excluded,lease_until,claim_id) "
      "VALUES(?1,?2,?3,?4,4000000000,'claim')");
  sale.bind(1, store).bind(2, "op-syncing").bind(3, "syncing").bind(4, 0);
  sale.run();
  auto excluded = db.prepare(
      "INSERT INTO local_sale_sync_control(establishment_id,operation_id,display_state,excluded,lease_until,claim_id) "
      "VALUES(?1,?2,?3,?4,4000000000,'claim')");
  excluded.bind(1, store).bind(2, "op-excluded").bind(3, "syncing").bind(4, 1);
  excluded.run();
  auto error = db.prepare(
      "INSERT INTO local_sale_sync_control(establishment_id,operation_id,display_state,excluded,lease_until,claim_id) "
      "VALUES(?1,?2,?3,?4,4000000000,'claim')");
  error.bind(1, store).bind(2, "op-error").bind(3, "error").bind(4, 0);
  error.run();
  for (const char* state : {"syncing", "conflict"}) {
    auto op = db.prepare(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,state,lease_until) "
        "VALUES(?1,?2,'t','o','sale','e',0,'sale','{}','{}',?3,4000000000)");
    op.bind(1, store).bind(2, std::string("pdv-") + state).bind(3, state);
    op.run();
  }
}

std::string rows(const fs::path& file) {
  auto db = local_store::open_local_store(file);
  std::string out;
  auto sales = db.prepare(
      "SELECT operation_id,display_state,lease_until,coalesce(claim_id,'-') FROM local_sale_sync_control ORDER BY 1");
  while (sales.step()) {
    out += sales.column_text(0) + ":" + sales.column_text(1) + ":" + std::to_string(sales.column_int64(2)) + ":" +
           sales.column_text(3) + " ";
  }
  auto ops = db.prepare("SELECT operation_id,state,lease_until FROM pdv_operations ORDER BY 1");
  while (ops.step()) {
    out += ops.column_text(0) + ":" + ops.column_text(1) + ":" + std::to_string(ops.column_int64(2)) + " ";
  }
  return out;
}

TEST(Startup, EveryDatabaseOfTheFolderIsMigratedAndItsClaimedRowsReset) {
  TempDir dir;
  const auto legacy = data_folder(dir) / "vexul.sqlite3";
  const auto establishment = data_folder(dir) / "establishments" / store_id / "vexul.sqlite3";
  const auto not_a_store = data_folder(dir) / "establishments" / "backup" / "vexul.sqlite3";
  fs::create_directories(establishment.parent_path());
  fs::create_directories(not_a_store.parent_path());
  put_claimed_rows(legacy, store_id);
  put_claimed_rows(establishment, store_id);
  put_claimed_rows(not_a_store, store_id);

  auto run = testing::run_driver(dir.path(), {});
  ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
  const std::string reset =
      "op-error:error:4000000000:claim op-excluded:syncing:4000000000:claim op-syncing:pending:0:- "
      "pdv-conflict:conflict:4000000000 pdv-syncing:pending:0 ";
  EXPECT_EQ(rows(legacy), reset);
  EXPECT_EQ(rows(establishment), reset);
  // A folder whose name is no store id is not one of the establishment files.
  EXPECT_EQ(rows(not_a_store),
            "op-error:error:4000000000:claim op-excluded:syncing:4000000000:claim op-syncing:syncing:4000000000:claim "
            "pdv-conflict:conflict:4000000000 pdv-syncing:syncing:4000000000 ");
}

}  // namespace
}  // namespace vexul
