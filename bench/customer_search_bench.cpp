// The customer search over 20,000 customers, one search per keystroke as the cashier types a
// name, a phone with its mask, a CPF with its dots, or a name and a number:
// - the directory's search (`list_ux_customers`), and the same as the answer's text;
// - the whole `ux_customers` body in the engine frame (gate, store opened, permission), its answer
//   text included;
// - the first keystroke after a write, which reads the directory again.
// Each iteration is one keystroke, each repetition types the whole sequence once; the counters
// give the median and the worst keystroke. The floor is one plain scan of the customers table.
// bench-deps: vexul_desktop_engine vexul_customers vexul_access vexul_storage vexul_support

#include "customers/customer_data.h"
#include "desktop_engine/customer_bodies.h"
#include "storage/establishment_storage.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"
#include "per_keystroke.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace {

using namespace vexul;

using bench::store;
constexpr int customer_count = 20'000;

constexpr std::array<const char*, 16> first_names = {"Maria",    "José",   "Ana",   "João",   "Antônio", "Francisca",
                                                     "Carlos",   "Paulo",  "Lúcia", "Pedro",  "Marcos",  "Luiz",
                                                     "Raimunda", "Sandra", "Bruno", "Juliana"};
constexpr std::array<const char*, 12> last_names = {"Silva", "Santos",  "Oliveira", "Souza", "Rodrigues", "Ferreira",
                                                    "Alves", "Pereira", "Lima",     "Gomes", "Costa",     "Ribeiro"};

std::vector<std::string> keystrokes() {
  std::vector<std::string> out;
  for (const std::string word : {"maria sou", "(11) 98765-0", "529.982.2", "ribeiro 77", "zzz"}) {
    for (std::size_t n = 1; n <= word.size(); ++n) out.push_back(word.substr(0, n));
  }
  return out;
}
std::int64_t keystroke_count() { return static_cast<std::int64_t>(keystrokes().size()); }

struct Directory {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  sqlite::Connection db;

  Directory() {
    db = establishment_storage::open_establishment_database(legacy, store);
    bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db);
    sqlite::Transaction transaction(db);
    auto row = db.prepare(
        "INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) "
        "VALUES(?1,?2,?3,?4,?5,1,?6)");
    for (int n = 0; n < customer_count; ++n) {
      char id[37];
      std::snprintf(id, sizeof id, "c0000000-0000-4000-8000-%012d", n);
      char phone[16];
      std::snprintf(phone, sizeof phone, "11%09d", 900000000 + n * 7919 % 100000000);
      char cpf[16];
      std::snprintf(cpf, sizeof cpf, "%011lld", 10000000000LL + static_cast<long long>(n) * 104729 % 89999999999LL);
      const std::string name = std::string(first_names[n % first_names.size()]) + " " +
                               last_names[(n / 16) % last_names.size()] + " " + std::to_string(n);
      const nlohmann::json document = {{"name", name},
                                       {"phone", phone},
                                       {"cpf", cpf},
                                       {"city", "SÃO PAULO"},
                                       {"active", true},
                                       {"person_type", "PF"},
                                       {"notes", "cliente desde 2020"}};
      row.bind_all(store, id, name, phone, n % 50 != 0, document.dump()).run();
      row.reset();
    }
    bench::add_operator(db, {{"sales.read", true}});
    transaction.commit();
    db.exec("ANALYZE");
    bench::sign_in(state);
  }
};

Directory& directory() {
  static auto* shared = new Directory();
  return *shared;
}

void BM_Floor_PlainScanOfTheCustomers(benchmark::State& state) {
  auto& shop = directory();
  auto scan = shop.db.prepare("SELECT count(*) FROM ux_customers WHERE establishment_id=?1 AND name LIKE '%zzzz%'");
  for (auto _ : state) {
    scan.bind_all(store);
    scan.step();
    benchmark::DoNotOptimize(scan.column_int64(0));
    scan.reset();
  }
}
BENCHMARK(BM_Floor_PlainScanOfTheCustomers)->Unit(benchmark::kMillisecond);

void BM_DirectorySearchPerKeystroke(benchmark::State& state) {
  auto& shop = directory();
  bench::per_keystroke(state, keystrokes(),
                       [&](const std::string& term) { return customer_data::list_ux_customers(shop.db, store, term); });
}
BENCHMARK(BM_DirectorySearchPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

void BM_DirectoryAnswerTextPerKeystroke(benchmark::State& state) {
  auto& shop = directory();
  bench::per_keystroke(state, keystrokes(), [&](const std::string& term) {
    return customer_data::list_ux_customers_text(shop.db, store, term);
  });
}
BENCHMARK(BM_DirectoryAnswerTextPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

// The first keystroke after a write (a sale committed meanwhile, here a touched customer): the
// directory is read again.
void BM_FirstSearchAfterAWrite(benchmark::State& state) {
  auto& shop = directory();
  auto touch = shop.db.prepare("UPDATE ux_customers SET revision=revision WHERE establishment_id=?1 AND rowid=1");
  for (auto _ : state) {
    state.PauseTiming();
    touch.bind_all(store);
    touch.run();
    touch.reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(customer_data::list_ux_customers_text(shop.db, store, "m"));
  }
}
BENCHMARK(BM_FirstSearchAfterAWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UxCustomersPerKeystroke(benchmark::State& state) {
  auto& shop = directory();
  bench::per_keystroke(state, keystrokes(),
                       [&](const std::string& term) { return customer_bodies::ux_customers(shop.state, store, term); });
}
BENCHMARK(BM_UxCustomersPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_PlainScanOfTheCustomers")
