#pragma once

// The connections kept between commands: one per database file, owned by the database gate (its
// guarded value), so only the gate's holder ever reaches them. Each use of a store is checked as
// the per-command open checks it (establishment_storage::open_establishment_database: the path's
// refusals, the store file's bindings, the schema version, the every-open tables, the
// installation identity), on the kept connection; only the open itself, the schema load, the
// statements' compilation, at a schema version where they were looked up, the look-up of the
// every-open tables and of terminal_bindings, and, while L's bindings and the folders stay as they
// were, the finding of the store's file (see Located) are saved. A kept connection is closed and the file opened anew
// when a fresh open could see something else:
//   - the path no longer names the file it opened (device and inode; replaced, or removed);
//   - another connection changed the schema (the schema version moved while the data version
//     says another connection wrote);
//   - it was left inside a transaction;
//   - the gate was poisoned (drop_on_poison), or a database error left a command.
// Between commands a kept connection holds no write lock and no open transaction, and writes
// nothing, so a file replaced under it is never written by it again. Under WAL its log and shared
// memory bear the path's names, not the file's: when the path no longer names the file it opened,
// it is closed without a checkpoint (nothing reaches the old file) and the log and shared memory it
// used are removed, so that the next open of that path never reads them as the new file's.

#include "storage/establishment_storage.h"
#include "support/file_identity.h"
#include "support/sqlite.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::store_connections {

using file_identity::FileIdentity;
using file_identity::identity_of;

class StoreConnections {
 public:
  StoreConnections() = default;
  StoreConnections(const StoreConnections&) = delete;
  StoreConnections& operator=(const StoreConnections&) = delete;
  ~StoreConnections() { close_all(); }

  // The store's database for one command, with the refusals and checks of
  // establishment_storage::open_establishment_database, on the connection kept for its file.
  // Valid until the next call or until the gate is let go.
  sqlite::Connection& establishment(const std::filesystem::path& legacy, std::string_view store);

  // Closes every kept connection (at exit, and after a database error).
  void close_all();
  // The gate was poisoned: what a fault left half done is never used again.
  void drop_on_poison() { close_all(); }

  // How many connections are kept now, how many times a file was opened, and how many times a
  // store's file was found afresh (tests, benchmarks).
  std::size_t kept() const;
  std::uint64_t opens() const { return opens_; }
  std::uint64_t locates() const { return locates_; }

 private:
  struct Kept {
    sqlite::Connection db;
    FileIdentity identity;
    bool follow_links = true;
    // The WAL and shared-memory files this connection uses, as last seen beside its own file.
    std::optional<FileIdentity> wal;
    std::optional<FileIdentity> shm;
    std::int64_t data_version = 0;
    std::int64_t schema_version = 0;
    // The schema version at which this connection last found every every-open table there.
    std::optional<std::int64_t> tables_present_at;
    // The schema version at which this connection last looked for terminal_bindings, and whether
    // it found it: at the same version the table is as it was.
    std::optional<std::int64_t> bindings_table_at;
    bool bindings_table = false;
  };

  // Where a store's file was found, kept while what the finding read cannot have changed: L's
  // bindings (L the same file, its reader's data version unmoved: no other connection, of this
  // process or another, committed to it since) and the folders (checked each use, with no folder
  // to create). Each use that cannot show that finds the file again as every command did.
  struct Located {
    std::filesystem::path legacy;
    std::string store;  // as the command named it
    establishment_storage::StoreFile file;
    std::optional<FileIdentity> legacy_identity;  // none: L was missing
    std::int64_t legacy_data_version = 0;         // of L's reader, taken before its bindings were read
    bool current = false;
  };

  // Closes `kept`, opened on `file`; see the class comment for a file no longer at its path.
  static void close(Kept& kept, const std::filesystem::path& file);
  static void note_sidecars(Kept& kept, const std::filesystem::path& file);

  Kept& open_anew(Kept& kept, const std::filesystem::path& file, bool follow_links,
                  const std::function<sqlite::Connection()>& open);
  // The entry of this L and store name, if any.
  Located* find_located(const std::filesystem::path& legacy, std::string_view store);
  // The store's file found afresh, with every refusal, folder creation and read of L's bindings,
  // into `known` (the entry find_located gave, or a new one when it gave none).
  Located& locate(Located* known, const std::filesystem::path& legacy, std::string_view store);
  // Whether `located` is still what locate would find; `identity` is then its file's, as seen now.
  bool still_located(Located& located, std::optional<FileIdentity>& identity);

  std::map<std::filesystem::path, Kept> stores_;
  // L opened read-only for its bindings.
  std::map<std::filesystem::path, Kept> readers_;
  std::vector<Located> located_;
  std::uint64_t opens_ = 0;
  std::uint64_t locates_ = 0;
};

}  // namespace vexul::store_connections
