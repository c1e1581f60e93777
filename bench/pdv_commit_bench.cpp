// Committing a sale: the `pdv_commit` body for a sale of 5 lines paid in 2 payments, under each
// journal the store could use: the rollback journal with synchronous=EXTRA and WAL with
// synchronous=FULL, each on a connection kept between commits (the checks of an open made again
// before each, session guard, permission, BEGIN IMMEDIATE ... COMMIT) and, as before connections
// were kept, with a per-command open and close; WAL kept with a full checkpoint after each commit
// too (what keeping the WAL empty between commands would cost); the same body in the real engine
// frame with the journal the store uses; and the frame's steps alone around an empty transaction,
// to tell the open from the commit. The floor is one fsync of a 4 KiB write on the same file
// system.
// bench-deps: vexul_desktop_engine vexul_pdv

#include "access/offline_access.h"
#include "access/operational.h"
#include "access/session_guard.h"
#include "access/terminal_queries.h"
#include "desktop_engine/pdv_bodies.h"
#include "engine/engine_frame.h"
#include "pdv/pdv_commit.h"
#include "platform/clock.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"
#include "support/uuid.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace vexul;

using bench::operator_id;
using bench::store;
constexpr const char* session_id = "a1111111-1111-4111-8111-111111111111";

std::string product_id(int n) {
  return "0a00000" + std::to_string(n) + "-0000-4000-8000-00000000000" + std::to_string(n);
}

// A bound store with a pulled catalogue of five products, an open cash session, an operator allowed
// to sell, and that operator signed in; its file kept under `journal`.
struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  std::filesystem::path file;
  local_store::Journal journal;

  explicit Shop(local_store::Journal journal) : journal(journal) {
    file = establishment_storage::resolve_establishment_database(legacy, store);
    auto db = local_store::open_local_store(file, true, {}, journal);
    const std::string terminal = bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db);
    bench::add_operator(db, {{"sales.write", true}, {"sales.edit", true}});
    for (int n = 1; n <= 5; ++n) {
      db.prepare(
            "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
            "version,updated_at,catalog_details_valid) VALUES(?1,?2,?3,?4,'un',?5,100000,'active',1,"
            "'2026-01-01T00:00:00.000Z',1)")
          .bind_all(store, product_id(n), "P" + std::to_string(n), "Produto " + std::to_string(n), 100 * n)
          .run();
    }
    const nlohmann::json session = {{"id", session_id},
                                    {"terminal_id", terminal},
                                    {"revision", 1},
                                    {"status", "open"},
                                    {"opened_at", "2026-05-01T09:00:00Z"},
                                    {"configuration_revision", 1}};
    db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',1,?4,'')")
        .bind_all(store, session_id, terminal, session.dump())
        .run();
    db.prepare(
          "INSERT INTO cash_movements VALUES(?1,'0be00000-0000-4000-8000-000000000001',?2,"
          "'0be00000-0000-4000-8000-000000000001',?3,?4,'open','2026-05-01T09:00:00Z','Abertura','{\"cash\":10000}',"
          "NULL,0)")
        .bind_all(store, session_id, terminal, operator_id)
        .run();
    bench::sign_in(state);
  }

  // A new sale: 5 lines of one to five units, paid part in cash (with change) and part by pix.
  static pdv_command::Command sale() {
    pdv_command::Command command;
    command.operation = uuid::new_v4();
    command.action = "sale";
    command.entity = command.operation;
    command.operator_ = operator_id;
    std::int64_t total = 0;
    for (int n = 1; n <= 5; ++n) {
      document::Item item;
      item.id = uuid::new_v4();
      item.product_id = product_id(n);
      item.quantity_milliunits = 1000 * n;
      item.unit_price_cents = 100 * n;
      total += 100 * n * n;
      command.document.items.push_back(item);
    }
    command.document.payments = {{"cash", 1000, 2000}, {"pix", total - 1000, total - 1000}};
    return command;
  }
};

// The body with every step of the frame but the gate, on a connection opened under the shop's
// journal.
void commit_once(Shop& shop, const pdv_command::Command& command) {
  auto db = local_store::open_local_store(shop.file, true, {}, shop.journal);
  const auto session = session_guard::require_operating_session(db, *shop.state.session_state, store, "");
  operational::require_permission(db, session, pdv_bodies::commit_permission(command.action));
  sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
  benchmark::DoNotOptimize(pdv_operations::commit_pdv_command(db, session, command, clock::unix_seconds_now()));
  transaction.commit();
}

// The body on a connection kept between commits, checked again before each as the frame does;
// `checkpoint` empties the WAL after each commit.
void commit_kept(Shop& shop, sqlite::Connection& db, const pdv_command::Command& command, bool checkpoint) {
  local_store::check_again(db, shop.file, {}, [](sqlite::Connection&) { return true; });
  const auto session = session_guard::require_operating_session(db, *shop.state.session_state, store, "");
  operational::require_permission(db, session, pdv_bodies::commit_permission(command.action));
  sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
  benchmark::DoNotOptimize(pdv_operations::commit_pdv_command(db, session, command, clock::unix_seconds_now()));
  transaction.commit();
  if (checkpoint) db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The same steps with nothing committed: an empty transaction writes nothing and syncs nothing.
void open_only(Shop& shop) {
  auto db = local_store::open_local_store(shop.file, true, {}, shop.journal);
  const auto session = session_guard::require_operating_session(db, *shop.state.session_state, store, "");
  operational::require_permission(db, session, "sales.write");
  sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
  transaction.commit();
}

void BM_OneFsync(benchmark::State& state) {
  testing::TempDir dir;
  const std::string path = (dir / "fsync.bin").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::string block(4096, 'x');
  for (auto _ : state) {
    if (::pwrite(fd, block.data(), block.size(), 0) != static_cast<ssize_t>(block.size()) || ::fsync(fd) != 0) {
      state.SkipWithError("write or fsync failed");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(BM_OneFsync)->Unit(benchmark::kMicrosecond);

void BM_PdvCommitRollbackJournal(benchmark::State& state) {
  Shop shop(local_store::Journal::rollback);
  for (auto _ : state) {
    const auto command = Shop::sale();
    commit_once(shop, command);
  }
}
BENCHMARK(BM_PdvCommitRollbackJournal)->Unit(benchmark::kMicrosecond);

void BM_PdvCommitWalSynchronousFull(benchmark::State& state) {
  Shop shop(local_store::Journal::wal);
  for (auto _ : state) {
    const auto command = Shop::sale();
    commit_once(shop, command);
  }
}
BENCHMARK(BM_PdvCommitWalSynchronousFull)->Unit(benchmark::kMicrosecond);

void BM_PdvCommitKeptRollbackJournal(benchmark::State& state) {
  Shop shop(local_store::Journal::rollback);
  auto db = local_store::open_local_store(shop.file, true, {}, shop.journal);
  for (auto _ : state) commit_kept(shop, db, Shop::sale(), false);
}
BENCHMARK(BM_PdvCommitKeptRollbackJournal)->Unit(benchmark::kMicrosecond);

void BM_PdvCommitKeptWalSynchronousFull(benchmark::State& state) {
  Shop shop(local_store::Journal::wal);
  auto db = local_store::open_local_store(shop.file, true, {}, shop.journal);
  for (auto _ : state) commit_kept(shop, db, Shop::sale(), false);
}
BENCHMARK(BM_PdvCommitKeptWalSynchronousFull)->Unit(benchmark::kMicrosecond);

void BM_PdvCommitKeptWalCheckpointEachCommit(benchmark::State& state) {
  Shop shop(local_store::Journal::wal);
  auto db = local_store::open_local_store(shop.file, true, {}, shop.journal);
  for (auto _ : state) commit_kept(shop, db, Shop::sale(), true);
}
BENCHMARK(BM_PdvCommitKeptWalCheckpointEachCommit)->Unit(benchmark::kMicrosecond);

void BM_PerCommandOpenAloneRollbackJournal(benchmark::State& state) {
  Shop shop(local_store::Journal::rollback);
  for (auto _ : state) open_only(shop);
}
BENCHMARK(BM_PerCommandOpenAloneRollbackJournal)->Unit(benchmark::kMicrosecond);

// The real body in the real frame (gate, the store's own journal), as `pdv_commit` runs it.
void BM_PdvCommitInTheFrame(benchmark::State& state) {
  Shop shop(local_store::store_journal);
  for (auto _ : state) {
    const auto command = Shop::sale();
    benchmark::DoNotOptimize(
        engine_frame::in_store(shop.state, store, {.permission = pdv_bodies::commit_permission(command.action)},
                               [&](engine_frame::Frame& frame) { return pdv_bodies::commit(frame, command); }));
  }
}
BENCHMARK(BM_PdvCommitInTheFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

// The repetitions of the benchmarks run interleaved in random order, so that a busy spell of the
// machine weighs on every journal alike.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleaved = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleaved.data());
  return vexul::bench::run_with_floor(static_cast<int>(args.size()), args.data(), "BM_OneFsync");
}
