#include "storage/store_connections.h"

#include "storage/establishment_storage.h"
#include "storage/local_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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
  located_.clear();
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
  kept.bindings_table_at.reset();
  // After a read: the first read in WAL mode makes the log and its shared memory.
  note_sidecars(kept, file);
  return kept;
}

StoreConnections::Located* StoreConnections::find_located(const fs::path& legacy, std::string_view store) {
  auto entry = std::find_if(located_.begin(), located_.end(),
                            [&](const Located& l) { return l.store == store && l.legacy == legacy; });
  return entry == located_.end() ? nullptr : &*entry;
}

StoreConnections::Located& StoreConnections::locate(Located* known, const fs::path& legacy, std::string_view store) {
  if (!known) {
    known = &located_.emplace_back();
    known->legacy = legacy;
    known->store = std::string(store);
  }
  Located& located = *known;
  located.current = false;
  located.legacy_identity.reset();
  ++locates_;
  // L's bindings on a read-only connection of its own, kept like the stores'.
  const auto read_legacy = [&](const fs::path& file) {
    Kept& reader = readers_[file];
    const auto identity = identity_of(file, /*follow_links=*/true);
    if (!reader.db || !identity || *identity != reader.identity || reader.db.in_transaction()) {
      open_anew(reader, file, true, [&] { return establishment_storage::open_database_read_only(file); });
    }
    try {
      // Before the bindings: a commit in between moves it, and the next use reads them again.
      located.legacy_data_version =
          sqlite::errors_as_failure([&] { return read_counter(reader.db, "PRAGMA data_version"); });
      auto bindings =
          sqlite::errors_as_failure([&] { return establishment_storage::read_database_bindings(reader.db); });
      // A read-only connection opens the WAL only once another connection has made it.
      note_sidecars(reader, file);
      located.legacy_identity = reader.identity;
      return bindings;
    } catch (...) {
      close(reader, file);
      throw;
    }
  };
  located.file = establishment_storage::locate_establishment_database(legacy, store, read_legacy);
  located.current = true;
  return located;
}

bool StoreConnections::still_located(Located& located, std::optional<FileIdentity>& identity) {
  if (!located.current) return false;
  // L the same file (or still missing), and no commit to it since its bindings were read.
  const auto legacy_now = identity_of(located.legacy, /*follow_links=*/true);
  if (legacy_now != located.legacy_identity) return false;
  if (legacy_now) {
    auto reader = readers_.find(located.legacy);
    if (reader == readers_.end() || !reader->second.db || reader->second.identity != *legacy_now ||
        reader->second.db.in_transaction()) {
      return false;
    }
    try {
      if (read_counter(reader->second.db, "PRAGMA data_version") != located.legacy_data_version) return false;
    } catch (const sqlite::Error&) {
      return false;  // locate reads L again and answers its error
    }
    note_sidecars(reader->second, located.legacy);
  }
  if (located.file.legacy) {
    identity = legacy_now;
    return true;
  }
  // The store's own file: its folders as locate checks them, and the file the kept connection
  // opened still at the path (so no link there either); anything else is found afresh.
  if (!establishment_storage::folders_in_place(located.file)) return false;
  auto kept = stores_.find(located.file.file);
  if (kept == stores_.end() || !kept->second.db) return false;
  struct stat info {};
  if (::lstat(located.file.file.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
  identity = FileIdentity{info.st_dev, info.st_ino};
  return *identity == kept->second.identity;
}

Connection& StoreConnections::establishment(const fs::path& legacy, std::string_view store) {
  std::optional<FileIdentity> identity;
  Located* entry = find_located(legacy, store);
  if (!entry || !still_located(*entry, identity)) {
    entry = &locate(entry, legacy, store);
    identity = identity_of(entry->file.file, entry->file.legacy);
  }
  const establishment_storage::StoreFile& located = entry->file;
  const bool follow_links = located.legacy;
  Kept& kept = stores_[located.file];
  if (kept.db && (!identity || *identity != kept.identity || kept.db.in_transaction())) close(kept, located.file);
  if (kept.db) {
    bool current = false;
    try {
      current = sqlite::errors_as_failure([&] {
        // The store file's own bindings, with terminal_bindings looked up only when the schema
        // moved (read just before, by still_current, in the same read transaction).
        local_store::BeforeMigration check_bindings;
        if (located.open_check) {
          check_bindings = [&](Connection& db) {
            if (kept.bindings_table_at != kept.schema_version) {
              kept.bindings_table = establishment_storage::has_bindings_table(db);
              kept.bindings_table_at = kept.schema_version;
            }
            establishment_storage::check_store_bindings(db, located.canonical, kept.bindings_table);
          };
        }
        return local_store::check_again(
            kept.db, located.file, check_bindings,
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
