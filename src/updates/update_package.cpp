/*
 * Checks a zip package held in memory and swaps its files into the install folder so that the swap
 * can be undone. install_package() has list_package() judge the entries, unpacks them into a
 * staging folder and only then moves files by rename, noting the moves in an Installation. The
 * owner of that object calls keep() or put_back(); if neither was called, its destructor undoes
 * the work. Errors are thrown as Failure, either for a bad package or with the system's cause.
 */
#include "updates/update_package.h"

#include "support/failure.h"
#include "support/log_sink.h"
#include "support/uuid.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

// POSIX leaves this declaration to the program; start_program() passes the environment on
// unchanged.
extern char** environ;

namespace vexul::update_package {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(std::string_view message) { throw Failure(std::string(message)); }
[[noreturn]] void install_failed(std::string_view cause) {
  throw Failure(std::string(install_failed_prefix) + std::string(cause));
}

struct ArchiveCloser {
  // Discarding frees the archive without trying to write anything back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads from the caller's buffer without copying it; nothing touches the disk.
Archive open_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so `bytes` must outlive the returned Archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    refuse(package_invalid);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // A successful open takes over the source; only after a failed one does it still have to be
    // freed here.
    zip_source_free(source);
    refuse(package_invalid);
  }
  return Archive(archive);
}

// Each folder this call made is added to `made`, parents first.
void make_folders(const fs::path& folder, mode_t mode, std::vector<fs::path>* made = nullptr) {
  std::error_code ec;
  // The link itself is looked at, not what it points to. A link under the folder's own name thus
  // counts as no folder: mkdir answers EEXIST and the last check fails with ENOTDIR.
  if (fs::is_directory(fs::symlink_status(folder, ec))) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) make_folders(folder.parent_path(), mode, made);
  if (::mkdir(folder.c_str(), mode) == 0) {
    if (made != nullptr) made->push_back(folder);
  } else if (errno != EEXIST) {
    // EEXIST is let through because something else may have made the folder since the first check;
    // the check below decides whether it is one.
    install_failed(std::strerror(errno));
  }
  if (!fs::is_directory(fs::symlink_status(folder, ec))) install_failed(std::strerror(ENOTDIR));
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    // A signal before the first byte is no failure, and a short write goes round again with the
    // rest.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) install_failed(std::strerror(errno));
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

// One entry into `target`, created exclusively; the archive's size is checked against what is
// read, so an entry that holds more than it says stops at the limit.
void extract(zip_t* archive, zip_uint64_t index, const PackageEntry& entry, const fs::path& target,
             std::uint64_t& unpacked) {
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) refuse(package_invalid);
  // Private while it is being filled; the entry's own mode is set only after the whole content is
  // there. O_EXCL makes an existing name an error instead of overwriting it.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) install_failed(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  char buffer[64 * 1024];
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0) refuse(package_invalid);
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    // `written` counts this entry and `unpacked` all entries so far. Both are tested before the
    // write, so no block beyond a limit reaches the disk.
    unpacked += static_cast<std::uint64_t>(got);
    if (written > entry.size) refuse(package_invalid);
    if (unpacked > unpacked_limit) refuse(too_large);
    write_all(fd, buffer, static_cast<std::size_t>(got));
  }
  // The other direction: an entry that ends before its stated size is refused too.
  if (written != entry.size) refuse(package_invalid);
  // The archive's mode, whatever the process's umask.
  if (::fchmod(fd, entry.mode) != 0 || ::fsync(fd) != 0) install_failed(std::strerror(errno));
}

}  // namespace

// Takes the name apart at each "/" after dropping one trailing slash. "lib/a.so" and "lib/" pass;
// "/lib", "lib//a", "../a" and "lib/./a" do not. Backslashes and NUL bytes are refused in any
// part.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty()) return false;
  for (;;) {
    const auto end = name.find('/');
    const auto part = name.substr(0, end);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    name.remove_prefix(end + 1);
  }
}

std::vector<PackageEntry> list_package(std::string_view bytes) {
  auto archive = open_archive(bytes);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count <= 0) refuse(package_invalid);  // an empty package installs nothing: not a package
  if (static_cast<std::uint64_t>(count) > entry_limit) refuse(too_many_entries);
  std::vector<PackageEntry> entries;
  std::set<std::string> names;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &stat) != 0 ||
        (stat.valid & (ZIP_STAT_NAME | ZIP_STAT_SIZE)) != (ZIP_STAT_NAME | ZIP_STAT_SIZE)) {
      refuse(package_invalid);
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) refuse(package_invalid);
    PackageEntry entry;
    entry.name = stat.name;
    entry.size = stat.size;
    entry.folder = entry.name.ends_with('/');
    if (!is_safe_entry_name(entry.name)) refuse(path_refused);
    // The slash is dropped for the comparison, so the file "lib" and the folder "lib/" count as
    // the same name, and a repeated name is refused.
    std::string key = entry.folder ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
    if (!names.insert(key).second) refuse(path_refused);

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0;
    if (zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      // Unix archivers keep st_mode in the upper 16 bits: 0100755 gives a regular file with mode
      // 0755. For other systems the mode stays 0, which passes the type checks and gets the
      // default below.
      mode = static_cast<mode_t>(attributes >> 16);
    }
    const mode_t type = mode & S_IFMT;
    if (type != 0 && !S_ISREG(mode) && !S_ISDIR(mode)) refuse(kind_refused);
    if ((S_ISDIR(mode) && !entry.folder) || (S_ISREG(mode) && entry.folder)) refuse(path_refused);
    entry.mode = mode & 0777;
    if (entry.mode == 0) entry.mode = entry.folder ? 0755 : 0644;
    if (entry.folder && entry.size != 0) refuse(package_invalid);
    // Written as a subtraction because total + size could overflow. `total` never exceeds the
    // limit, so the difference cannot wrap: with 10 bytes left, an entry of 11 is refused.
    if (entry.size > unpacked_limit - total) refuse(too_large);
    total += entry.size;
    entries.push_back(std::move(entry));
  }
  // A file may not stand where another entry needs a folder.
  for (const auto& entry : entries) {
    std::string_view path = entry.name;
    // Visits each parent of the path but not a trailing slash: "a/b/c" tests "a" and "a/b", and
    // "a/b/" tests only "a".
    for (auto slash = path.find('/'); slash != std::string_view::npos && slash + 1 < path.size();
         slash = path.find('/', slash + 1)) {
      const std::string prefix(path.substr(0, slash));
      for (const auto& other : entries) {
        if (!other.folder && other.name == prefix) refuse(path_refused);
      }
    }
  }
  return entries;
}

int system_rename(const char* from, const char* to) { return ::rename(from, to); }

Installation::Installation(Rename rename) : rename_(std::move(rename)) {}

Installation::Installation(Installation&& other) noexcept
    : aside_(std::move(other.aside_)),
      rename_(std::move(other.rename_)),
      files_(std::move(other.files_)),
      placed_(std::move(other.placed_)),
      made_folders_(std::move(other.made_folders_)),
      settled_(other.settled_) {
  // The moved-from object must not undo in its destructor what the new owner now answers for.
  other.settled_ = true;
}

Installation::~Installation() {
  if (settled_) return;
  try {
    if (auto left = undo()) log_sink::write_log_line("update: installation undone in part:" + *left);
  } catch (...) {
    // Nothing more can be done from here; the aside folder keeps whatever was not put back.
  }
}

// Ends the chance to go back: put_back() must not follow, since undo() does not look at settled_
// and would find the old files gone while still removing the added ones.
void Installation::keep() {
  settled_ = true;
  std::error_code ignored;
  fs::remove_all(aside_, ignored);
}

std::optional<std::string> Installation::put_back() {
  // Keeps the destructor from running undo() again. With placed_ already cleared, a second pass
  // would count as whole and delete the aside folder together with files that could not be put
  // back.
  settled_ = true;
  return undo();
}

std::optional<std::string> Installation::undo() {
  bool whole = true;
  // Latest first: each old file renamed over the new one, each new file that had none removed.
  for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
    if (it->old) {
      if (rename_(it->old->c_str(), it->target.c_str()) != 0) whole = false;
    } else if (::unlink(it->target.c_str()) != 0 && errno != ENOENT) {
      whole = false;
    }
  }
  placed_.clear();
  // Children go before parents. rmdir removes only empty folders, so one that has since received
  // other files stays.
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) ::rmdir(it->c_str());
  made_folders_.clear();
  // The aside folder is left standing here, as it still holds old files; the message names it.
  if (!whole) return std::string(previous_incomplete) + aside_.string() + ".";
  std::error_code ignored;
  if (!aside_.empty()) fs::remove_all(aside_, ignored);
  return std::nullopt;
}

Installation install_package(std::string_view bytes, const fs::path& install_folder, const Rename& rename) {
  const auto entries = list_package(bytes);
  auto archive = open_archive(bytes);
  const std::string attempt = uuid::new_v4();
  // Inside the install folder so that staged files can be moved into place by rename, without
  // copying. The fresh id keeps attempts apart.
  const fs::path staging = install_folder / (".vexul-update-" + attempt);
  if (::mkdir(staging.c_str(), 0700) != 0) install_failed(std::strerror(errno));
  Installation installation(rename);
  const auto drop_staging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);  // this attempt's own folder only
  };
  try {
    std::uint64_t unpacked = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      const fs::path target = staging / entry.name;
      if (entry.folder) {
        // Folder entries shape only the staging tree; in the install folder a folder is made when
        // a file needs it.
        make_folders(target, 0700);
        continue;
      }
      make_folders(target.parent_path(), 0700);
      // `i` is also the archive's index, because list_package() returns one entry per archive
      // entry, in order, from the same bytes.
      extract(archive.get(), i, entry, target, unpacked);
      installation.files_.push_back(entry.name);
    }
    const fs::path aside = install_folder / (".vexul-previous-" + attempt);
    if (::mkdir(aside.c_str(), 0700) != 0) install_failed(std::strerror(errno));
    installation.aside_ = aside;
    const auto& files = installation.files_;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path target = install_folder / files[i];
      make_folders(target.parent_path(), 0755, &installation.made_folders_);
      struct stat old {};
      // lstat does not follow links, so a link at the target is itself moved aside and can be put
      // back as a link.
      const bool had_old = ::lstat(target.c_str(), &old) == 0;
      if (!had_old && errno != ENOENT) install_failed(std::strerror(errno));
      if (had_old) {
        // A folder where the package puts a file is not replaced, so nothing needs more than one
        // rename to be put back.
        if (S_ISDIR(old.st_mode)) install_failed(std::strerror(EISDIR));
        // Named by position, so the aside folder needs no subfolders: the third file, "lib/a.so",
        // waits there as "2".
        const fs::path kept = aside / std::to_string(i);
        if (rename(target.c_str(), kept.c_str()) != 0) install_failed(std::strerror(errno));
        // Noted before the new file moves in: if that rename fails, undo() already knows the old
        // file. A target without an old file is noted only after its rename, so undo() never
        // unlinks a file that was not placed.
        installation.placed_.push_back({target, kept});
      }
      if (rename((staging / files[i]).c_str(), target.c_str()) != 0) install_failed(std::strerror(errno));
      if (!had_old) installation.placed_.push_back({target, std::nullopt});
    }
  } catch (const Failure& failure) {
    drop_staging();
    // put_back() settles the object, so its destructor does nothing more when the exception
    // leaves.
    const auto left = installation.put_back();
    if (left) throw Failure(std::string(failure.what()) + *left);
    throw;
  } catch (...) {
    drop_staging();
    (void)installation.put_back();
    throw;
  }
  drop_staging();
  return installation;
}

pid_t start_program(const fs::path& install_folder) {
  const std::string program = (install_folder / "vexul").string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns the error number instead of setting errno. On success the child is the
  // caller's to wait for.
  if (rc != 0) install_failed(std::strerror(rc));
  return pid;
}

}  // namespace vexul::update_package
