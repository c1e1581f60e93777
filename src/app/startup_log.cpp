/*
 * Keeps a log file that lives as long as the process and sends both ordinary lines and crash
 * reports to it. Opening it validates and prepares the folder, rotates an old file and publishes
 * the descriptor in `log_fd`, which later writes go through. Ordinary lines are serialized by a
 * mutex. Escaped exceptions take the same path with a backtrace added, while fatal signals write
 * directly to the descriptor. Both kinds of crash also go to standard error, so they can be seen
 * when the log never opened.
 */
#include "app/startup_log.h"

#include "app/resource_check.h"
#include "config/app_config.h"
#include "platform/data_folders.h"
#include "support/failure.h"
#include "support/log_sink.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <typeinfo>

namespace fs = std::filesystem;

namespace vexul::startup_log {

namespace {

// Filled at most once, on the main thread, before other threads exist; readers test the flag
// without the mutex.
std::atomic<int> log_fd{-1};
// Held for a whole line, since one line may need several writes and two threads could otherwise
// mix theirs.
std::mutex log_mutex;

// A clock set before 1970 gives 0 rather than a negative stamp.
long long unix_seconds() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<long long>(secs);
}

// A write may take only part of the data, so the rest is offered again. An interrupted call is
// repeated; on another error the remainder is dropped without a report, because this is itself the
// reporting channel. It allocates nothing, so the signal handler can use it too.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string system_error_text(const std::error_code& ec) { return ec.message(); }

// A name that is not mangled, such as `main`, comes back unchanged. The demangler allocates its
// result with malloc, hence `std::free` as the deleter.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// A frame of backtrace_symbols looks like "binary(mangled+0x12) [0xaddr]".
std::string resolve_frame(const char* symbol) {
  std::string text(symbol);
  auto open = text.find('(');
  auto plus = text.find('+', open);
  // "app(_ZN1a1bEv+0x12) [0x4]" becomes "app(a::b()+0x12) [0x4]". A frame without a symbol, as in
  // "app(+0x12) [0x4]", has nothing between the bracket and the plus and is kept as it is.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return text;
  std::string mangled = text.substr(open + 1, plus - open - 1);
  return text.substr(0, open + 1) + demangle(mangled.c_str()) + text.substr(plus);
}

// A terminate handler must not return. `_Exit` ends the process without running destructors or
// exit handlers, which could fail again in a broken state.
[[noreturn]] void terminate_handler() {
  log_panic(describe_current_exception("was not caught"));
  std::_Exit(101);
}

void fatal_signal_handler(int signo) {
  // Only async-signal-safe calls here: the raw frames go straight to the log and stderr.
  char header[96];
  int n = std::snprintf(header, sizeof header, "[%lld] pid=%d PANIC: fatal signal %d\nBacktrace:\n", unix_seconds(),
                        static_cast<int>(::getpid()), signo);
  void* frames[64];
  int count = ::backtrace(frames, 64);
  // The log is written without taking `log_mutex`: the interrupted thread may be holding it, and
  // waiting here would hang the process.
  int fd = log_fd.load();
  if (fd >= 0 && n > 0) {
    write_all(fd, std::string_view(header, static_cast<std::size_t>(n)));
    ::backtrace_symbols_fd(frames, count, fd);
  }
  n = std::snprintf(header, sizeof header, "PANIC: fatal signal %d\n", signo);
  if (n > 0) write_all(STDERR_FILENO, std::string_view(header, static_cast<std::size_t>(n)));
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  ::_exit(101);
}

}  // namespace

// `a"b` becomes `"a\"b"`. Other characters, line breaks included, pass unchanged.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Rethrowing is the way to reach `what()` from an exception of unknown type; the type's name is
// read before that. `throw std::runtime_error("x")` gives "exception std::runtime_error was not
// caught: x", while `throw 5` gives "exception int was not caught" with no text after it.
std::string describe_current_exception(std::string_view context) {
  std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate called without an active exception";
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string type_name = type ? demangle(type->name()) : "unknown";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return "exception " + type_name + " " + std::string(context) + ": " + e.what();
  } catch (...) {
    return "exception " + type_name + " " + std::string(context);
  }
}

// Holds at most 128 frames; the outermost ones of a deeper stack are cut.
std::string capture_backtrace() {
  void* frames[128];
  int count = ::backtrace(frames, 128);
  // One allocation holds the array and its strings, so a single free releases both. It is null
  // when memory runs out, and each frame then shows as "?".
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
  std::string out;
  for (int i = 0; i < count; ++i) {
    char index[16];
    std::snprintf(index, sizeof index, "%4d: ", i);
    out += index;
    out += symbols ? resolve_frame(symbols.get()[i]) : std::string("?");
    if (i + 1 < count) out += '\n';
  }
  return out;
}

// The caller sees a Failure for a refused folder or a log that cannot be opened. The name is
// checked before anything is created and once more after links are resolved.
fs::path open_startup_log() {
  const fs::path base = data_folders::local_data_folder();
  const std::string identifier(app_config::identifier);
  resource_check::enforce_environment_isolation(identifier, base);

  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) throw Failure(system_error_text(ec));
  // A base folder reached through a link to a folder of another name is not ours: it is refused
  // before anything changes its mode.
  fs::path canonical = fs::canonical(base, ec);
  if (ec) throw Failure(system_error_text(ec));
  resource_check::enforce_environment_isolation(identifier, canonical);
  fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace, ec);

  const fs::path logs = base / "logs";
  fs::create_directories(logs, ec);
  if (ec) throw Failure(system_error_text(ec));
  // A link placed there leads out of our folder; its target keeps its mode.
  if (fs::symlink_status(logs, ec).type() == fs::file_type::directory) {
    fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace, ec);
  }

  const fs::path log_path = logs / "startup.log";
  const fs::path previous = logs / "startup.previous.log";
  auto size = fs::file_size(log_path, ec);
  // A first launch has no file, which sets `ec` and skips the rotation. The limit is strict: a log
  // of exactly 2097152 bytes stays, one byte more is moved. Size is looked at only here, so a log
  // may grow past the limit during a run.
  if (!ec && size > rotation_threshold) {
    std::error_code ignored;
    // One older log is kept. The result of the removal does not matter by itself; the rename after
    // it decides.
    fs::remove(previous, ignored);
    fs::rename(log_path, previous, ec);
    if (ec) throw Failure(system_error_text(ec));
  }

  // Append mode puts each write at the current end, even when a second process has the same file
  // open. The mode 0600 applies only when the file is created, and close-on-exec keeps the
  // descriptor from programs this process starts.
  int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw Failure(std::strerror(errno));
  int expected = -1;
  if (!log_fd.compare_exchange_strong(expected, fd)) ::close(fd);  // an earlier log stays in use
  // Libraries below the application (the cloud clients) write their lines through this sink.
  log_sink::set_log_sink(&append_startup_log);

  append_startup_log("new launch pid=" + std::to_string(::getpid()) + " homologation=" +
                     (app_config::homologation ? "true" : "false") + " log=" + debug_quoted(log_path.string()));
  return log_path;
}

void append_startup_log(std::string_view message) {
  // The flag goes from -1 to a descriptor once and this file never closes that descriptor, so
  // testing it before taking the mutex is enough.
  if (log_fd.load(std::memory_order_acquire) < 0) return;
  try {
    // The line is built before the lock is taken, so other threads wait only for the write itself.
    std::string line = "[" + std::to_string(unix_seconds()) + "] pid=" + std::to_string(::getpid()) + " ";
    line.append(message);
    line.push_back('\n');
    std::lock_guard lock(log_mutex);
    write_all(log_fd.load(), line);
  } catch (...) {
    // Logging never fails towards its caller.
  }
}

// The description goes to standard error as well as to the log, because the log call drops it
// while no file is open.
void log_panic(std::string_view description) {
  const std::string trace = capture_backtrace();
  append_startup_log("PANIC: " + std::string(description) + "\nBacktrace:\n" + trace);
  std::string err = "PANIC: " + std::string(description) + "\n" + trace + "\n";
  write_all(STDERR_FILENO, err);
}

void install_panic_hook() {
  std::set_terminate(terminate_handler);
  struct sigaction action {};
  action.sa_handler = fatal_signal_handler;
  sigemptyset(&action.sa_mask);
  // The handler is removed as it is entered, so the same fault inside it ends the process by the
  // default action instead of starting the handler again.
  action.sa_flags = SA_RESETHAND;
  for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signo, &action, nullptr);
}

}  // namespace vexul::startup_log
