#include "storage/establishment_storage.h"

#include "storage/local_store.h"
#include "storage/store_id.h"
#include "support/failure.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace vexul::establishment_storage {

namespace {

using sqlite::Connection;

constexpr std::string_view several_bindings_text =
    "Banco legado contém múltiplos estabelecimentos; preservar e revisar migração antes de continuar";

// A path that does not exist is not a link.
bool is_link(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return !ec && fs::is_symlink(status);
}

// Whether the metadata of the path (following links) can be read.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

// The folder that contains `path`: none for an empty path or a root.
std::optional<fs::path> containing_folder(const fs::path& path) {
  if (path.empty() || !path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

std::string system_error_text(int error) { return std::generic_category().message(error); }

// Creates `folder` and its missing parents, each with mode 0700 from the start; an existing folder
// is left as it is (two callers creating one store's folder at once both succeed).
void create_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    auto status = fs::symlink_status(p, ec);
    if (!ec && fs::exists(status)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      throw Failure(system_error_text(errno));
    }
    // The umask may have taken bits away; the owner keeps full access and nobody else any.
    if (::chmod(it->c_str(), 0700) != 0) throw Failure(system_error_text(errno));
  }
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

// A column read as text: any other storage class is an error, so that a reader never takes a number
// or a blob written where text belongs for the text it wanted.
std::string text_column(const sqlite::Statement& stmt, int column) {
  int type = stmt.column_type(column);
  if (type != SQLITE_TEXT) {
    throw sqlite::Error(SQLITE_MISMATCH, std::string("Invalid column type ") + storage_class_name(type) +
                                             " at index: " + std::to_string(column) +
                                             ", name: " + stmt.column_name(column));
  }
  return stmt.column_text(column);
}

std::vector<Binding> read_bindings(sqlite::Statement& stmt) {
  std::vector<Binding> rows;
  while (stmt.step()) rows.push_back(Binding{text_column(stmt, 0), text_column(stmt, 1)});
  return rows;
}

}  // namespace

Connection open_database_read_only(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) absolute = path;
  return sqlite::errors_as_failure(
      [&] { return Connection::open(absolute, SQLITE_OPEN_READONLY, local_store::busy_timeout_ms); });
}

std::vector<Binding> read_database_bindings(Connection& db) {
  // Both reads in one read transaction: the file's lock is taken once for them.
  sqlite::Transaction reads(db, sqlite::Transaction::Mode::Deferred);
  auto exists = sqlite::query_int64(
      db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='terminal_bindings')");
  std::vector<Binding> bindings;
  if (exists.value_or(0)) {
    auto stmt = db.prepare("SELECT establishment_id,name FROM terminal_bindings ORDER BY establishment_id");
    bindings = read_bindings(stmt);
  }
  reads.commit();
  return bindings;
}

std::vector<Binding> list_database_bindings(const fs::path& path) {
  if (!exists_following_links(path)) return {};
  Connection db = open_database_read_only(path);
  return sqlite::errors_as_failure([&] { return read_database_bindings(db); });
}

std::vector<Binding> list_bound_establishments(Connection& db) {
  auto stmt = db.prepare(
      "SELECT b.establishment_id,b.name FROM terminal_bindings b JOIN catalog_state c ON "
      "c.establishment_id=b.establishment_id WHERE b.revoked_at IS NULL AND c.last_completed_at IS NOT NULL "
      "ORDER BY b.name");
  return read_bindings(stmt);
}

namespace {

struct Resolved {
  fs::path file;
  std::string canonical;
  bool legacy = false;  // L itself serves the store
  fs::path establishments;
  fs::path store_folder;
};

// Every check of the resolution but the store file's own bindings, which the caller reads on the
// connection it opens anyway.
Resolved resolve(const fs::path& legacy, std::string_view store, const BindingsReader& read_legacy_bindings) {
  // Only the canonical lower-case text of a parsed UUID ever reaches a path or a comparison.
  auto canonical = store_id::parse(store);
  if (!canonical) throw Failure("Estabelecimento inválido");

  auto legacy_bindings = exists_following_links(legacy) ? read_legacy_bindings(legacy) : std::vector<Binding>{};
  if (legacy_bindings.size() >= 2) throw Failure(std::string(several_bindings_text));
  if (legacy_bindings.size() == 1 && legacy_bindings.front().establishment_id == *canonical) {
    return Resolved{legacy, *canonical, true, {}, {}};
  }

  auto folder = containing_folder(legacy);
  if (!folder) throw Failure("Diretório local indisponível");
  fs::path establishments = *folder / establishments_folder_name;
  if (is_link(establishments)) throw Failure("Diretório local não autorizado");
  fs::path store_folder = establishments / *canonical;
  if (is_link(store_folder)) throw Failure("Diretório local não autorizado");
  create_private_folders(store_folder);

  fs::path file = store_folder / database_file_name;
  if (is_link(file)) throw Failure("Banco local não autorizado");
  return Resolved{file, *canonical, false, std::move(establishments), std::move(store_folder)};
}

void refuse_foreign_bindings(const std::vector<Binding>& bindings, std::string_view canonical) {
  for (const auto& binding : bindings) {
    if (binding.establishment_id != canonical)
      throw Failure("Banco pertence a outro estabelecimento; nenhum dado alterado");
  }
}

}  // namespace

fs::path resolve_establishment_database(const fs::path& legacy, std::string_view store) {
  Resolved resolved = resolve(legacy, store, list_database_bindings);
  if (!resolved.legacy) refuse_foreign_bindings(list_database_bindings(resolved.file), resolved.canonical);
  return resolved.file;
}

StoreFile locate_establishment_database(const fs::path& legacy, std::string_view store,
                                        const BindingsReader& legacy_bindings) {
  Resolved resolved = resolve(legacy, store, legacy_bindings);
  // L follows the start-up's rule: it is opened as it is found, link or not.
  if (resolved.legacy) return StoreFile{std::move(resolved.file), true, {}, std::move(resolved.canonical), {}, {}};
  // The store's own file: links refused (NOFOLLOW keeps a link planted since the check out), and
  // its bindings read on the one read-write connection before anything is migrated or written.
  auto check = [canonical = resolved.canonical](Connection& db) {
    check_store_bindings(db, canonical, has_bindings_table(db));
  };
  return StoreFile{std::move(resolved.file),
                   false,
                   std::move(check),
                   std::move(resolved.canonical),
                   std::move(resolved.establishments),
                   std::move(resolved.store_folder)};
}

bool has_bindings_table(Connection& db) {
  return sqlite::query_int64(
             db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='terminal_bindings')")
      .value_or(0);
}

void check_store_bindings(Connection& db, std::string_view canonical, bool bindings_table) {
  if (!bindings_table) return;
  auto stmt = db.prepare("SELECT establishment_id,name FROM terminal_bindings ORDER BY establishment_id");
  refuse_foreign_bindings(read_bindings(stmt), canonical);
}

bool folders_in_place(const StoreFile& located) {
  if (located.legacy) return false;
  // resolve's checks in its order, on the paths it built: `establishments` no link, the store's
  // folder there and no link (so create_private_folders would make nothing).
  struct stat info {};
  if (::lstat(located.establishments.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
  return ::lstat(located.store_folder.c_str(), &info) == 0 && !S_ISLNK(info.st_mode);
}

Connection open_establishment_database(const fs::path& legacy, std::string_view store) {
  StoreFile located = locate_establishment_database(legacy, store, list_database_bindings);
  return sqlite::errors_as_failure(
      [&] { return local_store::open_local_store(located.file, !located.legacy, located.open_check); });
}

std::vector<fs::path> list_establishment_databases(const fs::path& legacy) {
  std::vector<fs::path> files;
  if (exists_following_links(legacy)) files.push_back(legacy);

  auto folder = containing_folder(legacy);
  if (!folder) throw Failure("Diretório indisponível");
  fs::path establishments = *folder / establishments_folder_name;
  if (!exists_following_links(establishments)) return files;

  std::error_code ec;
  fs::directory_iterator it(establishments, ec);
  const fs::directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    std::error_code entry_ec;
    auto status = fs::symlink_status(entry, entry_ec);
    if (entry_ec || !fs::is_directory(status)) continue;  // not a folder, or a link to one
    if (!store_id::parse(entry.filename().string())) continue;
    fs::path file = entry / database_file_name;
    auto file_status = fs::status(file, entry_ec);
    if (entry_ec || !fs::is_regular_file(file_status) || is_link(file)) continue;
    files.push_back(file);
  }
  if (ec) throw Failure(ec.message());
  return files;
}

std::vector<Binding> stores(const fs::path& legacy) {
  std::vector<Binding> result;
  for (const auto& file : list_establishment_databases(legacy)) {
    Connection db = open_database_read_only(file);
    std::vector<Binding> ready = sqlite::errors_as_failure([&] { return list_bound_establishments(db); });
    for (auto& store : ready) {
      bool seen = std::any_of(result.begin(), result.end(),
                              [&](const Binding& other) { return other.establishment_id == store.establishment_id; });
      if (seen) throw Failure("Dois bancos para o mesmo estabelecimento; revisão necessária");
      result.push_back(std::move(store));
    }
  }
  return result;
}

}  // namespace vexul::establishment_storage
