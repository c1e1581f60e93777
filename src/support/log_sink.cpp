#include "support/log_sink.h"

#include <atomic>

namespace vexul::log_sink {

namespace {
std::atomic<Sink> current_sink{nullptr};
}

void set_log_sink(Sink sink) noexcept { current_sink.store(sink, std::memory_order_release); }

void write_log_line(std::string_view line) noexcept {
  Sink sink = current_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  try {
    sink(line);
  } catch (...) {
    // A diagnostic line never fails the work it describes.
  }
}

}  // namespace vexul::log_sink
