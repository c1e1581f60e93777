#include "storage/store_connections.h"

#include "storage/establishment_storage.h"
#include "storage/local_store.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vexul::store_connections {

namespace {

using sqlite::Connection;

std::int64_t read_counter(Connection& db, std::string_view pragma) {
  auto statement = db.prepare(pragma);
  return statement.step() ? statement.column_int64(0) : 0;
}

fs::path sidecar(const fs::path& file, const char* suffix) { return fs::path(file.native() + suffix); }

// Removes `path` when it is still the file `seen` (never one made since by another open).
void remove_if_still(const fs::path& path, const std::optional<FileIdentity>& seen) {
  if (!seen || identity_of(path, /*follow_links=*/false) != seen) return;
  ::unlink(path.c_str());
}

}  // namespace

std::optional<FileIdentity> identity_of(const fs::path& path, bool follow_links) {
  struct stat info {};
  const int rc = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::size_t StoreConnections::kept() const {
  std::size_t count = 0;
  for (const auto& [path, kept] : stores_) count += kept.db ? 1 : 0;
  for (const auto& [path, kept] : readers_) count += kept.db ? 1 : 0;
  return count;
}

void StoreConnections::note_sidecars(Kept& kept, const fs::path& file) {
  kept.wal = identity_of(sidecar(file, "-wal"), /*follow_links=*/false);
  kept.shm = identity_of(sidecar(file, "-shm"), /*follow_links=*/false);
}

void StoreConnections::close(Kept& kept, const fs::path& file) {
  if (!kept.db) return;
  const auto now = identity_of(file, kept.follow_links);
  if (now && *now == kept.identity) {
    // Still its file: the last connection's close checkpoints the WAL into it and removes both.
    kept.db.close();
    return;
  }
  // SQLite does not checkpoint into a file that has moved; this says so for every version.
  sqlite3_db_config(kept.db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  kept.db.close();
  remove_if_still(sidecar(file, "-wal"), kept.wal);
  remove_if_still(sidecar(file, "-shm"), kept.shm);
  kept.wal.reset();
  kept.shm.reset();
}

void StoreConnections::close_all() {
  for (auto& [path, kept] : stores_) close(kept, path);
  for (auto& [path, kept] : readers_) close(kept, path);
}

StoreConnections::Kept& StoreConnections::open_anew(Kept& kept, const fs::path& file, bool follow_links,
                                                    const std::function<Connection()>& open) {
  close(kept, file);
  kept.db = open();
  ++opens_;
  // Taken after the open: a file replaced in between is seen as replaced at the next use.
  kept.follow_links = follow_links;
  kept.identity = identity_of(file, follow_links).value_or(FileIdentity{});
  kept.data_version = read_counter(kept.db, "PRAGMA data_version");
  kept.schema_version = read_counter(kept.db, "PRAGMA schema_version");
  kept.tables_present_at.reset();
  // After a read: the first read in WAL mode makes the log and its shared memory.
  note_sidecars(kept, file);
  return kept;
}

Connection& StoreConnections::establishment(const fs::path& legacy, std::string_view store) {
  // L's bindings on a read-only connection of its own, kept like the stores'.
  const auto read_legacy = [this](const fs::path& file) {
    Kept& reader = readers_[file];
    const auto identity = identity_of(file, /*follow_links=*/true);
    if (!reader.db || !identity || *identity != reader.identity || reader.db.in_transaction()) {
      open_anew(reader, file, true, [&] { return establishment_storage::open_database_read_only(file); });
    }
    try {
      auto bindings =
          sqlite::errors_as_failure([&] { return establishment_storage::read_database_bindings(reader.db); });
      // A read-only connection opens the WAL only once another connection has made it.
      note_sidecars(reader, file);
      return bindings;
    } catch (...) {
      close(reader, file);
      throw;
    }
  };
  const auto located = establishment_storage::locate_establishment_database(legacy, store, read_legacy);
  const bool follow_links = located.legacy;
  Kept& kept = stores_[located.file];
  const auto identity = identity_of(located.file, follow_links);
  if (kept.db && (!identity || *identity != kept.identity || kept.db.in_transaction())) close(kept, located.file);
  if (kept.db) {
    bool current = false;
    try {
      current = sqlite::errors_as_failure([&] {
        return local_store::check_again(
            kept.db, located.file, located.open_check,
            [&](Connection& db) {
              const auto data_version = read_counter(db, "PRAGMA data_version");
              const auto schema_version = read_counter(db, "PRAGMA schema_version");
              // Our own schema changes move only the schema version; another connection's move both.
              const bool changed_elsewhere = data_version != kept.data_version && schema_version != kept.schema_version;
              kept.data_version = data_version;
              kept.schema_version = schema_version;
              return !changed_elsewhere;
            },
            &kept.tables_present_at);
      });
    } catch (...) {
      close(kept, located.file);
      throw;
    }
    if (current) {
      note_sidecars(kept, located.file);
      return kept.db;
    }
  }
  open_anew(kept, located.file, follow_links, [&] {
    return sqlite::errors_as_failure(
        [&] { return local_store::open_local_store(located.file, !located.legacy, located.open_check); });
  });
  return kept.db;
}

}  // namespace vexul::store_connections
