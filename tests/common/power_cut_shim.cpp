// A preloaded library that models what a power cut leaves of one folder: each file as it was at
// its last fsync and the folder's entries as they were at the folder's last fsync. Nothing the
// program does is changed; the shim only watches.
//
//   LD_PRELOAD=libvexul_power_cut.so VEXUL_POWER_CUT_DIR=<folder> VEXUL_POWER_CUT_IMAGES=<out>
//
// At load, everything in the folder counts as synced. After each fsync or fdatasync that changes
// what would survive (a file of the folder, or the folder itself), it appends one line to
// <out>/images: the image of the folder at that instant, as "<seq>" followed by a tab and
// "name=blob" for each surviving entry ("name=-" when the entry survives but none of its content
// was ever synced). Each blob is a file of <out> holding a file's content at one of its fsyncs.
// Between two sync points nothing more can survive, so these images are every state a power cut
// can leave. A WAL's shared-memory file ("-shm") is the exception: SQLite never syncs it, as the
// kernel may write its mapped pages back at any time, so each image holds it as it is at that
// instant (SQLite rebuilds it from the log at the first open after a cut, whatever it holds).

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

using Inode = std::pair<dev_t, ino_t>;

struct Model {
  bool active = false;
  std::string folder;
  std::string out;
  Inode folder_inode{};
  std::map<std::string, Inode> entries;  // the folder's entries at its last sync
  std::map<Inode, std::string> synced;   // each file's blob at its last sync
  int next_blob = 0;
  int next_image = 0;
  std::mutex lock;
};

Model& model() {
  static Model m;
  return m;
}

std::map<std::string, Inode> list_folder(const std::string& folder) {
  std::map<std::string, Inode> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::lstat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      found[name] = {info.st_dev, info.st_ino};
    }
  }
  ::closedir(dir);
  return found;
}

// Copies what `fd` holds now into a new blob; its name.
std::string capture(Model& m, int fd) {
  const std::string name = "blob-" + std::to_string(m.next_blob++);
  FILE* to = std::fopen((m.out + "/" + name).c_str(), "wb");
  if (!to) std::abort();
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0) std::abort();
    if (n == 0) break;
    if (std::fwrite(buffer, 1, static_cast<std::size_t>(n), to) != static_cast<std::size_t>(n)) std::abort();
    at += n;
  }
  if (std::fclose(to) != 0) std::abort();
  return name;
}

bool never_synced(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0; }

// What a file SQLite never syncs holds now, when the folder's entry is still that file.
std::string capture_unsynced(Model& m, const std::string& name, const Inode& inode) {
  const int fd = ::open((m.folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "-";
  struct stat info {};
  std::string blob = "-";
  if (::fstat(fd, &info) == 0 && Inode{info.st_dev, info.st_ino} == inode) blob = capture(m, fd);
  ::close(fd);
  return blob;
}

void write_image(Model& m) {
  FILE* log = std::fopen((m.out + "/images").c_str(), "ab");
  if (!log) std::abort();
  std::fprintf(log, "%d", m.next_image++);
  for (const auto& [name, inode] : m.entries) {
    const auto blob = m.synced.find(inode);
    const std::string content = never_synced(name)       ? capture_unsynced(m, name, inode)
                                : blob == m.synced.end() ? std::string("-")
                                                         : blob->second;
    std::fprintf(log, "\t%s=%s", name.c_str(), content.c_str());
  }
  std::fputc('\n', log);
  if (std::fclose(log) != 0) std::abort();
}

// Called after a successful sync of `fd`.
void synced(int fd) {
  Model& m = model();
  if (!m.active) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  const Inode inode{info.st_dev, info.st_ino};
  std::lock_guard hold(m.lock);
  if (inode == m.folder_inode) {
    m.entries = list_folder(m.folder);
  } else if (S_ISREG(info.st_mode)) {
    bool ours = false;
    for (const auto& [name, listed] : m.entries) ours = ours || listed == inode;
    for (const auto& [name, listed] : list_folder(m.folder)) ours = ours || listed == inode;
    if (!ours) return;
    m.synced[inode] = capture(m, fd);
  } else {
    return;
  }
  write_image(m);
}

__attribute__((constructor)) void start() {
  const char* folder = std::getenv("VEXUL_POWER_CUT_DIR");
  const char* out = std::getenv("VEXUL_POWER_CUT_IMAGES");
  if (!folder || !out) return;
  Model& m = model();
  char resolved[PATH_MAX];
  if (!::realpath(folder, resolved)) std::abort();
  m.folder = resolved;
  m.out = out;
  struct stat info {};
  if (::stat(m.folder.c_str(), &info) != 0) std::abort();
  m.folder_inode = {info.st_dev, info.st_ino};
  m.entries = list_folder(m.folder);
  for (const auto& [name, inode] : m.entries) {
    const int fd = ::open((m.folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    m.synced[inode] = capture(m, fd);
    ::close(fd);
  }
  m.active = true;
  write_image(m);
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  const int result = next(fd);
  if (result == 0) synced(fd);
  return result;
}

int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  const int result = next(fd);
  if (result == 0) synced(fd);
  return result;
}

}  // extern "C"
