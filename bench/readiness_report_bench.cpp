// The readiness report of a shop with history: `build_readiness_report` of a store whose 22 digest
// tables all hold rows (50,000 sales, each with its outbox row, its sync control, its cash movement
// and a synced PDV operation, and 1,000 rows in each other table), every queue row finished so the
// whole cost is the evaluation's reads and the digest. Its peak memory is measured from the start
// of the report (the high-water mark is reset after the fill). Beside it, one plain pass reading
// every column of the same rows, the least any digest of them costs. The floor is one schema load
// of the same file.
// bench-deps: vexul_readiness vexul_storage vexul_access vexul_support

#include "readiness/primary_choice.h"
#include "storage/establishment_storage.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vexul;
using bench::store;

constexpr int sales = 50'000;
constexpr int other_rows = 1'000;

// The tables that hold one row per sale.
bool per_sale(std::string_view table) {
  return table == "local_sale_outbox" || table == "local_sale_sync_control" || table == "cash_movements" ||
         table == "pdv_operations";
}

// The finished value of a column the evaluation selects on, or nothing.
const char* finished(std::string_view table, std::string_view column) {
  if (column == "state") return table == "patch30_outbox" || table == "card_settlement_outbox" ? "confirmed" : "synced";
  if (column == "status" && table == "cash_sessions") return "closed";
  if (column == "display_state") return "synced";
  return nullptr;
}

struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store);

  Shop() {
    {
      auto db = establishment_storage::open_establishment_database(legacy, store);
      bench::bind_terminal(db);
    }
    // Plain rows of every column, written without the triggers and checks that guard real writes.
    auto raw = sqlite::Connection::open(file);
    raw.exec("PRAGMA foreign_keys=OFF; PRAGMA ignore_check_constraints=ON; PRAGMA synchronous=OFF");
    std::vector<std::string> triggers;
    for (auto list = raw.prepare("SELECT name FROM sqlite_master WHERE type='trigger'"); list.step();) {
      triggers.push_back(list.column_text(0));
    }
    for (const auto& name : triggers) raw.exec("DROP TRIGGER " + name);
    raw.exec("BEGIN");
    for (std::string_view table : primary_choice::readiness_table_list) {
      if (table == "terminal_bindings") continue;
      struct Column {
        std::string name, type;
      };
      std::vector<Column> columns;
      auto info = raw.prepare("SELECT name,type FROM pragma_table_info(?1)");
      info.bind(1, table);
      while (info.step()) columns.push_back({info.column_text(0), info.column_text(1)});
      std::string names, marks;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        names += (i ? "," : "") + columns[i].name;
        marks += (i ? ",?" : "?") + std::to_string(i + 1);
      }
      auto insert = raw.prepare("INSERT INTO " + std::string(table) + "(" + names + ") VALUES(" + marks + ")");
      const int rows = per_sale(table) ? sales : other_rows;
      for (int r = 1; r <= rows; ++r) {
        insert.reset();
        for (std::size_t i = 0; i < columns.size(); ++i) {
          const int index = static_cast<int>(i) + 1;
          const auto& [name, type] = columns[i];
          if (name == "establishment_id") insert.bind(index, store);
          else if (const char* value = finished(table, name)) insert.bind(index, value);
          else if (name == "requires_review" || name == "excluded") insert.bind(index, 0);
          else if (type == "INTEGER") insert.bind(index, static_cast<std::int64_t>(r));
          else if (type == "REAL") insert.bind(index, r + 0.5);
          else insert.bind(index, bench::uuid("5a1e0000", r) + ":" + name);
        }
        insert.run();
      }
    }
    raw.exec("COMMIT");
  }
};

Shop& shop() {
  static Shop made;
  return made;
}

// Resets the process's high-water mark of resident memory, then reads it back in MB.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_memory_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_SchemaLoad(benchmark::State& state) {
  auto& s = shop();
  for (auto _ : state) {
    auto db = sqlite::Connection::open(s.file, SQLITE_OPEN_READONLY);
    benchmark::DoNotOptimize(sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master"));
  }
}
BENCHMARK(BM_SchemaLoad)->Unit(benchmark::kMillisecond);

void BM_PlainPassOverThe22Tables(benchmark::State& state) {
  auto& s = shop();
  auto db = sqlite::Connection::open(s.file, SQLITE_OPEN_READONLY);
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (std::string_view table : primary_choice::readiness_table_list) {
      auto rows = db.prepare("SELECT * FROM " + std::string(table) + " WHERE establishment_id=?1");
      rows.bind(1, store);
      while (rows.step()) {
        for (int c = 0; c < sqlite3_column_count(rows.handle()); ++c) bytes += sqlite3_column_bytes(rows.handle(), c);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PlainPassOverThe22Tables)->Unit(benchmark::kMillisecond);

void BM_ReadinessReportOf50000Sales(benchmark::State& state) {
  auto& s = shop();
  auto db = establishment_storage::open_establishment_database(s.legacy, store);
  reset_peak_memory();
  for (auto _ : state) {
    const auto report = primary_choice::build_readiness_report(db, store);
    if (!report.blockers.empty()) state.SkipWithError("the filled store should have no blocker");
    benchmark::DoNotOptimize(report.snapshot_hash.data());
  }
  state.counters["peak_rss_MB"] = peak_memory_mb();
}
BENCHMARK(BM_ReadinessReportOf50000Sales)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_SchemaLoad")
