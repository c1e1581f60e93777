#include "storage/local_store.h"

#include "storage/every_open_tables.h"
#include "storage/schema_steps.h"
#include "storage/store_id.h"
#include "support/log_sink.h"
#include "support/text.h"
#include "support/uuid.h"

#include <fcntl.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <new>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace vexul::local_store {

namespace {

using sqlite::Connection;
using sqlite::Transaction;

void search_function(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  sqlite3_value* value = argv[0];
  int type = sqlite3_value_type(value);
  if (type != SQLITE_TEXT) {
    const char* name = type == SQLITE_NULL      ? "Null"
                       : type == SQLITE_INTEGER ? "Integer"
                       : type == SQLITE_FLOAT   ? "Real"
                                                : "Blob";
    std::string message = std::string("Invalid function parameter type ") + name + " at index 0";
    sqlite3_result_error(context, message.c_str(), -1);
    // After the message: sqlite3_result_error resets the code to SQLITE_ERROR.
    sqlite3_result_error_code(context, SQLITE_CONSTRAINT_FUNCTION);
    return;
  }
  const auto* bytes = sqlite3_value_text(value);
  const int length = sqlite3_value_bytes(value);
  if (bytes == nullptr && length > 0) {
    sqlite3_result_error_nomem(context);
    return;
  }
  // SQLite stores TEXT bound from outside as given, so a value may hold bytes that are not UTF-8.
  for (int i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      sqlite3_result_error(context, "Conversion error from type Text at index: 0, invalid utf-8 sequence", -1);
      sqlite3_result_error_code(context, SQLITE_CONSTRAINT_FUNCTION);
      return;
    }
  }
  try {
    std::string folded;
    folded.reserve(static_cast<std::size_t>(length));
    text::fold_search_text(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)),
                           folded);
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (...) {
    sqlite3_result_error(context, "vexul_search failed", -1);
  }
}

// A missing file is created here with mode 0600 so the database never exists with wider
// permissions; O_EXCL never follows a link. Any failure is left to SQLite's own open to report.
void create_private_file_if_missing(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

bool version_in_range(std::int64_t version) { return version >= 0 && version <= schema_steps::current_version; }

void log_step_failure(const fs::path& path, std::int64_t step, const sqlite::Error& error) {
  log_sink::write_log_line("storage: schema step " + std::to_string(step) + " failed for " + path.string() + ": " +
                           error.what() + " (SQLite code " + std::to_string(error.code()) + ")");
}

// Each step runs in BEGIN IMMEDIATE and re-reads the version inside it, so two connections opening
// one unmigrated file at the same time cannot both run the same step: the second waits for the
// write lock and then sees the step already committed.
void run_missing_steps(Connection& db, const fs::path& path) {
  std::int64_t version = db.user_version();
  if (!version_in_range(version)) throw InvalidQuery();
  while (version < schema_steps::current_version) {
    std::int64_t step = version + 1;
    try {
      Transaction tx(db, Transaction::Mode::Immediate);
      version = db.user_version();
      if (!version_in_range(version)) throw InvalidQuery();
      if (version >= schema_steps::current_version) {
        tx.commit();
        break;
      }
      step = version + 1;
      db.exec(schema_steps::step_script(static_cast<int>(step)));
      db.set_user_version(step);
      tx.commit();
      version = step;
    } catch (const InvalidQuery&) {
      throw;
    } catch (const sqlite::Error& error) {
      log_step_failure(path, step, error);
      throw;
    }
  }
}

// The finance and cash-closing batches report any failure as the layer's invalid-query error; the
// real error goes to the diagnostic log so it is not lost.
template <typename Create>
void create_reported_as_invalid_query(Connection& db, const fs::path& path, std::string_view what, Create create) {
  try {
    create(db);
  } catch (const sqlite::Error& error) {
    log_sink::write_log_line("storage: " + std::string(what) + " failed for " + path.string() + ": " + error.what() +
                             " (SQLite code " + std::to_string(error.code()) + ")");
    throw InvalidQuery();
  }
}

void ensure_every_open_tables(Connection& db, const fs::path& path) {
  if (every_open_tables::all_present(db)) return;
  create_reported_as_invalid_query(db, path, "finance_sync_receipts table",
                                   every_open_tables::create_finance_sync_receipts_table);
  every_open_tables::create_commercial_numbers_table(db);
  every_open_tables::create_order_cash_links_table(db);
  create_reported_as_invalid_query(db, path, "cash_membership_proofs table",
                                   every_open_tables::create_cash_membership_proofs_table);
  every_open_tables::create_stock_movement_indexes(db);
  every_open_tables::create_finance_entry_index(db);
  every_open_tables::create_product_search_changes(db);
  every_open_tables::create_sale_commit_reads(db);
  every_open_tables::create_card_settlement_mark(db);
  every_open_tables::create_stock_figure_notes(db);
  every_open_tables::create_sale_head_time_index(db);
  every_open_tables::create_sale_history_mark(db);
}

std::optional<std::string> stored_installation_id(Connection& db) {
  auto select = db.prepare("SELECT installation_id FROM installation_identity WHERE singleton = 1");
  if (select.step() && select.column_type(0) == SQLITE_TEXT) return select.column_text(0);
  return std::nullopt;
}

// The first open makes the row; an existing row wins and the new UUID is discarded. Every later
// open only reads it, without a write transaction.
void ensure_installation_identity(Connection& db) {
  if (auto existing = stored_installation_id(db)) {
    if (!store_id::parse(*existing)) throw InvalidQuery();
    return;
  }
  Transaction tx(db, Transaction::Mode::Deferred);
  std::optional<std::string> stored;
  {
    auto insert = db.prepare("INSERT OR IGNORE INTO installation_identity (singleton, installation_id) VALUES (1, ?1)");
    insert.bind(1, uuid::new_v4()).run();
    auto select = db.prepare("SELECT installation_id FROM installation_identity WHERE singleton = 1");
    if (select.step() && select.column_type(0) == SQLITE_TEXT) stored = select.column_text(0);
  }
  if (!stored || !store_id::parse(*stored)) throw InvalidQuery();  // the transaction rolls back
  tx.commit();
}

// Whether an open finds the file complete: at the current version, with the every-open tables and
// a valid identity, so that nothing has to be written. An identity that is there but not a UUID is
// the invalid-query error, as when it is made.
bool complete_as_found(Connection& db, bool tables_known_present = false) {
  const std::int64_t version = db.user_version();
  if (!version_in_range(version)) throw InvalidQuery();
  if (version != schema_steps::current_version) return false;
  if (!tables_known_present && !every_open_tables::all_present(db)) return false;
  auto existing = stored_installation_id(db);
  if (!existing) return false;
  if (!store_id::parse(*existing)) throw InvalidQuery();
  return true;
}

void complete_the_file(Connection& db, const fs::path& path) {
  run_missing_steps(db, path);
  ensure_every_open_tables(db, path);
  ensure_installation_identity(db);
}

}  // namespace

void register_search_function(Connection& db) {
  db.check(sqlite3_create_function_v2(db.handle(), "vexul_search", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &search_function, nullptr, nullptr, nullptr));
}

Connection open_local_store(const fs::path& path, bool refuse_links) {
  return open_local_store(path, refuse_links, {});
}

void use_journal(Connection& db, Journal journal) {
  // Pragmas take no parameters; both texts are fixed here.
  if (journal == Journal::wal) {
    // Turning a file to WAL needs it alone for an instant, and a connection that finds another one
    // reading it gets SQLITE_BUSY at once, without SQLite's wait (several opens of a new file at
    // the same time). It tries again, as that wait would, until the file is WAL or time is up.
    for (int waited_ms = 0;; waited_ms += 5) {
      try {
        db.exec("PRAGMA journal_mode = WAL");
        break;
      } catch (const sqlite::Error& error) {
        if (error.primary_code() != SQLITE_BUSY || waited_ms >= busy_timeout_ms) throw;
        sqlite3_sleep(5);
      }
    }
    db.exec("PRAGMA synchronous = FULL");
    // A sale appends about 50 pages to the log: at SQLite's usual 1,000 one sale in 20 copied the
    // log into the file and synced it, and those sales were the slowest twentieth of a day. At
    // 4,000 (16 MiB) it is one in 80, and each checkpoint copies once the pages the sales between
    // wrote again (the tables' last leaves, the indexes' upper pages) and syncs the file once.
    db.exec("PRAGMA wal_autocheckpoint = " + std::to_string(store_checkpoint_pages));
  } else {
    db.exec("PRAGMA journal_mode = DELETE");
    db.exec("PRAGMA synchronous = EXTRA");
  }
}

Connection open_local_store(const fs::path& path, bool refuse_links, const BeforeMigration& before_migration) {
  return open_local_store(path, refuse_links, before_migration, store_journal);
}

Connection open_local_store(const fs::path& path, bool refuse_links, const BeforeMigration& before_migration,
                            Journal journal) {
  // Always an absolute plain path: never a file: URI (Connection::open drops SQLITE_OPEN_URI).
  fs::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
  }
  create_private_file_if_missing(absolute);
  int flags = sqlite::default_open_flags | (refuse_links ? SQLITE_OPEN_NOFOLLOW : 0);
  Connection db = Connection::open(absolute, flags, busy_timeout_ms);
  register_search_function(db);
  db.exec("PRAGMA foreign_keys = ON");
  // On this same connection, before anything is written: one schema load serves the check and
  // the work that follows. The check and the reads that find a complete file share one read
  // transaction, so the file's lock is taken once for them, not once per statement.
  bool complete = false;
  {
    Transaction reads(db, Transaction::Mode::Deferred);
    if (before_migration) before_migration(db);
    complete = complete_as_found(db);
    reads.commit();
  }
  // After the check, which must leave a refused file as it was, and before anything is written.
  use_journal(db, journal);
  if (!complete) complete_the_file(db, absolute);
  return db;
}

bool check_again(Connection& db, const fs::path& path, const BeforeMigration& before_migration,
                 const StillCurrent& still_current, std::optional<std::int64_t>* tables_present_at) {
  bool complete = false;
  {
    Transaction reads(db, Transaction::Mode::Deferred);
    if (!still_current(db)) {
      reads.commit();
      return false;
    }
    if (before_migration) before_migration(db);
    // Every change of the schema, by any connection, moves its version: at the version of the last
    // full check no table or index can be missing, and sqlite_master is not read again.
    std::optional<std::int64_t> schema;
    if (tables_present_at) schema = sqlite::query_int64(db, "PRAGMA schema_version");
    const bool known = schema && *tables_present_at == schema;
    complete = complete_as_found(db, known);
    if (tables_present_at) *tables_present_at = complete ? schema : std::nullopt;
    reads.commit();
  }
  if (!complete) complete_the_file(db, path);
  return true;
}

}  // namespace vexul::local_store
