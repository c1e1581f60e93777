/*
 * Creates files and folders that only their owner can use, and tightens ones that already exist.
 * Both writers open through open_owner_only, which sets the mode before any content goes in, and
 * send bytes through write_all. Failures surface as std::runtime_error naming the path.
 */
#include "vexul_cloud/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vexul::cloud_server {

namespace {

// Reads errno, so it has to be called before anything else can overwrite the failed call's value.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

// Closes the descriptor when an exception leaves the writer; -1 means there is nothing left to
// close.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int open_owner_only(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of programs started with exec.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fail("write", path);
  // A file that was already there keeps its mode through O_CREAT: set it.
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    fail("restrict", path);
  }
  return fd;
}

// write may accept fewer bytes than offered, so the loop advances by n; an interrupted call is
// simply repeated.
void write_all(int fd, const char* data, std::size_t size, const std::filesystem::path& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write", path);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

void write_owner_only_file(const std::filesystem::path& path, const std::string& content) {
  Fd out{open_owner_only(path)};
  write_all(out.fd, content.data(), content.size(), path);
  // Closed by hand because some write errors appear only at close. Setting -1 on both outcomes
  // stops the destructor from closing a number that may already belong to another file.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    fail("write", path);
  }
  out.fd = -1;
}

void copy_to_owner_only_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + from.string());
  Fd out{open_owner_only(to)};
  std::vector<char> buffer(1 << 16);
  // A short last block fails the read but still has a gcount: 70000 bytes arrive as 65536, then
  // 4464.
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    write_all(out.fd, buffer.data(), static_cast<std::size_t>(in.gcount()), to);
  }
  // The loop ends alike at end of file and on a read error; bad() tells them apart.
  if (in.bad()) throw std::runtime_error("cannot read " + from.string());
  if (::close(out.fd) != 0) {
    out.fd = -1;
    fail("write", to);
  }
  out.fd = -1;
}

void make_owner_only_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error("cannot make " + folder.string() + ": " + ec.message());
  // Applies to an existing folder too, but only to the last one in the path, not to parents
  // created on the way.
  if (::chmod(folder.c_str(), 0700) != 0) fail("restrict", folder);
}

std::vector<std::string> tighten_owner_only(const std::vector<std::filesystem::path>& files,
                                            const std::vector<std::filesystem::path>& folders) {
  std::vector<std::string> lines;
  const auto tighten = [&](const std::filesystem::path& path, mode_t wanted, bool folder) {
    struct stat st {};
    // A missing path or one of the wrong kind is passed over without a line.
    if (::stat(path.c_str(), &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) return;
    // Only group and other bits count: 0640 is tightened to 0600, while 0400 stays as it is.
    if ((st.st_mode & 077) == 0) return;
    if (::chmod(path.c_str(), wanted) != 0) fail("restrict", path);
    lines.push_back("tightened " + path.string() + " from " + octal(st.st_mode) + " to " + octal(wanted) +
                    " (only this server's user may read it)");
  };
  for (const auto& folder : folders) tighten(folder, 0700, true);
  for (const auto& file : files) tighten(file, 0600, false);
  return lines;
}

}  // namespace vexul::cloud_server
