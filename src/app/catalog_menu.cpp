#include "app/catalog_menu.h"

#include "commands/desktop_catalog.h"

namespace vexul::catalog_menu {

void handle_catalog_menu_event(desktop::Application& app, const desktop::MenuEvent& event) {
  if (event.id != catalog_entry_id) return;
  if (auto window = app.get_window(desktop_catalog::catalog_label)) {
    // Show and focus are requests; a failure of either is of no interest to the user.
    window->show();
    window->set_focus();
    return;
  }
  // Window creation waits for the main thread, so it never runs on it.
  app.runtime().spawn([&app] { desktop_catalog::open_catalog_window(app); });
}

}  // namespace vexul::catalog_menu
