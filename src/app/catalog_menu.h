#pragma once

// The only way into the catalog window: the menu entry with id "catalog".

#include "desktop/desktop.h"

#include <string_view>

namespace vexul::catalog_menu {

inline constexpr std::string_view catalog_entry_id = "catalog";
inline constexpr std::string_view catalog_entry_text = "Catálogo local";

// Brings the catalog window to the front, or has the pool create it; other entries are ignored.
void handle_catalog_menu_event(desktop::Application& app, const desktop::MenuEvent& event);

}  // namespace vexul::catalog_menu
