// The backup made before an update is installed, over a data folder whose one store holds 50,000
// sales (two items and one payment each): every database copied with VACUUM INTO into a new
// backup folder. The floor is a plain copy of the same store file, measured in the same run.
// bench-deps: vexul_updates vexul_storage

#include "common/temp_dir.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"
#include "support/uuid.h"
#include "updates/update_backup.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace vexul;
namespace fs = std::filesystem;

constexpr const char* store = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr int sales = 50'000;

struct DataFolder {
  testing::TempDir dir;
  fs::path data = dir / "br.com.vexul.desktop";
  fs::path legacy = data / "vexul.sqlite3";
  fs::path store_file;

  DataFolder() {
    fs::create_directories(data);
    local_store::open_local_store(legacy);
    store_file = establishment_storage::resolve_establishment_database(legacy, store);
    auto db = local_store::open_local_store(store_file);
    const std::string terminal = uuid::new_v4();
    db.exec("BEGIN");
    db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa')")
        .bind_all(store, terminal)
        .run();
    auto sale = db.prepare(
        "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,notes) "
        "VALUES(?1,?2,?3,?4,?5,'venda de balcão')");
    auto item = db.prepare(
        "INSERT INTO local_sale_items(establishment_id,sale_id,id,product_id,quantity_milliunits,unit_price_cents,"
        "catalog_version,stock_at_capture_milliunits,unit) VALUES(?1,?2,?3,?4,1000,?5,1,5000,'UN')");
    auto payment = db.prepare(
        "INSERT INTO local_payments(establishment_id,sale_id,id,method,amount_cents,tendered_cents) "
        "VALUES(?1,?2,?3,'cash',?4,?4)");
    const std::string operator_id = uuid::new_v4();
    for (int i = 0; i < sales; ++i) {
      const std::string id = uuid::new_v4();
      const std::int64_t price = 1000 + i % 5000;
      sale.bind_all(store, id, terminal, operator_id, 2 * price).run();
      sale.reset();
      for (int line = 0; line < 2; ++line) {
        item.bind_all(store, id, uuid::new_v4(), uuid::new_v4(), price).run();
        item.reset();
      }
      payment.bind_all(store, id, uuid::new_v4(), 2 * price).run();
      payment.reset();
    }
    db.exec("COMMIT");
  }
};

DataFolder& folder() {
  static DataFolder made;
  return made;
}

void BM_BackupBeforeUpdate(benchmark::State& state) {
  auto& data = folder();
  for (auto _ : state) {
    update_backup::backup_before_update(data.legacy);
    state.PauseTiming();
    fs::remove_all(data.data / "update-backups");
    state.ResumeTiming();
  }
  state.counters["store_MiB"] = static_cast<double>(fs::file_size(data.store_file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BackupBeforeUpdate)->Unit(benchmark::kMillisecond);

// The floor: the store's file copied as bytes.
void BM_PlainCopy(benchmark::State& state) {
  auto& data = folder();
  const fs::path target = data.dir / "copia.sqlite3";
  for (auto _ : state) {
    fs::copy_file(data.store_file, target);
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainCopy")
