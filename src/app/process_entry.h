#pragma once

namespace vexul::process_entry {

// The whole process: the self-check switch or a normal start; returns the exit code.
int run(int argc, char** argv);

}  // namespace vexul::process_entry
