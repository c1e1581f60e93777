#pragma once

// What the benchmarks of the shared history store (history_shop.h) run their reads in, and their
// floor.

#include "history_shop.h"

#include <benchmark/benchmark.h>

#include <string_view>

namespace vexul::bench::history_shop {

// The history benchmarks' floor: one plain pass over the shared store, once an iteration.
inline void time_plain_pass(benchmark::State& state) {
  auto db = sqlite::Connection::open(shared().file, SQLITE_OPEN_READONLY);
  for (auto _ : state) benchmark::DoNotOptimize(plain_pass(db));
}

// `body` in the engine frame on the shared store, as its command runs it, under `permission`.
template <class Body>
auto in_shared_frame(std::string_view permission, Body body) {
  return engine_frame::in_store(shared().state, window_store::store, {.permission = permission}, body);
}

}  // namespace vexul::bench::history_shop
