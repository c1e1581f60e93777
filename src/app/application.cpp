#include "app/application.h"

#include "app/catalog_menu.h"
#include "app/catalog_scheme.h"
#include "app/context_thread.h"
#include "app/main_window.h"
#include "app/resource_check.h"
#include "app/startup_log.h"
#include "app/test_probe.h"
#include "desktop/webkit/webkit_backend.h"
#include "support/failure.h"

namespace vexul::application {

using startup_log::append_startup_log;

namespace {

// Until the dispatcher exists every command is refused with a plain Portuguese text.
bool placeholder_command_handler(desktop::CommandCall call) {
  call.reject("Função ainda não disponível nesta versão");
  return true;
}

// The least setup there is: the main window from the configuration.
void minimal_setup_hook(desktop::Application& app) {
  main_window::create_main_window(app);
  append_startup_log("setup: complete");
}

ApplicationError framework_error(const std::string& text) {
  return ApplicationError{text, "Desktop { message: " + startup_log::debug_quoted(text) + " }"};
}

}  // namespace

std::shared_ptr<desktop::Application> assemble_application(const generated_context::Context& context,
                                                           std::shared_ptr<desktop::Backend> backend) {
  desktop::Builder builder;
  builder.command_handler(placeholder_command_handler)
      .register_uri_scheme("vexul-catalog", catalog_scheme::catalog_scheme_handler)
      .setup(minimal_setup_hook)
      .on_menu_event(catalog_menu::handle_catalog_menu_event);
  return builder.build(context, std::move(backend));
}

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

  std::shared_ptr<desktop::Application> app;
  int code = 0;
  try {
    app = assemble_application(context, desktop::webkit::make_webkit_backend());
#ifdef VEXUL_TEST_BUILD
    test_probe::enable();
#endif
    // A failed setup hook is a SetupFailure, not a Failure: it ends the process as a fault.
    code = app->run();
  } catch (const Failure& failure) {
    return framework_error(failure.what());
  }
  if (code != 0) return framework_error("encerrado com código " + std::to_string(code));
  return std::nullopt;
}

}  // namespace vexul::application
