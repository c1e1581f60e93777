/*
 * Turns the configuration entry labelled "main" into a window, adding the catalog menu entry and
 * the navigation hooks on the way. Options and hooks are moved into create_window, so every change
 * to them has to come before that call.
 */
#include "app/main_window.h"

#include "app/catalog_menu.h"
#include "app/navigation_guards.h"
#include "app/startup_log.h"
#include "app/test_probe.h"
#include "app/update_probe.h"
#include "support/failure.h"

#include <algorithm>

namespace vexul::main_window {

using startup_log::append_startup_log;

desktop::Window create_main_window(desktop::Application& app) {
  const auto& windows = app.context().windows;
  const auto entry = std::find_if(windows.begin(), windows.end(), [](const auto& w) { return w.label == "main"; });
  if (entry == windows.end()) throw Failure(std::string(missing_main_window));
  append_startup_log("setup: creating main WebView with desktop.html");
  auto options = desktop::window_options(*entry);
  options.menu.push_back({std::string(catalog_menu::catalog_entry_id), std::string(catalog_menu::catalog_entry_text)});
  auto hooks = navigation_guards::main_window_hooks();
#ifdef VEXUL_TEST_BUILD
  if (test_probe::enabled()) {
    // Each watcher receives the hook set so far and its result takes that place: update_probe is
    // given what test_probe returned, which was given the logging hook.
    hooks.page_load = test_probe::watch_main_page(app, std::move(hooks.page_load));
    hooks.page_load = update_probe::watch_main_page(app, std::move(hooks.page_load));
  }
#endif
  auto window = app.create_window(std::move(options), std::move(hooks));
  append_startup_log("setup: main WebView created; commercial menu ready");
  return window;
}

}  // namespace vexul::main_window
