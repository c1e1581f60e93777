// Product search over a replica of 50,000 products, one search per keystroke as the cashier types:
// prefixes of common and of rare words, of internal codes and of barcodes. Two searches:
// - the catalogue lookup's search (`search_catalog_products`, at most 100 rows);
// - the sale editor's `sale_products` in search mode, the whole body in the engine frame (gate,
//   store opened, guard, stock view, administration documents, 200 rows from the offset).
// Each iteration is one keystroke, and each repetition types the whole sequence once; the time is
// the mean keystroke and the counters give the median, the 95th percentile and the worst keystroke
// of the repetition. Also: every page of a keystroke as the sale window fetches them (on the store
// as built and once it holds a busy day's sales, each with its median and 95th percentile to the
// floor of its own repetition), one page of a broad term at a time, and the first keystroke after a
// write, by the search's own connection or by another (a sync run's), the write never timed.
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
#include "catalogue_shop.h"
#include "per_keystroke.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace vexul;

using bench::Catalogue;
using bench::catalogue;
using bench::keystroke_count;
using bench::keystrokes;
using bench::product_count;
using bench::store;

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

// One page of 200 of a broad term ("a" is in nearly every name) at a time, each the page after the
// last one, as the sale window fetches them: what a page costs wherever it lies in the term's hits.
void BM_SaleProductsAPageOfABroadTerm(benchmark::State& state) {
  auto& shop = catalogue();
  std::uint64_t offset = 0;
  bench::per_keystroke(state, std::vector<std::string>{"a"}, [&](const std::string& term) {
    const auto page =
        engine_frame::in_store(shop.state, store, {.permission = "sales.read"}, [&](engine_frame::Frame& frame) {
          return catalog_bodies::sale_products(frame, {.term = term, .product = std::nullopt, .offset = offset});
        });
    offset = page.size() < 200 ? 0 : offset + 200;
    return page.size();
  });
  const double floor = plain_scan_median_ms(shop);
  state.counters["floor_ms"] = floor;
  state.counters["median_x_floor"] = state.counters["keystroke_median_ms"] / floor;
  state.counters["p95_x_floor"] = state.counters["keystroke_p95_ms"] / floor;
}
BENCHMARK(BM_SaleProductsAPageOfABroadTerm)->Unit(benchmark::kMillisecond)->Iterations(500);

// Each keystroke right after a write, the write and its commit outside the timing. A catalogue page
// of 200 products (names rewritten as they were) or a sale's stock taken from its 5 products, made
// as the commands make theirs, on the connection the search then runs on; or, by another
// connection, as a sync run writes through its own: 200 products renamed, or a commit of no product
// at all (the catalogue's completion stamp, written by every run).
constexpr std::string_view page_write =
    "UPDATE products SET name=name||'',version=version+1 WHERE rowid BETWEEN ?1 AND ?2";
constexpr std::string_view sale_write =
    "UPDATE products SET stock_milliunits=stock_milliunits-1000 WHERE rowid BETWEEN ?1 AND ?2";
constexpr std::string_view stamp_write =
    "UPDATE catalog_state SET last_completed_at=strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE ?1<=?2";

enum class Writer { the_search_connection, another_connection };

// The store's file opened by a connection of its own, as a sync run's or a plain client's.
sqlite::Connection& another_connection() {
  static auto* other = new sqlite::Connection(
      sqlite::Connection::open(establishment_storage::resolve_establishment_database(catalogue().legacy, store)));
  return *other;
}

// `write`, bound to a range of `rows` products that moves on with each keystroke.
std::function<void(const std::string&)> untimed_write(Writer writer, std::string_view write, std::int64_t rows) {
  return [writer, write, rows, first = std::int64_t{1}](const std::string&) mutable {
    const auto run = [&](sqlite::Connection& db) { db.prepare(write).bind(1, first).bind(2, first + rows - 1).run(); };
    if (writer == Writer::another_connection) {
      run(another_connection());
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

std::string product_id(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}

// Another connection renames 200 products in one commit, as a catalogue pull's page or the back
// office does: each to a name elsewhere in the order (another word first) that holds a word of its
// own, the round and the product ("R12N345Z", found in no other text). Before each round the search
// is asked for the first product of the round before by that word alone: an index that did not
// follow the renames stops the benchmark. The names are put back at the end, untimed, so that the
// benchmarks after this one search the catalogue as built.
class AnotherConnectionsRenames {
 public:
  static constexpr int rows = 200;

  bool operator()(const std::string&) {
    if (round_ > 0 && !found_by_new_name()) return false;
    auto& db = another_connection();
    sqlite::Transaction transaction(db);
    auto rename = db.prepare("UPDATE products SET name=?3 WHERE establishment_id=?1 AND id=?2");
    ++round_;
    for (int n = 0; n < rows; ++n) {
      const int product = (first_ + n) % bench::product_count;
      std::string name = std::string(bench::common_words[(product * 7 + round_) % bench::common_words.size()]) +
                         " Lote " + mark(product);
      rename.bind_all(store, product_id(product), name).run();
      rename.reset();
      renamed_.push_back(product);
    }
    transaction.commit();
    looked_for_ = first_;
    first_ = (first_ + rows) % bench::product_count;
    return true;
  }

  // The catalogue's names as built, then read by the search once.
  void put_back() {
    auto& db = another_connection();
    sqlite::Transaction transaction(db);
    auto rename = db.prepare("UPDATE products SET name=?3 WHERE establishment_id=?1 AND id=?2");
    for (const int product : renamed_) {
      rename.bind_all(store, product_id(product), bench::product_name(product)).run();
      rename.reset();
    }
    transaction.commit();
    renamed_.clear();
    sale_products("a");
  }

 private:
  std::string mark(int product) const { return "R" + std::to_string(round_) + "N" + std::to_string(product) + "Z"; }

  bool found_by_new_name() const {
    const auto rows = sale_products(mark(looked_for_));
    return rows.size() == 1 && rows[0].id == product_id(looked_for_);
  }

  int first_ = 0;
  int looked_for_ = 0;
  int round_ = 0;
  std::vector<int> renamed_;
};

void BM_SaleProductsAfterAnotherConnectionsPage(benchmark::State& state) {
  auto renames = std::make_shared<AnotherConnectionsRenames>();
  auto followed = std::make_shared<bool>(true);
  bench::per_keystroke(state, keystrokes(), sale_products, [renames, followed](const std::string& term) {
    if (*followed) *followed = (*renames)(term);
  });
  renames->put_back();
  if (!*followed) state.SkipWithError("a product renamed by another connection is not found by its new name");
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
