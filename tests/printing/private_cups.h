#pragma once

// A CUPS scheduler of the test's own: a private configuration in a temporary folder, listening on
// a Unix socket there, with the system's scheduler helpers linked in and a tiny capture backend
// that writes each job's bytes to a file (CUPS 2.4 accepts raw jobs on a file: device but writes
// nothing). Queues are added with lpadmin; libcups is aimed at it with CUPS_SERVER. The scheduler
// is ready when it logs that it listens; a job is there when its file is moved into place. Both
// are waited for by blocking reads (its log pipe, an inotify descriptor), never by sleeping.

#include "common/subprocess.h"
#include "common/temp_dir.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexul::testing {

class PrivateCups {
 public:
  TempDir dir;
  std::filesystem::path socket = dir.path() / "cups.sock";
  std::filesystem::path jobs = dir.path() / "jobs";

  PrivateCups() {
    namespace fs = std::filesystem;
    const auto root = dir.path();
    for (const char* sub : {"bin/backend", "spool", "cache", "state", "jobs", "home"})
      fs::create_directories(root / sub);
    fs::create_directory_symlink("/usr/lib/cups/daemon", root / "bin/daemon");
    fs::create_directory_symlink("/usr/lib/cups/notifier", root / "bin/notifier");
    const auto backend = root / "bin/backend/capture";
    write(backend,
          "#!/bin/sh\n"
          "if [ $# -eq 0 ]; then echo 'direct capture \"Unknown\" \"Capture\"'; exit 0; fi\n"
          "dir=${DEVICE_URI#capture:}\n"
          "if [ -n \"$6\" ]; then cat \"$6\"; else cat; fi > \"$dir/job-$1.part\" || exit 1\n"
          "mv \"$dir/job-$1.part\" \"$dir/job-$1.bin\"\n");
    ::chmod(backend.c_str(), 0700);
    ::chmod(jobs.c_str(), 0777);
    std::string files = "ServerBin " + (root / "bin").string() + "\nServerRoot " + root.string() + "\nRequestRoot " +
                        (root / "spool").string() + "\nTempDir " + (root / "spool").string() + "\nCacheDir " +
                        (root / "cache").string() + "\nStateDir " + (root / "state").string() +
                        "\nDataDir /usr/share/cups\nErrorLog stderr\nAccessLog none\nPageLog none\nPrintcap " +
                        (root / "printcap").string() + "\nFileDevice No\n";
    if (::geteuid() == 0) {
      files += "SystemGroup root\n";
    } else {
      const passwd* user = ::getpwuid(::geteuid());
      const group* grp = ::getgrgid(::getegid());
      files +=
          std::string("User ") + user->pw_name + "\nGroup " + grp->gr_name + "\nSystemGroup " + grp->gr_name + "\n";
    }
    write(root / "cups-files.conf", files);
    write(root / "cupsd.conf", "Listen " + socket.string() +
                                   "\nLogLevel info\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                   "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                   "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n"
                                   "<Policy default>\n<Limit All>\nOrder deny,allow\nAllow all\n</Limit>\n</Policy>\n");
    start();
  }

  ~PrivateCups() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (log_ >= 0) ::close(log_);
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"CUPS_SERVER", socket.string()},
            {"HOME", (dir.path() / "home").string()},
            {"LPDEST", std::nullopt},
            {"PRINTER", std::nullopt}};
  }

  // One raw queue whose jobs land in the jobs folder.
  void add_queue(const std::string& name) { admin({"-p", name, "-E", "-v", "capture:" + jobs.string()}); }
  void set_default(const std::string& name) { admin({"-d", name}); }

  // The bytes of the captured jobs, waiting (at most 30 s) until there are `count`.
  std::vector<std::string> captured(std::size_t count) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, jobs.c_str(), IN_MOVED_TO);
    std::vector<std::string> found;
    for (;;) {
      found = read_jobs();
      if (found.size() >= count) break;
      pollfd wait{watch, POLLIN, 0};
      if (::poll(&wait, 1, 30000) <= 0) break;
      char buffer[4096];
      (void)::read(watch, buffer, sizeof buffer);
    }
    ::close(watch);
    return found;
  }

 private:
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  void admin(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.env = env();
    const auto result = run_process("/usr/sbin/lpadmin", args, options);
    if (result.exit_code != 0) throw std::runtime_error("lpadmin failed: " + result.err);
  }

  std::vector<std::string> read_jobs() {
    std::vector<std::pair<int, std::string>> numbered;
    for (const auto& entry : std::filesystem::directory_iterator(jobs)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("job-", 0) != 0 || entry.path().extension() != ".bin") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      numbered.emplace_back(std::stoi(name.substr(4)), std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> out;
    for (auto& [n, bytes] : numbered) out.push_back(std::move(bytes));
    return out;
  }

  void start() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], 2);
      ::close(pipe_fds[0]);
      const std::string conf = (dir.path() / "cupsd.conf").string();
      const std::string files = (dir.path() / "cups-files.conf").string();
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    log_ = pipe_fds[0];
    // Ready once it says it listens on our socket; the log pipe is then left to fill on its own
    // (the scheduler logs little at this level).
    const std::string ready = "Listening to " + socket.string();
    std::string seen;
    char buffer[512];
    while (seen.find(ready) == std::string::npos) {
      pollfd wait{log_, POLLIN, 0};
      if (::poll(&wait, 1, 30000) <= 0) throw std::runtime_error("cupsd did not start: " + seen);
      const ssize_t n = ::read(log_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("cupsd ended: " + seen);
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::fcntl(log_, F_SETFL, O_NONBLOCK);
  }

  pid_t pid_ = -1;
  int log_ = -1;
};

}  // namespace vexul::testing
