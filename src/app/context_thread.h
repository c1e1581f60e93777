#pragma once

#include "config/generated_context.h"

namespace vexul::context_thread {

inline constexpr std::size_t stack_size = 8 * 1024 * 1024;

// Builds the context on a dedicated thread with an 8 MiB stack and hands it back. A thread that
// cannot start throws "unable to create thread with 8MiB stack: ..."; a build that throws writes
// the fixed line to standard error and ends the process with 101.
generated_context::Context build_context(generated_context::Context (*build)());

}  // namespace vexul::context_thread
