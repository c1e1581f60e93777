#pragma once

// The one way to open a local database file for reading and writing: creates a missing file
// (mode 0600), registers vexul_search, turns foreign keys on, brings the schema to the current
// version one committed step at a time, ensures the tables kept outside the steps and the file's
// installation identity, and hands the open connection to the caller, who closes it when its work
// ends. Nothing is cached between calls (storage/store_connections keeps connections).

#include "support/sqlite.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vexul::local_store {

// The database layer's own refusal text: a file whose user_version is below 0 or above the
// current version, a failed finance or cash-closing every-open table, a stored installation id
// that is not a UUID.
inline constexpr std::string_view invalid_query_text = "Query is not read-only";

class InvalidQuery : public sqlite::Error {
 public:
  InvalidQuery() : sqlite::Error(SQLITE_MISUSE, std::string(invalid_query_text)) {}
};

inline constexpr int busy_timeout_ms = 5000;

// The journal of every connection. Either way a committed transaction is on the disk before COMMIT
// returns and survives a crash or a power loss: in WAL mode synchronous=FULL syncs the log at each
// commit; in DELETE mode the commit is the journal's deletion, so synchronous=EXTRA, which also
// syncs the folder after that deletion (with FULL a power cut can bring the journal back and the
// next open rolls the committed transaction back).
enum class Journal {
  rollback,  // journal_mode=DELETE, synchronous=EXTRA
  wal,       // journal_mode=WAL, synchronous=FULL
};

// The store's choice, measured by bench/pdv_commit_bench.cpp on the connection kept between
// commands: a WAL commit syncs the log once, the rollback journal syncs four times. Checkpoints
// are SQLite's own: automatic past `store_checkpoint_pages` of log, and at the close of the file's
// last connection (at exit), which writes the log into the file and removes it.
inline constexpr Journal store_journal = Journal::wal;
inline constexpr int store_checkpoint_pages = 4000;

// Sets the journal mode and its synchronous level on the connection (outside a transaction).
void use_journal(sqlite::Connection& db, Journal journal);

// Opens (creating when missing) and migrates the file at `path`. `refuse_links` opens with
// SQLITE_OPEN_NOFOLLOW: pass true for every path answered by
// establishment_storage::resolve_establishment_database, which refused links when it resolved it.
// Throws sqlite::Error (SQLite's own message and extended code) or InvalidQuery; on any failure
// the connection is closed and steps committed before the failing one stay committed. A failing
// schema step also writes its number and SQLite's error to the diagnostic log.
sqlite::Connection open_local_store(const std::filesystem::path& path, bool refuse_links = false);

// The same, running `before_migration` on the open connection before any step, table or identity
// is written: a check that throws leaves the file as it was (byte for byte).
using BeforeMigration = std::function<void(sqlite::Connection&)>;
sqlite::Connection open_local_store(const std::filesystem::path& path, bool refuse_links,
                                    const BeforeMigration& before_migration);

// The same with the given journal in place of store_journal: for the measurement that chose it.
sqlite::Connection open_local_store(const std::filesystem::path& path, bool refuse_links,
                                    const BeforeMigration& before_migration, Journal journal);

// The checks of an open, made again on a connection opened before on `path` (one kept between
// commands): inside one read transaction `still_current` (false: nothing more is checked and
// false is answered, the caller opens the file anew), then `before_migration`, then the file found
// complete as open_local_store finds it, or brought to it by the missing steps, tables and identity.
// Throws as open_local_store does. `tables_present_at`, when given, is the schema version at which
// this connection last found every every-open table present (or none): at that same version the
// tables are not looked up again; it is set after each check.
using StillCurrent = std::function<bool(sqlite::Connection&)>;
bool check_again(sqlite::Connection& db, const std::filesystem::path& path, const BeforeMigration& before_migration,
                 const StillCurrent& still_current, std::optional<std::int64_t>* tables_present_at = nullptr);

// Registers the scalar function vexul_search(text): the folded search form of its argument
// (text::fold_search_text), UTF-8 and deterministic. A value that is not TEXT fails the calling
// statement with SQLITE_CONSTRAINT_FUNCTION and "Invalid function parameter type {Null|Integer|
// Real|Blob} at index 0"; TEXT that is not valid UTF-8 fails it with a conversion error.
void register_search_function(sqlite::Connection& db);

}  // namespace vexul::local_store
