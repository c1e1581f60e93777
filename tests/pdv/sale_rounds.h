#pragma once

// What the crash tests of sale commits share: vexul-driver as a child fed line by line, random
// sales of the driver store, and a reading of everything a committed sale leaves in the file.

#include "pdv/driver_store.h"

#include "support/sqlite.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vexul::testing {

// vexul-driver as a child fed line by line; its standard error is dropped. `extra_environment`
// adds NAME=value entries to its environment.
class Child {
 public:
  explicit Child(const std::filesystem::path& local_app_data, const std::vector<std::string>& extra_environment = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("LOCALAPPDATA=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) environment.push_back(entry);
    }
    environment.push_back("LOCALAPPDATA=" + local_app_data.string());
    environment.push_back("XDG_CONFIG_HOME=" + (local_app_data / "roaming").string());
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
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
  std::optional<nlohmann::json> read_reply() {
    while (auto line = read_line()) {
      const nlohmann::json parsed = nlohmann::json::parse(*line);
      if (!parsed.contains("event")) return parsed;
    }
    return std::nullopt;
  }
  // The next reply if the driver has written it already; none without waiting otherwise.
  std::optional<nlohmann::json> reply_written() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        const nlohmann::json parsed = nlohmann::json::parse(buffer_.substr(0, end));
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
  nlohmann::json command;
  std::size_t lines = 0;
  std::size_t payments = 0;
  std::size_t stock_products = 0;
};

inline Sale random_sale(int n, std::mt19937_64& random) {
  char id[64];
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

// What of the sale is in the file, as one text: every count of its rows.
inline std::string rows_of(sqlite::Connection& db, const std::string& sale) {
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
inline std::string whole(const Sale& sale) {
  return "1/1/1/" + std::to_string(sale.lines) + "/" + std::to_string(sale.payments) + "/" +
         std::to_string(sale.stock_products) + "/1/1/1/1";
}

}  // namespace vexul::testing
