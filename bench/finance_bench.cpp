// The finance screen's read and the card-fee batch on a shop with history. `finance_read` of a book
// of 2,000 titles and 10,000 ledger entries, answered as compact JSON as the command answers it;
// and a batch of 200 card settlements among 20,000 card movements of this terminal (each batch on
// 200 payments not settled before, so every iteration does the whole work). The floor is one
// schema load of the same file.
// bench-deps: vexul_finance vexul_storage vexul_access vexul_support

#include "finance/card_fees.h"
#include "finance/finance_read.h"
#include "storage/establishment_storage.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace vexul;
using nlohmann::json;

using bench::operator_id;
using bench::store;

// `kind` has to be eight characters: with the fixed middle and twelve digits the text is 36
// characters, and the buffer's last byte holds the terminator. A longer `kind` would cut the final
// digits and make different numbers share an id. id("7a000000", 5) gives
// 7a000000-0000-4000-8000-000000000005.
std::string id(const char* kind, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", kind, n);
  return text;
}

constexpr int titles = 2'000;
constexpr int entries = 10'000;
constexpr int movements = 20'000;
constexpr int batch_size = 200;

// Member order matters: `legacy` is built from `dir`, `db` from `legacy`, `terminal` from `db`.
// Destruction runs in reverse, so the connection closes before the directory object goes.
struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store);
  sqlite::Connection db = establishment_storage::open_establishment_database(legacy, store);
  std::string terminal = bench::bind_terminal(db);
  local_session::LocalSession session{store, "Loja", operator_id, true, 1};

  Shop() {
    bench::mark_catalogue_pulled(db);
    const json user = {{"name", "Ana"},
                       {"login", "ana"},
                       {"role", "admin"},
                       {"active", true},
                       {"permissions", {{"cash.manage", true}, {"settings.manage", true}, {"reports.read", true}}}};
    // The user row carries the same `operator_id` as `session`. The insert names no columns, so a
    // column added to the table makes it fail here.
    db.prepare("INSERT INTO operational_records VALUES(?1,'user',?2,1,?3)")
        .bind_all(store, operator_id, user.dump())
        .run();
  }

  // Fills one account, the titles and their entries in a single transaction, so the rows don't
  // each pay for a commit.
  void fill_book() {
    sqlite::Transaction transaction(db);
    auto record = db.prepare("INSERT INTO finance_records VALUES(?1,?2,?3,1,?4)");
    record
        .bind_all(store, "account", id("ac000000", 1),
                  json{{"name", "Banco"}, {"opening_cents", 0}, {"active", true}}.dump())
        .run();
    for (int t = 1; t <= titles; ++t) {
      const json document = {{"name", "Título " + std::to_string(t)},
                             {"party", "Fornecedor"},
                             {"amount_cents", 1'000'000},
                             {"due_on", "2026-05-10"},
                             {"status", "open"},
                             {"recurrence", "none"}};
      // The statement has already run for the account, and SQLite refuses new bindings on a
      // stepped statement until it is reset.
      record.reset();
      record.bind_all(store, t % 2 ? "payable" : "receivable", id("7a000000", t), document.dump()).run();
    }
    auto event =
        db.prepare("INSERT INTO finance_outbox(operation,establishment_id,event,sequence) VALUES(?1,?2,?3,?4)");
    auto entry = db.prepare("INSERT INTO finance_entries VALUES(?1,?2,?2,?3,?4,?5,?6,?6,'2026-05-02',?7,NULL)");
    for (int e = 1; e <= entries; ++e) {
      // Spreads the entries evenly, five to a title: entry 1 goes to title 2, entry 1,999 to title
      // 2,000 and entry 2,000 to title 1. Five entries of 100 cents leave each title far below its
      // 1,000,000.
      const int t = 1 + e % titles;
      const std::string operation = id("0f000000", e);
      const json document = {
          {"account_id", id("ac000000", 1)}, {"amount_cents", 100}, {"method", "pix"}, {"notes", "baixa"}};
      event.reset();
      event.bind_all(operation, store, json{{"operation", operation}, {"protocol", "finance_local_patch29"}}.dump(), e)
          .run();
      entry.reset();
      // The kind follows the same odd/even rule as the title's own row above; changing one alone
      // would leave entries pointing at a kind and id that don't exist together.
      entry
          .bind_all(store, operation, id("ac000000", 1), t % 2 ? "payable" : "receivable", id("7a000000", t), 100,
                    document.dump())
          .run();
    }
    transaction.commit();
  }

  void fill_card_movements() {
    sqlite::Transaction transaction(db);
    db.prepare("INSERT INTO cash_sessions VALUES(?1,'a1111111-1111-4111-8111-111111111111',?2,'open',1,'{}','')")
        .bind_all(store, terminal)
        .run();
    auto insert = db.prepare(
        "INSERT INTO cash_movements "
        "VALUES(?1,?2,'a1111111-1111-4111-8111-111111111111',?2,?3,?4,'sale',?5,'',?6,?7,0)");
    for (int m = 1; m <= movements; ++m) {
      char at[32];
      // One second per movement, which keeps the times distinct within one day: movement 3,661
      // falls at 01:01:01 and the last, 20,000, at 05:33:20.
      std::snprintf(at, sizeof at, "2026-05-01T%02d:%02d:%02dZ", (m / 3600) % 24, (m / 60) % 60, m % 60);
      insert.reset();
      insert
          .bind_all(store, id("0e000000", m), terminal, operator_id, at,
                    json{{m % 2 ? "debit" : "credit", 5'000}, {"pix", 100}}.dump(), id("5a1e0000", m))
          .run();
    }
    transaction.commit();
  }

  // The settlements of the next 200 payments not settled before.
  std::vector<card_fees::SettlementCommand> next_batch() {
    std::vector<card_fees::SettlementCommand> batch;
    for (int i = 0; i < batch_size; ++i) {
      // Incremented before use because movements are numbered from 1: the first batch takes 1 to
      // 200, the second 201 to 400. Past `movements` the ids would name no sale.
      const int m = ++settled;
      batch.push_back({id("0c000000", m), id("5a1e0000", m), m % 2 ? "debit" : "credit", 5'000, 4'900, "2026-05-02",
                       "Extrato", true, true, std::nullopt});
    }
    return batch;
  }
  int settled = 0;
};

void BM_SchemaLoad(benchmark::State& state) {
  Shop shop;
  for (auto _ : state) {
    // A new connection per iteration, since SQLite keeps a parsed schema for the connection's
    // life; the query forces the load, which opening alone doesn't do.
    auto db = sqlite::Connection::open(shop.file, SQLITE_OPEN_READONLY);
    benchmark::DoNotOptimize(sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master"));
  }
}
BENCHMARK(BM_SchemaLoad)->Unit(benchmark::kMillisecond);

void BM_FinanceReadOf2000TitlesAnd10000Entries(benchmark::State& state) {
  Shop shop;
  shop.fill_book();
  for (auto _ : state) {
    benchmark::DoNotOptimize(finance::read_finance(shop.db, shop.session));
  }
}
BENCHMARK(BM_FinanceReadOf2000TitlesAnd10000Entries)->Unit(benchmark::kMillisecond);

void BM_CardSettlementBatchOf200Among20000Movements(benchmark::State& state) {
  Shop shop;
  shop.fill_card_movements();
  for (auto _ : state) {
    // Building the batch formats 400 ids, which is kept out of the measured time.
    state.PauseTiming();
    const auto batch = shop.next_batch();
    state.ResumeTiming();
    benchmark::DoNotOptimize(card_fees::commit_card_settlement_batch(shop.db, shop.session, batch, 1'777'714'200));
  }
}
// Each iteration settles 200 new payments: 5 iterations in each of the 9 repetitions stay within
// the 20,000.
BENCHMARK(BM_CardSettlementBatchOf200Among20000Movements)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_SchemaLoad")
