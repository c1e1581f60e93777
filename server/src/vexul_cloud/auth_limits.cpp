#include "vexul_cloud/auth_limits.h"

#include <sched.h>

#include <algorithm>

namespace vexul::cloud_server {

namespace {
// Past this many keys the expired ones go, then those under their limit: a flood of new addresses
// or e-mails never pushes out the counter of an account that is being guessed.
constexpr std::size_t pruned_above = 50000;
}  // namespace

RateLimits::Taken RateLimits::take(const std::string& key, int limit, std::int64_t window, std::int64_t now) {
  if (limit <= 0 || window <= 0) return {};
  std::lock_guard lock(mutex_);
  if (entries_.size() >= pruned_above && !entries_.count(key)) prune(now);
  Entry& e = entries_[key];
  if (e.count == 0 || now >= e.start + e.window || now < e.start) e = Entry{now, window, 0, limit};
  e.limit = limit;
  if (e.count >= limit) return {false, std::max<std::int64_t>(1, e.start + e.window - now)};
  ++e.count;
  return {};
}

void RateLimits::give_back(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return;
  Entry& e = found->second;
  if (now >= e.start + e.window || now < e.start) return;
  if (e.count > 0) --e.count;
}

void RateLimits::prune(std::int64_t now) {
  std::erase_if(entries_, [now](const auto& item) {
    const Entry& e = item.second;
    return now >= e.start + e.window || now < e.start;
  });
  if (entries_.size() < pruned_above) return;
  std::erase_if(entries_, [](const auto& item) { return item.second.count < item.second.limit; });
}

PasswordWork::PasswordWork(int count) : count_(std::max(1, count)), slots_(count_) {}

int cores_or(int setting) {
  if (setting > 0) return setting;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
  return std::max(1, count);
}

}  // namespace vexul::cloud_server
