// Product search over a replica of 50,000 products, one search per keystroke as the cashier types:
// prefixes of common and of rare words, of internal codes and of barcodes. Two searches:
// - the catalogue lookup's search (`search_catalog_products`, at most 100 rows);
// - the sale editor's `sale_products` in search mode, the whole body in the engine frame (gate,
//   store opened, guard, stock view, administration documents, 200 rows from the offset).
// Each iteration is one keystroke, and each repetition types the whole sequence once; the time is
// the mean keystroke and the counters give the median, the 95th percentile and the worst keystroke
// of the repetition. Also: every page of a keystroke as the sale window fetches them (on the store
// as built and once it holds a busy day's sales, each with its median and 95th percentile to the
// floor of its own repetition), and the first keystroke after a write, by the search's own
// connection or by another (a sync run's), the write never timed.
// The floor is one plain scan of the products table (a LIKE on the stored name, no folding), so
// the ratio says what folding and matching cost on top.
// bench-deps: vexul_desktop_engine vexul_catalog vexul_access vexul_storage vexul_support

#include "catalog/catalog_search.h"
#include "desktop_engine/catalog_bodies.h"
#include "engine/engine_frame.h"
#include "platform/clock.h"
#include "storage/catalog_tables.h"
#include "storage/establishment_storage.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"
#include "per_keystroke.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace vexul;

using bench::store;
constexpr int product_count = 50'000;

constexpr std::array<const char*, 30> common_words = {
    "Arroz",   "Feijão",   "Café",         "Açúcar",  "Leite",    "Óleo",     "Sabão",      "Macarrão",
    "Farinha", "Biscoito", "Refrigerante", "Suco",    "Água",     "Cerveja",  "Detergente", "Papel",
    "Sal",     "Molho",    "Chocolate",    "Queijo",  "Presunto", "Manteiga", "Iogurte",    "Pão",
    "Creme",   "Shampoo",  "Sabonete",     "Vinagre", "Tempero",  "Milho"};
constexpr std::array<const char*, 12> brands = {"Tio Zé",    "Boa Vista", "Camponesa", "Serra Azul",
                                                "Dona Ana",  "Ouro",      "Primavera", "Santa Fé",
                                                "Bom Preço", "Aurora",    "Vale",      "Estrela"};
constexpr std::array<const char*, 8> sizes = {"1 kg", "500 g", "2 L", "350 ml", "5 kg", "200 g", "1 L", "12 un"};
// Words a single product has.
constexpr std::array<const char*, 3> rare_words = {"Jabuticaba", "Pequi", "Canastra"};

// The keystrokes, each prefix as the search box holds it after one more key.
std::vector<std::string> keystrokes() {
  std::vector<std::string> out;
  for (const std::string word : {"arroz", "feijao", "jabuticaba", "pequi", "p01234", "7891234567"}) {
    for (std::size_t n = 1; n <= word.size(); ++n) out.push_back(word.substr(0, n));
  }
  return out;
}

// Every repetition types the whole sequence once, so each keystroke is measured as often as the
// others (an iteration count of the library's own choosing would stop after the first words).
std::int64_t keystroke_count() { return static_cast<std::int64_t>(keystrokes().size()); }

// A bound store with 50,000 confirmed products (one in ten with an administration document), an
// operator allowed to read sales, signed in.
struct Catalogue {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  sqlite::Connection db;

  Catalogue() {
    db = establishment_storage::open_establishment_database(legacy, store);
    bench::bind_terminal(db);
    bench::mark_catalogue_pulled(db);
    sqlite::Transaction transaction(db);
    auto product = db.prepare(
        "INSERT INTO products(establishment_id,id,internal_code,barcode,name,unit,price_cents,cost_cents,"
        "stock_milliunits,status,version,updated_at,catalog_details_valid,storage_location,supplier_code) "
        "VALUES(?1,?2,?3,?4,?5,'un',?6,?7,10000,'active',1,'2026-01-01T00:00:00Z',1,?8,?9)");
    auto document = db.prepare("INSERT INTO product_admin_cache VALUES(?1,?2,1,?3)");
    for (int n = 0; n < product_count; ++n) {
      char id[37];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
      char code[16];
      std::snprintf(code, sizeof code, "P%05d", n);
      char barcode[16];
      std::snprintf(barcode, sizeof barcode, "789%010d", n * 7919 % 1'000'000'000);
      std::string name = std::string(common_words[n % common_words.size()]) + " " + brands[(n / 30) % brands.size()] +
                         " " + sizes[(n / 360) % sizes.size()];
      if (n % 16'667 == 1) name += std::string(" ") + rare_words[static_cast<std::size_t>(n / 16'667)];
      const std::string location = "Corredor " + std::to_string(n % 40);
      const std::string supplier = "F-" + std::to_string(n % 900);
      product
          .bind_all(store, id, code, barcode, name, static_cast<std::int64_t>(100 + n % 9000),
                    static_cast<std::int64_t>(50 + n % 4000), location, supplier)
          .run();
      product.reset();
      if (n % 10 == 0) {
        const nlohmann::json admin = {{"supplier_code", supplier}, {"external_sku", "SKU-" + std::to_string(n)}};
        document.bind_all(store, id, admin.dump()).run();
        document.reset();
      }
    }
    bench::add_operator(db, {{"sales.read", true}});
    transaction.commit();
    db.exec("ANALYZE");
    bench::sign_in(state);
  }
};

Catalogue& catalogue() {
  static auto* shared = new Catalogue();  // built once for every benchmark of the run
  return *shared;
}

constexpr std::string_view plain_scan =
    "SELECT count(*) FROM products WHERE establishment_id=?1 AND name LIKE '%zzzz%'";

void BM_Floor_PlainScanOfTheProducts(benchmark::State& state) {
  auto& shop = catalogue();
  auto scan = shop.db.prepare(plain_scan);
  for (auto _ : state) {
    scan.bind_all(store);
    scan.step();
    benchmark::DoNotOptimize(scan.column_int64(0));
    scan.reset();
  }
}

// The median of a few plain scans, for a benchmark that reports its keystrokes against the floor.
double plain_scan_median_ms(Catalogue& shop) {
  using Clock = std::chrono::steady_clock;
  auto scan = shop.db.prepare(plain_scan);
  std::vector<double> samples;
  for (int n = 0; n < 9; ++n) {
    const auto started = Clock::now();
    scan.bind_all(store);
    scan.step();
    benchmark::DoNotOptimize(scan.column_int64(0));
    scan.reset();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}
BENCHMARK(BM_Floor_PlainScanOfTheProducts)->Unit(benchmark::kMillisecond);

void BM_LookupSearchPerKeystroke(benchmark::State& state) {
  auto& shop = catalogue();
  bench::per_keystroke(state, keystrokes(),
                       [&](const std::string& term) { return catalog::search_catalog_products(shop.db, store, term); });
}
BENCHMARK(BM_LookupSearchPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

void BM_SaleProductsPerKeystroke(benchmark::State& state) {
  auto& shop = catalogue();
  bench::per_keystroke(state, keystrokes(), [&](const std::string& term) {
    return engine_frame::in_store(shop.state, store, {.permission = "sales.read"}, [&](engine_frame::Frame& frame) {
      return catalog_bodies::sale_products(frame, {.term = term, .product = std::nullopt});
    });
  });
}
BENCHMARK(BM_SaleProductsPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

// Before the index: the same keystrokes answered by the plain query alone.
void BM_LookupPlainQueryPerKeystroke(benchmark::State& state) {
  auto& shop = catalogue();
  bench::per_keystroke(state, keystrokes(),
                       [&](const std::string& term) { return catalog::query_catalog_products(shop.db, store, term); });
}
BENCHMARK(BM_LookupPlainQueryPerKeystroke)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

// The sale window's fetch of a keystroke: every page of 200 from the first until a short one, its
// median and 95th percentile keystroke also as ratios to the floor.
void BM_SaleProductsEveryPageOfAKeystroke(benchmark::State& state) {
  auto& shop = catalogue();
  std::int64_t pages = 0;
  bench::per_keystroke(state, keystrokes(), [&](const std::string& term) {
    std::size_t rows = 0;
    for (std::uint64_t offset = 0;; offset += 200) {
      const auto page =
          engine_frame::in_store(shop.state, store, {.permission = "sales.read"}, [&](engine_frame::Frame& frame) {
            return catalog_bodies::sale_products(frame, {.term = term, .product = std::nullopt, .offset = offset});
          });
      rows += page.size();
      ++pages;
      if (page.size() < 200) break;
    }
    return rows;
  });
  state.counters["pages"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kAvgIterations);
  // The floor again in this repetition, untimed, so that its ratios hold even on a machine whose
  // speed changes between benchmarks.
  const double floor = plain_scan_median_ms(shop);
  state.counters["floor_ms"] = floor;
  state.counters["median_x_floor"] = state.counters["keystroke_median_ms"] / floor;
  state.counters["p95_x_floor"] = state.counters["keystroke_p95_ms"] / floor;
}
BENCHMARK(BM_SaleProductsEveryPageOfAKeystroke)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

// The same fetch once the store holds a busy day's sales: 1,500 sales of 3 lines each, their stock
// movements waiting for the cloud's receipt or already sent. Every product's stock counts its own
// movements; the day's others must cost it nothing. Registered after the benchmarks of the store
// without sales, which it leaves with these rows.
void BM_SaleProductsEveryPageOfAKeystrokeAfterADaysSales(benchmark::State& state) {
  auto& shop = catalogue();
  static const bool added = [&] {
    const std::string terminal = terminal_queries::read_installation_id(shop.db);
    sqlite::Transaction transaction(shop.db);
    auto operation = shop.db.prepare(
        "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
        "expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,'ana','sale',?2,0,'create',"
        "'{}','{}',?4)");
    auto movement = shop.db.prepare("INSERT INTO pdv_stock_movements VALUES(?1,?2,?3,-1000)");
    for (int sale = 0; sale < 1500; ++sale) {
      char id[37];
      std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012d", sale);
      operation.bind_all(store, id, terminal, sale % 4 == 0 ? "pending" : "synced").run();
      operation.reset();
      for (int line = 0; line < 3; ++line) {
        char product[37];
        std::snprintf(product, sizeof product, "00000000-0000-4000-8000-%012d",
                      (sale * 37 + line * 7919) % product_count);
        movement.bind_all(store, id, product).run();
        movement.reset();
      }
    }
    transaction.commit();
    return true;
  }();
  benchmark::DoNotOptimize(added);
  BM_SaleProductsEveryPageOfAKeystroke(state);
}

// Each keystroke right after a write, the write and its commit outside the timing. A catalogue page
// of 200 products (names rewritten) or a sale's stock taken from its 5 products, made as the
// commands make theirs, on the connection the search then runs on; or, by another connection, as a
// sync run writes through its own: the same page of names, or a commit of no product at all (the
// catalogue's completion stamp, written by every run).
constexpr std::string_view page_write =
    "UPDATE products SET name=name||'',version=version+1 WHERE rowid BETWEEN ?1 AND ?2";
constexpr std::string_view sale_write =
    "UPDATE products SET stock_milliunits=stock_milliunits-1000 WHERE rowid BETWEEN ?1 AND ?2";
constexpr std::string_view stamp_write =
    "UPDATE catalog_state SET last_completed_at=strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE ?1<=?2";

enum class Writer { the_search_connection, another_connection };

// `write`, bound to a range of `rows` products that moves on with each keystroke.
std::function<void(const std::string&)> untimed_write(Writer writer, std::string_view write, std::int64_t rows) {
  return [writer, write, rows, first = std::int64_t{1}](const std::string&) mutable {
    const auto run = [&](sqlite::Connection& db) { db.prepare(write).bind(1, first).bind(2, first + rows - 1).run(); };
    if (writer == Writer::another_connection) {
      static auto* other = new sqlite::Connection(
          sqlite::Connection::open(establishment_storage::resolve_establishment_database(catalogue().legacy, store)));
      run(*other);
    } else {
      // A command of its own, as a sale's commit or a catalogue pull's page is.
      engine_frame::in_store(catalogue().state, store, {.permission = "sales.read"},
                             [&](engine_frame::Frame& frame) { run(frame.db()); });
    }
    first = first % (product_count - rows) + rows;
  };
}

std::vector<engine_records::SaleProductRow> sale_products(const std::string& term) {
  return engine_frame::in_store(catalogue().state, store, {.permission = "sales.read"},
                                [&](engine_frame::Frame& frame) {
                                  return catalog_bodies::sale_products(frame, {.term = term, .product = std::nullopt});
                                });
}

void BM_LookupAfterACataloguePage(benchmark::State& state) {
  bench::per_keystroke(
      state, keystrokes(),
      [](const std::string& term) { return catalog::search_catalog_products(catalogue().db, store, term); },
      [write = std::string(page_write), first = std::int64_t{1}](const std::string&) mutable {
        catalogue().db.prepare(write).bind(1, first).bind(2, first + 199).run();
        first = first % (product_count - 200) + 200;
      });
}
BENCHMARK(BM_LookupAfterACataloguePage)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

void BM_SaleProductsAfterACataloguePage(benchmark::State& state) {
  bench::per_keystroke(state, keystrokes(), sale_products,
                       untimed_write(Writer::the_search_connection, page_write, 200));
}
BENCHMARK(BM_SaleProductsAfterACataloguePage)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

void BM_SaleProductsAfterASale(benchmark::State& state) {
  bench::per_keystroke(state, keystrokes(), sale_products, untimed_write(Writer::the_search_connection, sale_write, 5));
}
BENCHMARK(BM_SaleProductsAfterASale)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

void BM_SaleProductsAfterAnotherConnectionsPage(benchmark::State& state) {
  bench::per_keystroke(state, keystrokes(), sale_products, untimed_write(Writer::another_connection, page_write, 200));
}
BENCHMARK(BM_SaleProductsAfterAnotherConnectionsPage)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

void BM_SaleProductsAfterAnIdleSyncCommit(benchmark::State& state) {
  bench::per_keystroke(state, keystrokes(), sale_products, untimed_write(Writer::another_connection, stamp_write, 1));
}
BENCHMARK(BM_SaleProductsAfterAnIdleSyncCommit)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

void BM_LookupAfterAnIdleSyncCommit(benchmark::State& state) {
  bench::per_keystroke(
      state, keystrokes(),
      [](const std::string& term) { return catalog::search_catalog_products(catalogue().db, store, term); },
      untimed_write(Writer::another_connection, stamp_write, 1));
}
BENCHMARK(BM_LookupAfterAnIdleSyncCommit)->Unit(benchmark::kMillisecond)->Iterations(keystroke_count());

BENCHMARK(BM_SaleProductsEveryPageOfAKeystrokeAfterADaysSales)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(keystroke_count());

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_Floor_PlainScanOfTheProducts")
