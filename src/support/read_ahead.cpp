#include "support/read_ahead.h"

#include "support/file_identity.h"
#include "support/log_sink.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace vexul::read_ahead {

namespace {

using file_identity::identity_of;

// Below the commands' threads, so that they answer while this reads; the threads it starts share it.
constexpr int lower_priority = 10;

struct Job {
  // Asked to end: every statement of its connection, running or to come, is then interrupted.
  std::atomic<bool> stopped = false;
  std::atomic<bool> ended = false;
  std::optional<file_identity::FileIdentity> identity;  // of the file it read
  Made made;
  std::thread thread;

  static int interrupted(void* job) { return static_cast<Job*>(job)->stopped.load() ? 1 : 0; }

  void run(const std::string& path, const Work& work) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), lower_priority);
    try {
      auto own = sqlite::Connection::open(path, SQLITE_OPEN_READONLY);
      sqlite3_progress_handler(own.handle(), 1000, &Job::interrupted, this);
      // Taken after the open: a file put in its place before it differs from the one the taker
      // finds at its path, and what was read is dropped.
      const auto read_from = identity_of(path);
      Made result;
      try {
        sqlite::Transaction read(own, sqlite::Transaction::Mode::Deferred);
        result = work(own);
        read.commit();
      } catch (...) {
        result = nullptr;
      }
      // Read by the taker once the thread has ended.
      if (!stopped && read_from) {
        identity = read_from;
        made = std::move(result);
      }
    } catch (const std::exception& e) {
      log_sink::write_log_line(std::string("read ahead: ") + e.what());
    } catch (...) {
      log_sink::write_log_line("read ahead: failed with an unknown exception");
    }
    // What the read parsed and built on this thread and let go stays with this thread's heap
    // until it is trimmed: the program would keep the whole history's peak for good.
    ::malloc_trim(0);
    ended = true;
  }

  void stop() {
    stopped = true;
    if (thread.joinable()) thread.join();
  }
};

struct Jobs final : sqlite::ConnectionState {
  std::map<std::string, std::unique_ptr<Job>, std::less<>> started;
  std::size_t handed_over = 0;
  ~Jobs() override {
    for (auto& [key, job] : started) job->stop();
  }
};

std::string file_of(sqlite::Connection& db) {
  const char* name = sqlite3_db_filename(db.handle(), "main");
  return name ? std::string(name) : std::string();
}

bool in_wal_mode(sqlite::Connection& db) {
  auto mode = db.prepare("PRAGMA journal_mode");
  return mode.step() && mode.column_type(0) == SQLITE_TEXT && mode.column_text(0) == "wal";
}

}  // namespace

void start(sqlite::Connection& db, std::string_view key, Work work) {
  auto& jobs = db.state<Jobs>();
  if (jobs.started.contains(key)) return;
  const std::string path = file_of(db);
  if (path.empty() || !in_wal_mode(db)) return;
  auto job = std::make_unique<Job>();
  Job* running = job.get();
  try {
    running->thread = std::thread([running, path, work = std::move(work)] { running->run(path, work); });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the first use reads as it always did
  }
  jobs.started.emplace(std::string(key), std::move(job));
}

bool started(sqlite::Connection& db, std::string_view key) { return db.state<Jobs>().started.contains(key); }

bool ended(sqlite::Connection& db, std::string_view key) {
  const auto& started = db.state<Jobs>().started;
  const auto found = started.find(key);
  return found == started.end() || found->second->ended;
}

Made take(sqlite::Connection& db, std::string_view key) {
  auto& jobs = db.state<Jobs>();
  const auto found = jobs.started.find(key);
  if (found == jobs.started.end()) return nullptr;
  std::unique_ptr<Job> job = std::move(found->second);
  jobs.started.erase(found);
  if (job->thread.joinable()) job->thread.join();
  if (!job->made || job->identity != identity_of(file_of(db))) return nullptr;
  ++jobs.handed_over;
  return std::move(job->made);
}

void wait_all(sqlite::Connection& db) {
  for (auto& [key, job] : db.state<Jobs>().started) {
    if (job->thread.joinable()) job->thread.join();
  }
}

std::size_t handed_over(sqlite::Connection& db) { return db.state<Jobs>().handed_over; }

}  // namespace vexul::read_ahead
