#pragma once

// What the steps of a sync run share: the progress reporter, the run's two sets of operational
// operation ids, and the one way a step does a piece of local work, under the database gate and
// never across a remote call.

#include "storage/database_gate.h"
#include "storage/local_store.h"
#include "support/failure.h"
#include "support/sqlite.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vexul::sync_steps {

// Called with a phase name each time the run enters a reported phase; it never fails.
using Progress = std::function<void(std::string_view phase)>;

// Shared by every operational sync of one run, the time slices' included: the operations already
// offered (or held back) in this run, and those the cloud refused with a refusal label.
struct OperationSets {
  std::set<std::string> attempted;
  std::set<std::string> blocked;
};

// One local step with the gate held ("Banco indisponível" when poisoned). A database error
// becomes its display text; a fault other than a refusal poisons the gate before it leaves.
template <class F>
auto under_gate(database_gate::DatabaseGate& gate, F&& step) -> decltype(std::forward<F>(step)()) {
  auto hold = gate.hold(database_gate::database_unavailable);
  try {
    return std::forward<F>(step)();
  } catch (const Failure&) {
    throw;
  } catch (const sqlite::Error& error) {
    throw Failure(sqlite::database_error_text(error));
  } catch (...) {
    hold.poison();
    throw;
  }
}

// The store as a pull that applies pages of many rows opens it. Its statement journals (the copy of
// every page a statement changes, kept until the statement ends) stay in memory: past their first
// 64 KiB SQLite would write them to a temporary file, a row's worth of pages at every statement.
inline sqlite::Connection open_page_store(const std::filesystem::path& database) {
  auto db = local_store::open_local_store(database, /*refuse_links=*/true);
  db.exec("PRAGMA temp_store = MEMORY");
  return db;
}

// Byte order of two texts, a text that begins another being the smaller: the order of every
// cursor the cloud's pages move.
inline bool strictly_after(std::string_view next, std::string_view previous) { return next > previous; }

}  // namespace vexul::sync_steps
