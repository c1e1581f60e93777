#include "sync/time_slice.h"

#include "storage/local_store.h"
#include "support/failure.h"
#include "support/log_sink.h"

namespace vexul::time_slice {

SyncTimeSlice::SyncTimeSlice(std::filesystem::path database, SliceSteps steps, std::function<Clock::time_point()> now)
    : database_(std::move(database)), steps_(std::move(steps)), now_(std::move(now)), clock_(now_()) {}

void SyncTimeSlice::refresh_priority_heads_if_due() {
  if (now_() - clock_ < slice_interval) return;
  sqlite::Connection db =
      sqlite::errors_as_failure([&] { return local_store::open_local_store(database_, /*refuse_links=*/true); });
  delivered_ += steps_.push_pending_operations(db);
  try {
    sqlite::errors_as_failure([&] { steps_.pull_priority_heads(db); });
  } catch (const Failure&) {
    log_sink::write_log_line("priority heads: snapshot unavailable; queues preserved");
  }
  clock_ = now_();
}

}  // namespace vexul::time_slice
