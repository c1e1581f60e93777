// Sales survive a process killed at any moment: vexul-driver commits sales on a real file and is
// killed with SIGKILL, round after round, at a moment drawn at random in one of two ways: after a
// random number of further bytes written to it one by one (each its own system call, so the kill
// lands anywhere in the commands still running), or, with the rollback journal, a random number of
// looks after its journal is first seen holding a transaction being written (so the kill lands
// inside a commit). No sleep decides anything. After each kill the file passes its integrity
// check, every answered sale is whole, and every other sale is whole or absent. At the end every
// command is sent again: each answers its head and nothing is applied twice.

#include "pdv/driver_store.h"

#include "storage/local_store.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace vexul::kill_loop_test {
namespace {

using nlohmann::json;
using testing::DriverStore;

constexpr int rounds = 50;

// vexul-driver as a child fed line by line; its standard error is dropped.
class Child {
 public:
  explicit Child(const std::filesystem::path& local_app_data) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("LOCALAPPDATA=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) environment.push_back(entry);
    }
    environment.push_back("LOCALAPPDATA=" + local_app_data.string());
    environment.push_back("XDG_CONFIG_HOME=" + (local_app_data / "roaming").string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string exe = testing::driver_exe;
    char* argv[] = {exe.data(), nullptr};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execve(exe.c_str(), argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~Child() {
    kill();
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }

  void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n <= 0) {
        throw std::runtime_error("write to the driver failed: it ended with " + std::to_string(kill()));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // `count` bytes, one write each: each is a system call, so the count sets how far the running
  // command gets before the kill that follows.
  void write_one_by_one(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) write_all(" ");
  }

  // The next line; none at the end of the output. Fails the test after a minute without one.
  std::optional<std::string> read_line() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{out_, POLLIN, 0};
      if (poll(&ready, 1, 60000) <= 0) throw std::runtime_error("the driver wrote nothing for a minute");
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next reply line, parsed; event lines are skipped.
  std::optional<json> read_reply() {
    while (auto line = read_line()) {
      const json parsed = json::parse(*line);
      if (!parsed.contains("event")) return parsed;
    }
    return std::nullopt;
  }
  // The next reply if the driver has written it already; none without waiting otherwise.
  std::optional<json> reply_written() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        const json parsed = json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        if (!parsed.contains("event")) return parsed;
        continue;
      }
      pollfd ready{out_, POLLIN, 0};
      if (poll(&ready, 1, 0) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Kills the child unless it already ended; how it ended (128 + signal when killed).
  int kill() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

struct Sale {
  std::string id;
  json command;
  std::size_t lines = 0;
  std::size_t payments = 0;
  std::size_t stock_products = 0;
};

Sale random_sale(int n, std::mt19937_64& random) {
  char id[37];
  std::snprintf(id, sizeof id, "5a1e%04d-0000-4000-8000-%012d", n, n);
  std::vector<std::pair<int, int>> lines;
  std::set<int> products;
  std::int64_t total = 0;
  const int count = std::uniform_int_distribution<int>(1, 8)(random);
  for (int i = 0; i < count; ++i) {
    const int product = std::uniform_int_distribution<int>(1, 5)(random);
    const int units = std::uniform_int_distribution<int>(1, 3)(random);
    lines.emplace_back(product, units);
    products.insert(product);
    total += 100 * product * units;
  }
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> payments;
  if (total > 100 && std::bernoulli_distribution(0.5)(random)) {
    payments = {{"cash", 100, 500}, {"pix", total - 100, total - 100}};
  } else {
    payments = {{"cash", total, total + 50}};
  }
  return {id, DriverStore::sale(id, lines, payments, "venda " + std::to_string(n)), lines.size(), payments.size(),
          products.size()};
}

// True while the store's rollback journal holds the pages of a transaction being written.
bool journal_hot(const std::filesystem::path& journal) {
  struct stat info {};
  return ::stat(journal.c_str(), &info) == 0 && info.st_size > 0;
}

class PdvKillLoop : public ::testing::Test {
 protected:
  DriverStore shop;

  // What of the sale is in the file, as one text: every count of its rows.
  std::string rows_of(sqlite::Connection& db, const std::string& sale) {
    auto read = db.prepare(
        "SELECT (SELECT count(*) FROM pdv_operations WHERE operation_id=?1)||'/'||(SELECT count(*) FROM pdv_heads "
        "WHERE entity_id=?1)||'/'||(SELECT count(*) FROM local_sales WHERE id=?1)||'/'||(SELECT count(*) FROM "
        "local_sale_items WHERE sale_id=?1)||'/'||(SELECT count(*) FROM local_payments WHERE sale_id=?1)||'/'||"
        "(SELECT count(*) FROM local_stock_movements WHERE sale_id=?1)||'/'||(SELECT count(*) FROM local_sale_outbox "
        "WHERE operation_id=?1)||'/'||(SELECT count(*) FROM local_sale_sync_control WHERE operation_id=?1)||'/'||"
        "(SELECT count(*) FROM cash_movements WHERE operation_id=?1)||'/'||(SELECT count(*) FROM "
        "cash_financial_context WHERE operation_id=?1)");
    read.bind(1, sale);
    read.step();
    return read.column_text(0);
  }
  static std::string whole(const Sale& sale) {
    return "1/1/1/" + std::to_string(sale.lines) + "/" + std::to_string(sale.payments) + "/" +
           std::to_string(sale.stock_products) + "/1/1/1/1";
  }
};

TEST_F(PdvKillLoop, EverySaleIsWholeOrAbsentAndNothingIsAppliedTwice) {
  const char* given = std::getenv("VEXUL_KILL_SEED");
  const std::uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VEXUL_KILL_SEED=" + std::to_string(seed) + " repeats this run)");
  std::mt19937_64 random(seed);
  std::printf("kill loop seed %llu\n", static_cast<unsigned long long>(seed));
  std::fflush(stdout);

  std::vector<Sale> sent;
  std::set<std::string> answered;
  int killed_mid_write = 0;
  int unanswered_committed = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t first_new = sent.size();
    const int batch = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < batch; ++i) sent.push_back(random_sale(static_cast<int>(sent.size()) + 1, random));
    std::vector<const Sale*> queue;
    // Now and then a sale of an earlier round whose answer was lost is sent again first.
    for (std::size_t i = 0; i < first_new; ++i) {
      if (!answered.contains(sent[i].id) && std::bernoulli_distribution(0.3)(random)) queue.push_back(&sent[i]);
    }
    for (std::size_t i = first_new; i < sent.size(); ++i) queue.push_back(&sent[i]);

    const auto journal = std::filesystem::path(shop.store_file().string() + "-journal");
    // Only the rollback journal shows from outside that a transaction is being written.
    const bool inside_a_commit =
        local_store::store_journal == local_store::Journal::rollback && std::bernoulli_distribution(0.5)(random);
    {
      Child child(shop.dir.path());
      child.write_all(DriverStore::sign_in().dump() + "\n");
      const auto signed_in = child.read_reply();
      ASSERT_TRUE(signed_in && signed_in->contains("ok")) << (signed_in ? signed_in->dump() : "no answer");
      std::string lines;
      for (const Sale* sale : queue) lines += DriverStore::commit(sale->command).dump() + "\n";
      child.write_all(lines);
      std::size_t replied = 0;
      // A reply answers the next command of the queue; every one must be a head.
      const auto take = [&](const json& reply) {
        if (!reply.contains("ok")) return false;
        answered.insert(queue.at(replied++)->id);
        return true;
      };
      const std::size_t wait_for = std::uniform_int_distribution<std::size_t>(0, queue.size() - 1)(random);
      while (replied < wait_for) {
        const auto reply = child.read_reply();
        ASSERT_TRUE(reply) << "no answer";
        ASSERT_TRUE(take(*reply)) << reply->dump();
      }
      if (inside_a_commit) {
        // Looks at the journal until it holds a transaction, or until every command has answered
        // (nothing left to interrupt); then a random number of looks more before the kill.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (replied < queue.size() && !journal_hot(journal)) {
          if (auto reply = child.reply_written()) {
            ASSERT_TRUE(take(*reply)) << reply->dump();
            continue;
          }
          ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the driver neither wrote nor answered";
          sched_yield();
        }
        const int looks = std::uniform_int_distribution<int>(0, 400)(random);
        for (int i = 0; i < looks; ++i) journal_hot(journal);
      } else {
        child.write_one_by_one(std::uniform_int_distribution<std::size_t>(0, 3000)(random));
      }
      child.kill();
      // Replies already written before the kill were answered too.
      while (replied < queue.size()) {
        const auto reply = child.read_reply();
        if (!reply) break;
        ASSERT_TRUE(take(*reply)) << reply->dump();
      }
    }

    if (journal_hot(journal)) ++killed_mid_write;
    auto db = shop.open();
    ASSERT_EQ(*sqlite::query_text(db, "PRAGMA integrity_check"), "ok");
    for (const auto& sale : sent) {
      const std::string rows = rows_of(db, sale.id);
      if (answered.contains(sale.id)) {
        ASSERT_EQ(rows, whole(sale)) << sale.id << " was answered";
      } else if (rows != "0/0/0/0/0/0/0/0/0/0") {
        ASSERT_EQ(rows, whole(sale)) << sale.id;
        ++unanswered_committed;
      }
    }
  }
  std::printf("seed %llu: %d rounds, %zu sales, %zu answered, %d committed unanswered, %d killed inside a write\n",
              static_cast<unsigned long long>(seed), rounds, sent.size(), answered.size(), unanswered_committed,
              killed_mid_write);
  // The rounds aimed inside a commit did land there: the loop tried the case it exists for.
  if (local_store::store_journal == local_store::Journal::rollback) {
    EXPECT_GT(killed_mid_write, 0);
  }

  // Every command again, in one run, one at a time: each answers its head, and each sale exists once.
  {
    Child child(shop.dir.path());
    child.write_all(DriverStore::sign_in().dump() + "\n");
    ASSERT_TRUE(child.read_reply());
    for (const auto& sale : sent) {
      child.write_all(DriverStore::commit(sale.command).dump() + "\n");
      const auto reply = child.read_reply();
      ASSERT_TRUE(reply && reply->contains("ok")) << (reply ? reply->dump() : "no answer");
      EXPECT_EQ((*reply)["ok"]["entity_id"], sale.id);
      EXPECT_EQ((*reply)["ok"]["revision"], 1);
    }
  }
  auto db = shop.open();
  const auto count = [&](const char* sql) { return *sqlite::query_int64(db, sql); };
  const auto distinct = static_cast<std::int64_t>(sent.size());
  EXPECT_EQ(count("SELECT count(*) FROM pdv_operations"), distinct);
  EXPECT_EQ(count("SELECT count(DISTINCT operation_id) FROM pdv_operations"), distinct);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_heads"), distinct);
  EXPECT_EQ(count("SELECT count(*) FROM local_sales"), distinct);
  EXPECT_EQ(count("SELECT count(*) FROM local_sale_outbox"), distinct);
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements WHERE kind='sale'"), distinct);
  for (const auto& sale : sent) EXPECT_EQ(rows_of(db, sale.id), whole(sale)) << sale.id;
}

}  // namespace
}  // namespace vexul::kill_loop_test
