#include "app/application.h"

#include "app/catalog_menu.h"
#include "app/catalog_scheme.h"
#include "app/command_dispatcher.h"
#include "app/context_thread.h"
#include "app/main_window.h"
#include "app/resource_check.h"
#include "app/setup_hook.h"
#include "app/startup_log.h"
#include "app/test_probe.h"
#include "cloud/central_settings.h"
#include "cloud/cloud_settings.h"
#include "commands/command_origin.h"
#include "config/permission_set.h"
#include "desktop/webkit/webkit_backend.h"
#include "support/failure.h"
#include "updates/desktop_updater.h"

namespace vexul::application {

using startup_log::append_startup_log;

namespace {

// The permission set runs before the dispatcher and before the framework's own operations.
std::optional<std::string> check_permission(const desktop::PermissionRequest& request) {
  return permission_set::check(request.window_label, request.page_url, request.command);
}

// A self-hosted cloud's certificates, compiled in, reach the web view for the built-in cloud's and
// central's hosts alone (the page calls one cloud function itself); the native clients trust them
// on their own. A test build's loopback fakes are left out: their CA is no certificate a host
// presents, and handing certificates to the context while an automation session starts can hold
// that session up.
void trust_cloud_certificates(desktop::Builder& builder) {
  const auto pem = central_settings::built_in_trusted_pem();
  if (!pem) return;
  for (const std::string& url :
       {cloud_settings::built_in_cloud_settings().base_url, central_settings::built_in_central_settings().base_url}) {
    const auto parts = command_origin::parse_url(url);
    if (parts && parts->scheme == "https" && parts->host) builder.trust_certificates_for_host(*parts->host, *pem);
  }
}

ApplicationError framework_error(const std::string& text) {
  return ApplicationError{text, "Desktop { message: " + startup_log::debug_quoted(text) + " }"};
}

}  // namespace

std::shared_ptr<desktop::Application> assemble_application(const generated_context::Context& context,
                                                           std::shared_ptr<desktop::Backend> backend) {
  desktop::Builder builder;
  builder.command_handler(command_dispatcher::command_dispatcher)
      .permission_check(check_permission)
      // A begun import's plan is read as the text it came in, row by row: built whole it would take
      // some hundred MiB more than its text.
      .keep_argument_text([](std::string_view command, std::string_view key) {
        return command == "catalog_import_begin" && key == "plan";
      })
      .register_uri_scheme("vexul-catalog", catalog_scheme::catalog_scheme_handler)
      .setup(setup_hook::setup_hook)
      .on_menu_event(catalog_menu::handle_catalog_menu_event);
  trust_cloud_certificates(builder);
  auto app = builder.build(context, std::move(backend));
  // The update download state is registered empty before anything runs.
  app->manage(std::make_shared<desktop_updater::UpdateDownload>());
  return app;
}

std::optional<ApplicationError> run_application() {
  append_startup_log("context: loading canonical embedded configuration");
  auto context = context_thread::build_context(generated_context::generated_context_for_run);
  try {
    resource_check::check_embedded_resources(context);
  } catch (const Failure& failure) {
    return ApplicationError{
        failure.what(), std::string("ResourceCheck { message: ") + startup_log::debug_quoted(failure.what()) + " }"};
  }
  append_startup_log("context: identifier=" + context.identifier);

  std::shared_ptr<desktop::Application> app;
  int code = 0;
  try {
    app = assemble_application(context, desktop::webkit::make_webkit_backend());
#ifdef VEXUL_TEST_BUILD
    // A window WebDriver drives is left to the driver: no probe runs in it or ends the program.
    if (!desktop::webkit::automation_requested()) test_probe::enable();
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
