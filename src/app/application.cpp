#include "app/application.h"

#include "app/context_thread.h"
#include "app/resource_check.h"
#include "app/startup_log.h"
#include "support/failure.h"

namespace vexul::application {

using startup_log::append_startup_log;

std::optional<ApplicationError> run_application() {
  append_startup_log("context: loading canonical embedded configuration");
  auto context = context_thread::build_context(generated_context::generated_context_for_run);
  try {
    resource_check::check_embedded_resources(context);
  } catch (const Failure& failure) {
    return ApplicationError{failure.what(), std::string("ResourceCheck { message: ") +
                                                startup_log::debug_quoted(failure.what()) + " }"};
  }
  append_startup_log("context: identifier=" + context.identifier);
  // The window and its event loop are assembled here once the desktop framework exists.
  return std::nullopt;
}

}  // namespace vexul::application
