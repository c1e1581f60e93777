#include "commands/desktop_catalog.h"

#include "commands/command_origin.h"
#include "desktop/desktop.h"
#include "support/log_sink.h"

namespace vexul::desktop_catalog {

void open_catalog_window(desktop::Application& app) {
  try {
    desktop::WindowOptions options;
    options.label = std::string(catalog_label);
    options.url = std::string(catalog_url);
    options.title = std::string(catalog_title);
    options.width = 960;
    options.height = 720;
    desktop::WindowHooks hooks;
    hooks.navigation = [](const std::string& url) { return command_origin::is_allowed_navigation(catalog_label, url); };
    hooks.new_window = [](const std::string&) { return false; };
    app.create_window(std::move(options), std::move(hooks));
  } catch (const std::exception& e) {
    log_sink::write_log_line(std::string("catalog: window not opened: ") + e.what());
  } catch (...) {
    log_sink::write_log_line("catalog: window not opened");
  }
}

}  // namespace vexul::desktop_catalog
