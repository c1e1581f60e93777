/*
 * Gives out the time from one replaceable source shared by the whole process, guarded by a mutex.
 */
#include "platform/clock.h"

#include "support/failure.h"

#include <memory>
#include <mutex>

namespace vexul::clock {

namespace {

std::mutex source_mutex;
std::shared_ptr<const Source> installed;

}  // namespace

TimePoint now() {
  std::shared_ptr<const Source> source;
  {
    std::lock_guard<std::mutex> hold(source_mutex);
    // Only the copy is made under the lock: the source runs outside it, and stays alive even if
    // another thread replaces it meanwhile.
    source = installed;
  }
  return source ? (*source)() : std::chrono::system_clock::now();
}

void set_source(Source source) {
  auto next = source ? std::make_shared<const Source>(std::move(source)) : nullptr;
  std::lock_guard<std::mutex> hold(source_mutex);
  installed = std::move(next);
}

bool time_valid() { return now().time_since_epoch().count() >= 0; }

std::int64_t unix_seconds_now() {
  const auto since_epoch = now().time_since_epoch();
  // Checked before the cast, which rounds toward zero and would turn -0.5 s into a valid 0.
  if (since_epoch.count() < 0) throw Failure("Relógio inválido");
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

}  // namespace vexul::clock
