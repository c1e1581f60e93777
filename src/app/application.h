#pragma once

#include "config/generated_context.h"
#include "desktop/desktop.h"

#include <memory>
#include <optional>
#include <string>

namespace vexul::application {

// What the run returns when it ends with an error rather than a fault.
struct ApplicationError {
  std::string display;  // shown to the user
  std::string debug;    // written to the start-up log
};

// The application on the desktop framework with the program's own handlers: command handler,
// the vexul-catalog scheme, the setup hook and the catalog menu listener. The product runs it on
// the webkit backend; the test driver on the headless one.
std::shared_ptr<desktop::Application> assemble_application(const generated_context::Context& context,
                                                           std::shared_ptr<desktop::Backend> backend);

// Builds the context, checks the embedded resources, assembles the application and runs its
// event loop. Faults (exceptions other than a returned error) propagate to the caller.
std::optional<ApplicationError> run_application();

}  // namespace vexul::application
