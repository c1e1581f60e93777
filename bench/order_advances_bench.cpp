// The read of one order's advances (`order_advances_read`: the state, its history and the
// customer's usable credits, with the components by method), answered as compact JSON as the
// command answers it, in a store whose ledger holds 5,000 events: 200 of them allocations that
// turned money of the customer's earlier orders into credit, 100 uses of those credits, and the
// receipts of other customers' orders. The order read holds four receipts and two credit uses.
// The floor is one schema load of the same file.

#include "advances/order_advance_state.h"
#include "documents/document.h"
#include "storage/establishment_storage.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

using namespace vexul;
using nlohmann::json;

using bench::store;

// The kind has to be exactly 8 characters: 8, the 16 of the fixed middle and 12 digits make the 36
// of a UUID, and text has one more for the terminator. A longer kind would have its last digits
// cut off by snprintf, and ids would collide. Kind "0a0e0000" with 7 gives
// 0a0e0000-0000-4000-8000-000000000007.
std::string id(const char* kind, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", kind, n);
  return text;
}

constexpr int events = 5'000;
// Has to be at least credit_uses, because each use takes its source by index from the allocations'
// operation ids.
constexpr int allocations = 200;
constexpr int credit_uses = 100;
const std::string customer = id("c0000000", 1);
const std::string order = id("0d000000", 1);

// Members initialise in the order declared, each from those above it, so they cannot be reordered.
// Destruction goes the other way: the connection closes before the temporary folder goes.
struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store);
  sqlite::Connection db = establishment_storage::open_establishment_database(legacy, store);
  std::string terminal = bench::bind_terminal(db);
  int written = 0;

  Shop() {
    bench::mark_catalogue_pulled(db);
    // One transaction holds the 5,000 events and their 5,000 cash operations; without it every
    // insert would be a commit of its own.
    sqlite::Transaction transaction(db);
    document::Document head;
    head.status = "open";
    head.customer = "Maria";
    head.customer_id = customer;
    head.motorcycle = "CG 160";
    head.total_cents = 500'000;
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'order',?2,1,?3)")
        .bind_all(store, order, document::document_to_json_text(head))
        .run();
    auto event = db.prepare(
        "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,customer_id,document,"
        "server_revision) VALUES(?1,?2,?3,?4,?5,?6,?7)");
    auto operation = db.prepare(
        "INSERT INTO cash_operations(establishment_id,operation_id,session_id,action,event,state,sequence) "
        "VALUES(?1,?2,NULL,'order_advance',?3,'synced',?4)");
    // Writes one event twice, as the ledger row and as the synced cash operation, with the same
    // text and the same number as revision and sequence. The operation id returned is what a later
    // credit use names as its source.
    const auto put = [&](const std::string& of_order, const std::string& kind, const std::string& owner,
                         json document) {
      const int n = ++written;
      const std::string op = id("0a0e0000", n);
      const json stored = {{"accumulated_cents", 0},
                           {"action", "order_advance"},
                           {"captured_at", "2026-05-01T10:00:00Z"},
                           {"components", json::object()},
                           {"customer", "Cliente"},
                           {"customer_id", owner},
                           {"dependencies", json::array()},
                           {"document", std::move(document)},
                           {"expected_revision", n},
                           {"kind", kind},
                           {"operation", op},
                           {"operator", bench::operator_id},
                           {"order", of_order},
                           {"session", nullptr},
                           {"store_name", "Loja"},
                           {"terminal", terminal}};
      const std::string text = stored.dump();
      // A statement that has run must be reset before SQLite lets it be bound again.
      event.reset();
      event.bind_all(store, op, of_order, kind, owner, text, n).run();
      operation.reset();
      operation.bind_all(store, op, text, n).run();
      return op;
    };
    std::vector<std::string> sources;
    // Each turn writes a receipt of 10,000 and an allocation that turns all of it into credit, on
    // orders 1001 to 1200. Odd turns pay by pix and even ones in cash, so both methods appear
    // among the sources.
    for (int a = 1; a <= allocations; ++a) {
      const std::string earlier = id("0d000000", 1000 + a);
      put(earlier, "receive", customer, {{"amount_cents", 10'000}, {"method", a % 2 ? "pix" : "cash"}, {"note", ""}});
      sources.push_back(put(earlier, "allocate", customer,
                            {{"refund_cents", 0},
                             {"credit_cents", 10'000},
                             {"retain_cents", 0},
                             {"pending_refund_cents", 0},
                             {"method", "pix"},
                             {"note", "cancelado"}}));
    }
    for (int u = 1; u <= credit_uses; ++u) {
      const std::string& source = sources[u - 1];
      // Only the first two uses go to the order read. Each takes 4,000 of a different 10,000
      // credit, so 6,000 remains and all 200 credits stay usable. The explicit json::array calls
      // matter: bare braces around a text and a number would become an object, not a list of
      // pairs.
      put(u <= 2 ? order : id("0d000000", 2000 + u), "credit_use", customer,
          {{"amount_cents", 4'000}, {"source", source}, {"funding", json::array({json::array({"pix", 4'000})})}});
    }
    for (int r = 1; r <= 4; ++r) {
      put(order, "receive", customer, {{"amount_cents", 2'500}, {"method", "cash"}, {"note", ""}});
    }
    // Fills up from the 504 events written so far to 5,000. Customers 100 to 599 and orders from
    // 10,001 never meet the ids used above, so these rows add size to the ledger but nothing to
    // the answer.
    for (int other = 1; written < events; ++other) {
      put(id("0d000000", 10'000 + other), "receive", id("c0000000", 100 + other % 500),
          {{"amount_cents", 1'000}, {"method", "pix"}, {"note", ""}});
    }
    transaction.commit();
  }
};

void BM_SchemaLoad(benchmark::State& state) {
  Shop shop;
  for (auto _ : state) {
    // SQLite reads the schema at a connection's first query, so each iteration needs a new
    // connection; a kept one would pay for it once.
    auto db = sqlite::Connection::open(shop.file, SQLITE_OPEN_READONLY);
    benchmark::DoNotOptimize(sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master"));
  }
}
BENCHMARK(BM_SchemaLoad)->Unit(benchmark::kMillisecond);

void BM_OrderAdvancesReadAmong5000EventsWith200Credits(benchmark::State& state) {
  Shop shop;
  const json first = order_advances::order_advance_summary(shop.db, store, order);
  // Checks the data before timing: 200 credits, and a history of 6 from four receipts and two
  // uses. A change to the shop that breaks this stops the benchmark instead of timing another
  // case.
  if (first["snapshot"]["credits"].size() != allocations || first["snapshot"]["history"].size() != 6) {
    state.SkipWithError("the shop is not the one described");
    return;
  }
  for (auto _ : state) {
    // The connection stays open across iterations, so the time covers the read and the JSON text
    // but no open.
    benchmark::DoNotOptimize(order_advances::order_advance_summary(shop.db, store, order).dump());
  }
}
BENCHMARK(BM_OrderAdvancesReadAmong5000EventsWith200Credits)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_SchemaLoad")
