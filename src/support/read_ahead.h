#pragma once

// Reads made ahead of the commands that need them, off the commands' order: what a kept read fills
// from nothing on its first use after the store opens (the whole sale history, every product's
// stock sums) is read on a connection of its own to the same file, on a thread of its own at a
// lower priority, while the commands go on; the first use then takes what it made and brings it up
// to date through its change notes, instead of reading it all while every command waits behind.
// Only on a file in WAL mode, where a reader never holds up a writer. What is started is kept with
// the connection that started it, and ends with it: a connection closed (a file replaced, a
// database error, the program ending) interrupts the work and waits for its thread.

#include "support/sqlite.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace vexul::read_ahead {

using Made = std::shared_ptr<void>;
// Runs inside one read transaction on its own read-only connection; none when it has nothing to
// hand over. A throw hands over nothing.
using Work = std::function<Made(sqlite::Connection& own)>;

// Starts `work` for `key` on `db`'s file, unless work for `key` was started on `db` and not taken
// yet, or the file is not in WAL mode (then the first use reads as it always did).
void start(sqlite::Connection& db, std::string_view key, Work work);

// Whether work for `key` was started on `db` and not taken yet.
bool started(sqlite::Connection& db, std::string_view key);

// Whether no work for `key` was started on `db` and not taken yet, or it has ended: a take would
// then not wait.
bool ended(sqlite::Connection& db, std::string_view key);

// What the work for `key` made, once it has ended (waiting for it), taken once; none when none was
// started, it handed over nothing, or `db`'s path no longer names the file it read.
Made take(sqlite::Connection& db, std::string_view key);

// Waits for every work started on `db` to end, without taking what it made (tests, benchmarks).
void wait_all(sqlite::Connection& db);

// How many times `take` on `db` handed over what a work made (tests, benchmarks).
std::size_t handed_over(sqlite::Connection& db);

}  // namespace vexul::read_ahead
