/*
 * Copies the databases listed for a legacy database path into a fresh private folder, keeping
 * their relative layout. For each one, backup_before_update checks that the path lies inside the
 * data folder and is UTF-8, reserves an empty target file, then lets SQLite fill it. The first
 * failure stops the run with a Failure, so a normal return means that each listed database was
 * copied.
 */
#include "updates/update_backup.h"

#include "storage/establishment_storage.h"
#include "support/failure.h"
#include "support/sqlite.h"
#include "support/uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace vexul::update_backup {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(std::string_view cause) {
  throw Failure(std::string(backup_failed_prefix) + std::string(cause));
}

// Creates the folder and its missing parents, each new one 0700.
void make_private_folders(const fs::path& folder) {
  // An existing folder keeps its mode. The recursion creates parents first and stops at the root,
  // whose parent is itself.
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) make_private_folders(folder.parent_path());
  // EEXIST is tolerated because the folder may appear after the test above; the check that follows
  // still refuses a plain file at that path.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(std::strerror(errno));
  if (!fs::is_directory(folder, ec)) fail(std::strerror(ENOTDIR));
}

}  // namespace

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so that index must be inside the text.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
    // below the 0x80 that two bytes must reach; C3 A9 gives 0xE9 and passes.
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

void backup_before_update(const fs::path& legacy_database) {
  if (!legacy_database.has_parent_path()) throw Failure(std::string(no_data_folder));
  const fs::path data_folder = legacy_database.parent_path();
  const fs::path backup = data_folder / backups_folder_name / uuid::new_v4();
  make_private_folders(backup);

  std::vector<fs::path> databases;
  try {
    databases = establishment_storage::list_establishment_databases(legacy_database);
  } catch (const Failure& failure) {
    fail(failure.what());
  }
  for (const auto& database : databases) {
    const fs::path relative = database.lexically_relative(data_folder);
    // An empty or ".." result means the database lies outside the data folder, and joining it to
    // the backup folder could put the copy elsewhere.
    if (relative.empty() || *relative.begin() == "..") fail("o banco não está na pasta de dados");
    const fs::path target = backup / relative;
    if (!target.has_parent_path()) fail(invalid_target);
    make_private_folders(target.parent_path());
    // SQLite takes paths as UTF-8 text; one that is not is refused rather than rewritten.
    if (!is_utf8(database.native())) fail("caminho do banco não é UTF-8.");
    if (!is_utf8(target.native())) fail(invalid_target);
    // VACUUM INTO fills an empty file, so the copy exists with its final mode from the start.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(std::strerror(errno));
    ::close(fd);
    try {
      auto db = sqlite::Connection::open(database, SQLITE_OPEN_READONLY);
      // VACUUM INTO reads the source in one transaction, so the copy is consistent. Binding the
      // path spares any quoting of it.
      db.prepare("VACUUM INTO ?1").bind(1, target.string()).run();
    } catch (const sqlite::Error& error) {
      // The error_code overload keeps a failed removal from throwing in place of the SQLite error
      // reported next.
      std::error_code ignored;
      fs::remove(target, ignored);  // the empty file made for this copy, nothing else
      fail(error.what());
    }
  }
}

}  // namespace vexul::update_backup
