// Committing a sale: the `pdv_commit` body for a sale of 5 lines paid in 2 payments, under each
// journal the store could use: the rollback journal with synchronous=EXTRA and WAL with
// synchronous=FULL, each on a connection kept between commits (the checks of an open made again
// before each, session guard, permission, BEGIN IMMEDIATE ... COMMIT) and, as before connections
// were kept, with a per-command open and close; WAL kept with a full checkpoint after each commit
// too (what keeping the WAL empty between commands would cost); the same body in the real engine
// frame with the journal the store uses; and the frame's steps alone around an empty transaction,
// to tell the open from the commit; the frame's commit again once today's session holds 1,500
// sales, on a store after a year of selling (50,000 products, 365 days of 60 sales) and on a shop
// holding 3,000 card settlements of earlier sessions; and, on those stores, what one commit asks
// of SQLite (statements run and compiled, pages written, frames appended to the WAL), as counters.
// The floor is one fsync of a 4 KiB write on the same file system; beside it, one durable
// transaction of the store's journal writing one small row.
//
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
#include "sale_shop.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vexul;

using bench::BusySessionShop;
using bench::copy_kept_shop;
using bench::operator_id;
using bench::product_id;
using bench::Shop;
using bench::store;

// Makes `shop` a shop after a year of selling: 50,000 more products on file, `today` sales committed
// in the open session, and those same sales copied into each of 365 earlier days, each day its own
// closed cash session with every row a sale leaves (synced by now), under ids of that day.
void sell_for_a_year(Shop& shop, int today) {
  const auto& file = shop.file;
  const auto journal = shop.journal;
  {
    auto db = local_store::open_local_store(file, true, {}, journal);
    db.prepare(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<50000) INSERT INTO products("
          "establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,version,updated_at,"
          "catalog_details_valid) SELECT ?1,printf('0c000000-0000-4000-8000-%012d',i),'C'||i,'Produto do catálogo '||i,"
          "'un',100+i%5000,100000,'active',1,'2026-01-01T00:00:00.000Z',1 FROM n")
        .bind_all(store)
        .run();
  }
  for (int n = 0; n < today; ++n) {
    const auto command = Shop::sale();
    engine_frame::in_store(shop.state, bench::store, {.permission = pdv_bodies::commit_permission(command.action)},
                           [&](engine_frame::Frame& frame) { return pdv_bodies::commit(frame, command); });
  }
  {
    auto db = local_store::open_local_store(file, true, {}, journal);
    sqlite::Transaction year(db, sqlite::Transaction::Mode::Immediate);
    // Each column that holds an id of the day takes the day's number as its first eight digits.
    struct Copy {
      const char* table;
      std::vector<std::string> day_ids;
      const char* fixed = "";
    };
    const std::vector<Copy> copies = {
        {"cash_sessions", {"id"}, "status='closed'"},
        {"local_sales", {"id", "cash_session_id"}, "status='synced'"},
        {"local_sale_items", {"sale_id", "id"}},
        {"local_payments", {"sale_id", "id"}},
        {"local_stock_movements", {"sale_id"}},
        {"local_sale_outbox", {"operation_id"}, "state='synced'"},
        {"pdv_operations", {"operation_id", "entity_id"}, "state='synced'"},
        {"pdv_heads", {"entity_id"}},
        {"cash_movements", {"id", "session_id", "operation_id", "sale_id"}},
        {"cash_financial_context", {"operation_id", "session_id", "sale_id"}},
    };
    for (const auto& copy : copies) {
      std::vector<std::string> columns;
      auto info = db.prepare(std::string("SELECT name FROM pragma_table_info('") + copy.table + "') ORDER BY cid");
      while (info.step()) columns.push_back(info.column_text(0));
      std::string list;
      std::string values;
      for (const auto& column : columns) {
        const bool day_id = std::find(copy.day_ids.begin(), copy.day_ids.end(), column) != copy.day_ids.end();
        const std::string fixed = copy.fixed;
        const bool fixed_here = fixed.starts_with(column + "=");
        list += (list.empty() ? "" : ",") + column;
        values += values.empty() ? "" : ",";
        if (day_id) {
          values += "CASE WHEN " + column + " IS NULL THEN NULL ELSE printf('%08x',d)||substr(" + column + ",9) END";
        } else if (fixed_here) {
          values += fixed.substr(column.size() + 1);
        } else {
          values += column;
        }
      }
      db.exec(std::string("WITH RECURSIVE days(d) AS (SELECT 1 UNION ALL SELECT d+1 FROM days WHERE d<365) INSERT "
                          "INTO ") +
              copy.table + "(" + list + ") SELECT " + values + " FROM " + copy.table + ",days");
    }
    // The copied sales' sync rows (made by the outbox's trigger) are synced too.
    db.exec(
        "UPDATE local_sale_sync_control SET display_state='synced' WHERE operation_id IN(SELECT operation_id FROM "
        "local_sale_outbox WHERE state='synced')");
    year.commit();
  }
}

// The shop after a year of selling with 60 sales today.
struct YearShop : Shop {
  YearShop() : Shop(local_store::store_journal) {
    copy_kept_shop(*this, "year.sqlite3", [](Shop& shop) { sell_for_a_year(shop, 60); });
  }
};

// The shop once 3,000 card payments of earlier days were settled: a closed session of its own and
// one per-sale settlement for each, with its queued intent, as the card-fee screen records them.
struct CardSettledShop : Shop {
  CardSettledShop() : Shop(local_store::store_journal) {
    auto db = local_store::open_local_store(file, true, {}, journal);
    constexpr const char* earlier = "a2222222-2222-4222-8222-222222222222";
    db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,'t','closed',1,'{}','')").bind_all(store, earlier).run();
    db.prepare(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) INSERT INTO card_settlements "
          "SELECT ?1,printf('0d000000-0000-4000-8000-%012d',i),printf('0e000000-0000-4000-8000-%012d',i),?2,'t',"
          "CASE i%2 WHEN 0 THEN 'debit' ELSE 'credit' END,1000+i,980+i,20,printf('2026-%02d-%02d',1+i%12,1+i%28),"
          "'ref','2026-04-30T12:00:00.000Z',?3,'t' FROM n")
        .bind_all(store, earlier, operator_id)
        .run();
    db.prepare(
          "INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at) SELECT id,?1,"
          "'{\"command\":{\"provider\":\"Stone\"}}','2026-04-30T12:00:00.000Z' FROM card_settlements")
        .bind_all(store)
        .run();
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
  bench::FsyncProbe probe;
  for (auto _ : state) {
    if (!probe.once()) {
      state.SkipWithError("write or fsync failed");
      break;
    }
  }
}
BENCHMARK(BM_OneFsync)->Unit(benchmark::kMicrosecond);

// The other floor: one durable transaction of the store's journal writing one small row.
void BM_OneDurableTransaction(benchmark::State& state) {
  Shop shop(local_store::store_journal);
  auto db = local_store::open_local_store(shop.file, true, {}, shop.journal);
  db.exec("CREATE TABLE floor(n INTEGER PRIMARY KEY, v TEXT)");
  auto insert = db.prepare("INSERT INTO floor(v) VALUES('0123456789abcdef')");
  for (auto _ : state) {
    sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
    insert.run();
    insert.reset();
    transaction.commit();
  }
}
BENCHMARK(BM_OneDurableTransaction)->Unit(benchmark::kMicrosecond);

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

// The real body in the real frame (gate, the store's own journal), as `pdv_commit` runs it; `seen`
// is handed the store's connection inside each body.
template <class Seen>
void commit_in_the_frame(Shop& shop, Seen&& seen) {
  const auto command = Shop::sale();
  benchmark::DoNotOptimize(engine_frame::in_store(shop.state, store,
                                                  {.permission = pdv_bodies::commit_permission(command.action)},
                                                  [&](engine_frame::Frame& frame) {
                                                    seen(frame.db());
                                                    return pdv_bodies::commit(frame, command);
                                                  }));
}

// One commit in the frame per iteration; each commit's own time is kept, and the median and the
// 95th percentile of the repetition are reported as counters.
void commits_in_the_frame(benchmark::State& state, Shop& shop) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto started = Clock::now();
    commit_in_the_frame(shop, [](sqlite::Connection&) {});
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["commit_median_ms"] = samples[samples.size() / 2];
  state.counters["commit_p95_ms"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}

void BM_PdvCommitInTheFrame(benchmark::State& state) {
  Shop shop(local_store::store_journal);
  commits_in_the_frame(state, shop);
}
BENCHMARK(BM_PdvCommitInTheFrame)->Unit(benchmark::kMicrosecond);

// The first hundred sales of a day, always the same work: the count of instructions per commit
// (callgrind) compares two builds with it.
void BM_PdvCommitFirstHundredOfTheDay(benchmark::State& state) {
  Shop shop(local_store::store_journal);
  commits_in_the_frame(state, shop);
}
BENCHMARK(BM_PdvCommitFirstHundredOfTheDay)->Iterations(100)->Unit(benchmark::kMicrosecond);

// The same once today's session holds 1,500 sales: a busy counter's evening.
void BM_PdvCommitInTheFrameAfter1500Sales(benchmark::State& state) {
  BusySessionShop shop;
  commits_in_the_frame(state, shop);
}
BENCHMARK(BM_PdvCommitInTheFrameAfter1500Sales)->Unit(benchmark::kMicrosecond);

// The same after a year of selling, with 60 sales already in today's session.
void BM_PdvCommitInTheFrameYearOfSales(benchmark::State& state) {
  YearShop shop;
  commits_in_the_frame(state, shop);
}
BENCHMARK(BM_PdvCommitInTheFrameYearOfSales)->Unit(benchmark::kMicrosecond);

// The same on a shop holding 3,000 card settlements of earlier sessions, none of the open one.
void BM_PdvCommitInTheFrameCardSettlements(benchmark::State& state) {
  CardSettledShop shop;
  commits_in_the_frame(state, shop);
}
BENCHMARK(BM_PdvCommitInTheFrameCardSettlements)->Unit(benchmark::kMicrosecond);

// What one commit in the frame asks of SQLite, counted on the kept connection after a first commit
// compiled what it could: the statements run (a trigger's own statements apart), those among them
// compiled for this run, the pages the pager wrote out (each time it wrote one) and the frames the
// commit appended to the WAL (each page the sale changed, once).
struct StatementCount {
  std::int64_t run = 0;
  std::int64_t in_triggers = 0;
  std::int64_t compiled = 0;
};

int count_statement(unsigned, void* context, void* statement, void* sql) {
  auto& count = *static_cast<StatementCount*>(context);
  if (std::string_view(static_cast<const char*>(sql)).starts_with("--")) {
    ++count.in_triggers;
    return 0;
  }
  ++count.run;
  // A statement compiled before and kept has run before.
  if (sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_RUN, 0) == 0) ++count.compiled;
  return 0;
}

// The frames each commit appends to the WAL, told by the WAL hook with the frames the log holds;
// the hook then checkpoints as SQLite's own (which it replaces) does at 1,000 frames. A log that
// holds fewer frames than at the last commit was written again from its start (a checkpoint that
// a reader held back leaves it to grow on).
struct LogFrames {
  int in_log = 0;
  std::int64_t appended = 0;
  std::int64_t commits = 0;
};

int count_log_frames(void* context, sqlite3* db, const char* name, int frames) {
  auto& log = *static_cast<LogFrames*>(context);
  log.appended += frames >= log.in_log ? frames - log.in_log : frames;
  ++log.commits;
  log.in_log = frames;
  if (frames >= 1000) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

void count_statements_and_pages(benchmark::State& state, Shop& shop) {
  StatementCount count;
  LogFrames log;
  sqlite3* traced = nullptr;
  const auto trace = [&](sqlite::Connection& db) {
    if (db.handle() == traced) return;
    traced = db.handle();
    sqlite3_trace_v2(traced, SQLITE_TRACE_STMT, count_statement, &count);
    sqlite3_wal_hook(traced, count_log_frames, &log);
  };
  commit_in_the_frame(shop, trace);
  count = {};
  log.appended = 0;
  log.commits = 0;
  // The first commit's pages, and those of the connection's work before it, are not counted.
  int written = 0;
  int highest = 0;
  sqlite3_db_status(traced, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 1);
  std::int64_t pages = 0;
  for (auto _ : state) {
    commit_in_the_frame(shop, trace);
    sqlite3_db_status(traced, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 1);
    pages += written;
  }
  // The hook stays with the kept connection only while its counts live.
  sqlite3_wal_hook(traced, nullptr, nullptr);
  sqlite3_wal_autocheckpoint(traced, local_store::store_checkpoint_pages);
  const auto per_commit = [&](std::int64_t total) {
    return benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
  };
  state.counters["statements"] = per_commit(count.run);
  state.counters["trigger_statements"] = per_commit(count.in_triggers);
  state.counters["compiled"] = per_commit(count.compiled);
  state.counters["pages_written"] = per_commit(pages);
  // The frames appended, and the WAL commits each command made (the frame's own alone: one).
  state.counters["log_frames"] = per_commit(log.appended);
  state.counters["log_commits"] = per_commit(log.commits);
}

void BM_PdvCommitStatementsAndPages(benchmark::State& state) {
  Shop shop(local_store::store_journal);
  count_statements_and_pages(state, shop);
}
BENCHMARK(BM_PdvCommitStatementsAndPages)->Unit(benchmark::kMicrosecond);

void BM_PdvCommitStatementsAndPagesYearOfSales(benchmark::State& state) {
  YearShop shop;
  count_statements_and_pages(state, shop);
}
BENCHMARK(BM_PdvCommitStatementsAndPagesYearOfSales)->Unit(benchmark::kMicrosecond);

void BM_PdvCommitStatementsAndPagesAfter1500Sales(benchmark::State& state) {
  BusySessionShop shop;
  count_statements_and_pages(state, shop);
}
BENCHMARK(BM_PdvCommitStatementsAndPagesAfter1500Sales)->Unit(benchmark::kMicrosecond);

}  // namespace

// The repetitions of the benchmarks run interleaved in random order, so that a busy spell of the
// machine weighs on every journal alike.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string interleaved = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleaved.data());
  return vexul::bench::run_with_floor(static_cast<int>(args.size()), args.data(), "BM_OneFsync");
}
