#pragma once

#include <optional>
#include <string>

namespace vexul::application {

// What the run returns when it ends with an error rather than a fault.
struct ApplicationError {
  std::string display;  // shown to the user
  std::string debug;    // written to the start-up log
};

// Builds the context, checks the embedded resources, assembles the application and runs its
// event loop. Faults (exceptions other than a returned error) propagate to the caller.
std::optional<ApplicationError> run_application();

}  // namespace vexul::application
