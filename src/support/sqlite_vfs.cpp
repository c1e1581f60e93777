#include "support/sqlite_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace vexul::sqlite {

namespace {

// Past this many waiting bytes (a large transaction's log) they go out before the next frame.
constexpr std::size_t most_waiting = std::size_t{1} << 20;
// SQLite's unix layer writes at most 128 KiB - 1 bytes per call.
constexpr std::size_t write_piece = std::size_t{64} << 10;

sqlite3_vfs* platform = nullptr;

// What SQLite holds for an open file: our methods, then the platform's own file object, which
// `real` points at (placed right after this struct in the memory SQLite gives for it).
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  // A main database file: the name pointer SQLite opened it with, and its open log.
  const char* database_name = nullptr;
  File* log = nullptr;
  // A log: its database file, and the frames appended since the last call of another kind.
  File* database = nullptr;
  std::string waiting;
  sqlite3_int64 waiting_at = 0;
};

File* file_of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
const sqlite3_io_methods& real_methods(File* f) { return *f->real->pMethods; }

// The open main database files by the name pointer SQLite gave their xOpen: the log SQLite opens
// for one is named from that same pointer (sqlite3_filename_database gives it back).
std::mutex databases_lock;
std::unordered_map<const char*, File*>& databases() {
  static std::unordered_map<const char*, File*> open;
  return open;
}

// Writes what waits in a log, in pieces the platform's layer accepts. A failed write drops what
// was waiting: SQLite treats the transaction as not written and writes its frames again if asked.
int write_out(File* log) {
  if (log == nullptr || log->waiting.empty()) return SQLITE_OK;
  int rc = SQLITE_OK;
  for (std::size_t at = 0; at < log->waiting.size() && rc == SQLITE_OK; at += write_piece) {
    const std::size_t size = std::min(write_piece, log->waiting.size() - at);
    rc = real_methods(log).xWrite(log->real, log->waiting.data() + at, static_cast<int>(size),
                                  log->waiting_at + static_cast<sqlite3_int64>(at));
  }
  log->waiting.clear();
  return rc;
}

// The log a call on `file` must see written first: the file itself when it is a log, its log when
// it is a database file.
File* log_behind(File* f) { return f->database != nullptr ? f : f->log; }

int before_call(sqlite3_file* file) { return write_out(log_behind(file_of(file))); }

// A call with nothing of its own to do: the platform's, once the log behind the file is written.
template <auto Method>
struct AfterLog;
template <class... Args, int (*sqlite3_io_methods::*Method)(sqlite3_file*, Args...)>
struct AfterLog<Method> {
  static int call(sqlite3_file* file, Args... args) {
    if (const int rc = before_call(file); rc != SQLITE_OK) return rc;
    return (real_methods(file_of(file)).*Method)(file_of(file)->real, args...);
  }
};

int x_close(sqlite3_file* file) {
  File* f = file_of(file);
  const int written = before_call(file);
  if (f->database != nullptr) f->database->log = nullptr;
  if (f->log != nullptr) f->log->database = nullptr;
  if (f->database_name != nullptr) {
    const std::lock_guard lock(databases_lock);
    databases().erase(f->database_name);
  }
  const int closed = real_methods(f).xClose(f->real);
  f->~File();
  return written != SQLITE_OK ? written : closed;
}

int x_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  File* f = file_of(file);
  if (f->database == nullptr) {
    if (const int rc = write_out(f->log); rc != SQLITE_OK) return rc;
    // A savepoint's journal held in memory reaches its file in one write of all it holds; the
    // platform's layer would write none of it past its limit and answer that the disk is full.
    constexpr int piece = static_cast<int>(write_piece);
    if (amount <= piece) return real_methods(f).xWrite(f->real, buffer, amount, offset);
    const auto* bytes = static_cast<const char*>(buffer);
    int rc = SQLITE_OK;
    for (int at = 0; at < amount && rc == SQLITE_OK; at += piece) {
      rc = real_methods(f).xWrite(f->real, bytes + at, std::min(piece, amount - at), offset + at);
    }
    return rc;
  }
  const bool follows = offset == f->waiting_at + static_cast<sqlite3_int64>(f->waiting.size());
  if (!f->waiting.empty() && (!follows || f->waiting.size() >= most_waiting)) {
    if (const int rc = write_out(f); rc != SQLITE_OK) return rc;
  }
  if (f->waiting.empty()) f->waiting_at = offset;
  f->waiting.append(static_cast<const char*>(buffer), static_cast<std::size_t>(amount));
  return SQLITE_OK;
}

// Neither touches the file's content.
int x_sector_size(sqlite3_file* file) { return real_methods(file_of(file)).xSectorSize(file_of(file)->real); }
int x_device_characteristics(sqlite3_file* file) {
  return real_methods(file_of(file)).xDeviceCharacteristics(file_of(file)->real);
}

// SQLite publishes a commit in the shared memory right after this call: its frames must be in
// the log by then, and there is no way to answer a failure.
void x_shm_barrier(sqlite3_file* file) {
  if (before_call(file) != SQLITE_OK) std::abort();
  real_methods(file_of(file)).xShmBarrier(file_of(file)->real);
}

// One table per version of the platform's methods, so that SQLite never calls one the platform's
// file lacks.
constexpr sqlite3_io_methods methods_of_version(int version) {
  return {version,
          x_close,
          AfterLog<&sqlite3_io_methods::xRead>::call,
          x_write,
          AfterLog<&sqlite3_io_methods::xTruncate>::call,
          AfterLog<&sqlite3_io_methods::xSync>::call,
          AfterLog<&sqlite3_io_methods::xFileSize>::call,
          AfterLog<&sqlite3_io_methods::xLock>::call,
          AfterLog<&sqlite3_io_methods::xUnlock>::call,
          AfterLog<&sqlite3_io_methods::xCheckReservedLock>::call,
          AfterLog<&sqlite3_io_methods::xFileControl>::call,
          x_sector_size,
          x_device_characteristics,
          version >= 2 ? AfterLog<&sqlite3_io_methods::xShmMap>::call : nullptr,
          version >= 2 ? AfterLog<&sqlite3_io_methods::xShmLock>::call : nullptr,
          version >= 2 ? x_shm_barrier : nullptr,
          version >= 2 ? AfterLog<&sqlite3_io_methods::xShmUnmap>::call : nullptr,
          version >= 3 ? AfterLog<&sqlite3_io_methods::xFetch>::call : nullptr,
          version >= 3 ? AfterLog<&sqlite3_io_methods::xUnfetch>::call : nullptr};
}

constexpr sqlite3_io_methods methods_v1 = methods_of_version(1);
constexpr sqlite3_io_methods methods_v2 = methods_of_version(2);
constexpr sqlite3_io_methods methods_v3 = methods_of_version(3);

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  File* f = new (file) File{};
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  const int rc = platform->xOpen(platform, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK || f->real->pMethods == nullptr) {
    if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
    f->~File();
    file->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  const int version = f->real->pMethods->iVersion;
  f->base.pMethods = version >= 3 ? &methods_v3 : version == 2 ? &methods_v2 : &methods_v1;
  if (name == nullptr) return rc;
  const std::lock_guard lock(databases_lock);
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    f->database_name = name;
    databases()[name] = f;
  } else if ((flags & SQLITE_OPEN_WAL) != 0) {
    const auto found = databases().find(sqlite3_filename_database(name));
    if (found != databases().end() && found->second->log == nullptr) {
      f->database = found->second;
      found->second->log = f;
    }
  }
  return rc;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_folder) { return platform->xDelete(platform, name, sync_folder); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* result) {
  return platform->xAccess(platform, name, flags, result);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return platform->xFullPathname(platform, name, size, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return platform->xDlOpen(platform, name); }
void x_dl_error(sqlite3_vfs*, int size, char* out) { platform->xDlError(platform, size, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return platform->xDlSym(platform, handle, symbol);
}
void x_dl_close(sqlite3_vfs*, void* handle) { platform->xDlClose(platform, handle); }
int x_randomness(sqlite3_vfs*, int size, char* out) { return platform->xRandomness(platform, size, out); }
int x_sleep(sqlite3_vfs*, int microseconds) { return platform->xSleep(platform, microseconds); }
int x_current_time(sqlite3_vfs*, double* now) { return platform->xCurrentTime(platform, now); }
int x_get_last_error(sqlite3_vfs*, int size, char* out) {
  return platform->xGetLastError ? platform->xGetLastError(platform, size, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* now) {
  if (platform->iVersion >= 2 && platform->xCurrentTimeInt64) return platform->xCurrentTimeInt64(platform, now);
  double days = 0;
  const int rc = platform->xCurrentTime(platform, &days);
  *now = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

sqlite3_vfs* make_vfs() {
  platform = sqlite3_vfs_find(nullptr);
  if (platform == nullptr) return nullptr;
  static sqlite3_vfs vfs{};
  vfs.iVersion = 2;
  vfs.szOsFile = static_cast<int>(sizeof(File)) + platform->szOsFile;
  vfs.mxPathname = platform->mxPathname;
  vfs.zName = "vexul-batched-log";
  vfs.xOpen = x_open;
  vfs.xDelete = x_delete;
  vfs.xAccess = x_access;
  vfs.xFullPathname = x_full_pathname;
  vfs.xDlOpen = x_dl_open;
  vfs.xDlError = x_dl_error;
  vfs.xDlSym = x_dl_sym;
  vfs.xDlClose = x_dl_close;
  vfs.xRandomness = x_randomness;
  vfs.xSleep = x_sleep;
  vfs.xCurrentTime = x_current_time;
  vfs.xGetLastError = x_get_last_error;
  vfs.xCurrentTimeInt64 = x_current_time_int64;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return &vfs;
}

}  // namespace

const char* batching_vfs_name() {
  static sqlite3_vfs* const vfs = make_vfs();
  return vfs != nullptr ? vfs->zName : nullptr;
}

}  // namespace vexul::sqlite
