#pragma once

// What keeps the auth routes standing under guessers and floods: counters per client address and
// per account over a window of the server's clock, and a bound on the Argon2 work at once, so that
// password checks never take every core from the terminals' calls.

#include <cstdint>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>

namespace vexul::cloud_server {

class RateLimits {
 public:
  struct Taken {
    bool allowed = true;
    std::int64_t retry_after = 0;  // seconds until the key's window ends, when refused
  };
  // Takes one of `limit` allowed per `window` seconds under `key`; limit 0 takes nothing and allows.
  Taken take(const std::string& key, int limit, std::int64_t window, std::int64_t now);
  // Gives back what take() took under `key` in its current window (a sign-in that was right).
  void give_back(const std::string& key, std::int64_t now);

 private:
  struct Entry {
    std::int64_t start = 0;
    std::int64_t window = 0;
    int count = 0;
    int limit = 0;
  };
  void prune(std::int64_t now);
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// At most `count` Argon2 hashes or checks at once; the others wait their turn.
class PasswordWork {
 public:
  explicit PasswordWork(int count);
  template <typename F>
  auto run(F&& work) {
    slots_.acquire();
    struct Release {
      std::counting_semaphore<>& slots;
      ~Release() { slots.release(); }
    } release{slots_};
    return work();
  }
  int count() const { return count_; }

 private:
  int count_;
  std::counting_semaphore<> slots_;
};

// The setting, or for 0 the cores this process may run on (at least 1).
int cores_or(int setting);

struct AuthGuards {
  explicit AuthGuards(int password_checks_at_once) : password_work(cores_or(password_checks_at_once)) {}
  RateLimits limits;
  PasswordWork password_work;
};

}  // namespace vexul::cloud_server
