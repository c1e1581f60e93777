#pragma once

// Where diagnostic lines of the lower layers go. The application points it at the start-up log
// once that log is open; tests point it at a recorder. Until then lines are dropped.

#include <string_view>

namespace vexul::log_sink {

using Sink = void (*)(std::string_view line);

// Replaces the sink (nullptr drops lines); any thread.
void set_log_sink(Sink sink) noexcept;

// Writes one line through the current sink; never fails towards its caller.
void write_log_line(std::string_view line) noexcept;

}  // namespace vexul::log_sink
