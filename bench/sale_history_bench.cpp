// The reads of the sale history on the shop in its second year (bench/history_shop.h, 100,000 sales;
// VEXUL_HISTORY_SALES=<n> for another size) and on a shop of one sale, as their commands make them:
// `sale_history` (the whole list as text), `print_context` of one sale, and `customer_history` of a
// customer with one sale. Their floor is one plain pass over the sales and their lines of the large
// shop. One sale's receipt and a customer's history read only what they answer and the sales
// written since the connection last read; the row "after a write" shows what the first of them
// costs after another connection wrote to a table the history reads (a product's price, which the
// history does not show), and the rows "after a sale" what they cost after the program committed a
// new sale (the open session's list reads each of the session's sales). `sale_history` also counts
// its answer's size and the process's peak memory growth while it reads, and that growth over the
// answer.
// bench-deps: vexul_desktop_engine vexul_printing vexul_customers vexul_pdv vexul_access vexul_storage vexul_support

#include "desktop_engine/customer_bodies.h"
#include "desktop_engine/print_bodies.h"
#include "desktop_engine/sale_bodies.h"
#include "desktop_engine/sale_screen_bodies.h"

#include "bench_main.h"
#include "history_shop.h"
#include "read_memory.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace vexul;
namespace history = bench::history_shop;
using bench::store;

const std::string lone_customer = bench::uuid("c1000000", 1);

// A shop of `n` sales, one more of them by a customer who bought nothing else, and one sale to print.
struct Shop {
  std::unique_ptr<history::Shop> shop;
  std::string sale;

  explicit Shop(int n) : shop(history::open(n)) {
    auto& state = shop->state;
    {
      auto db = establishment_storage::open_establishment_database(shop->legacy, store);
      db.prepare(
            "INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) "
            "VALUES(?1,?2,'CLIENTE DE UMA VENDA','',1,1,'{}')")
          .bind_all(store, lone_customer)
          .run();
      // A sale from the middle of the history.
      sale = sqlite::query_text(
                 db, "SELECT id FROM local_sales ORDER BY created_at LIMIT 1 OFFSET " + std::to_string(n / 2))
                 .value_or("");
    }
    auto command = history::day_sale(1);
    command.operation = command.entity = bench::uuid("d1000000", 1);
    command.document.customer_id = lone_customer;
    command.document.customer = "CLIENTE DE UMA VENDA";
    engine_frame::in_store(state, store, {.permission = pdv_bodies::commit_permission(command.action)},
                           [&](engine_frame::Frame& frame) { return pdv_bodies::commit(frame, command); });
  }
};

Shop& large() {
  static Shop made(history::named_sales());
  return made;
}

Shop& small() {
  static Shop made(1);
  return made;
}

void BM_PlainPassOverTheSalesAndLines(benchmark::State& state) {
  auto db = sqlite::Connection::open(large().shop->file, SQLITE_OPEN_READONLY);
  for (auto _ : state) benchmark::DoNotOptimize(history::plain_pass(db));
}
BENCHMARK(BM_PlainPassOverTheSalesAndLines)->Unit(benchmark::kMillisecond);

void sale_history(benchmark::State& state, Shop& s) {
  bench::read_memory::timed_read(state, [&] {
    return engine_frame::in_store(s.shop->state, store, {.permission = "sales.read"},
                                  [](engine_frame::Frame& frame) { return sale_bodies::history_text(frame); });
  });
}

std::string print_context(Shop& s) {
  return engine_frame::in_store(s.shop->state, store, {.permission = "sales.read"}, [&](engine_frame::Frame& frame) {
    return print_bodies::print_context(frame, "sale", s.sale).dump();
  });
}

void print_one_sale(benchmark::State& state, Shop& s) {
  print_context(s);
  for (auto _ : state) benchmark::DoNotOptimize(print_context(s));
}

// Each print after another connection changed a product's price.
void print_after_a_write(benchmark::State& state, Shop& s) {
  auto other = establishment_storage::open_establishment_database(s.shop->legacy, store);
  auto write = other.prepare("UPDATE products SET price_cents=price_cents+1 WHERE establishment_id=?1 AND id=?2");
  for (auto _ : state) {
    state.PauseTiming();
    write.bind_all(store, history::catalogue_id(1)).run();
    write.reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(print_context(s));
  }
}

// A real sale committed through the sale body, the `n`th since the shop was opened.
void commit_a_sale(Shop& s, int n) {
  auto command = history::day_sale(1 + n % history::day_sales);
  command.operation = command.entity = bench::uuid("d2000000", n);
  engine_frame::in_store(s.shop->state, store, {.permission = pdv_bodies::commit_permission(command.action)},
                         [&](engine_frame::Frame& frame) { return pdv_bodies::commit(frame, command); });
}

int sales_committed = 0;

// Each print of the older sale after a new sale was committed (by the same program, as the counter
// does between two customers).
void print_after_a_sale(benchmark::State& state, Shop& s) {
  print_context(s);
  for (auto _ : state) {
    state.PauseTiming();
    commit_a_sale(s, ++sales_committed);
    state.ResumeTiming();
    benchmark::DoNotOptimize(print_context(s));
  }
}

void customer_history_after_a_sale(benchmark::State& state, Shop& s) {
  const auto read = [&] { return customer_bodies::customer_history(s.shop->state, store, lone_customer); };
  if (read()["sales"].size() != 1) state.SkipWithError("the customer should have one sale");
  for (auto _ : state) {
    state.PauseTiming();
    commit_a_sale(s, ++sales_committed);
    state.ResumeTiming();
    benchmark::DoNotOptimize(read());
  }
}

// The sales screen's list of the open session ("Concluídas") after each new sale.
void session_list_after_a_sale(benchmark::State& state, Shop& s) {
  std::optional<std::string> session;
  {
    auto db = establishment_storage::open_establishment_database(s.shop->legacy, store);
    session = sqlite::query_text(db, "SELECT id FROM cash_sessions WHERE status='open'");
  }
  const auto read = [&] {
    return engine_frame::in_store(s.shop->state, store, {.permission = "sales.read"}, [&](engine_frame::Frame& frame) {
      return sale_screen_bodies::session_list(frame, session).sales.size();
    });
  };
  if (read() == 0) state.SkipWithError("the open session should list its sales");
  for (auto _ : state) {
    state.PauseTiming();
    commit_a_sale(s, ++sales_committed);
    state.ResumeTiming();
    benchmark::DoNotOptimize(read());
  }
}

void customer_history(benchmark::State& state, Shop& s) {
  const auto read = [&] { return customer_bodies::customer_history(s.shop->state, store, lone_customer); };
  const auto first = read();
  if (first["sales"].size() != 1) state.SkipWithError("the customer should have one sale");
  for (auto _ : state) benchmark::DoNotOptimize(read());
}

BENCHMARK_CAPTURE(sale_history, Of100000Sales, large())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(sale_history, OfOneSale, small())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(print_one_sale, Of100000Sales, large())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(print_one_sale, OfOneSale, small())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(print_after_a_write, Of100000Sales, large())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(print_after_a_write, OfOneSale, small())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(print_after_a_sale, Of100000Sales, large())->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(print_after_a_sale, OfOneSale, small())->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(session_list_after_a_sale, Of100000Sales, large())->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(session_list_after_a_sale, OfOneSale, small())->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(customer_history, Of100000Sales, large())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(customer_history, OfOneSale, small())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(customer_history_after_a_sale, Of100000Sales, large())->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(customer_history_after_a_sale, OfOneSale, small())->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_PlainPassOverTheSalesAndLines")
