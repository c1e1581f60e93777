#pragma once

// The local catalog window, reached only through the "Catálogo local" menu entry.

#include <string_view>

namespace vexul::desktop {
class Application;
}

namespace vexul::desktop_catalog {

inline constexpr std::string_view catalog_label = "catalog";
inline constexpr std::string_view catalog_url = "vexul-catalog://localhost/catalog.html";
inline constexpr std::string_view catalog_title = "Catálogo local — VEXUL";

// Opens the window labelled "catalog" (960 x 720) on the catalog page, kept within the catalog
// origin and refusing new windows. Meant for a pool thread; failures (a taken label among them)
// are logged and dropped.
void open_catalog_window(desktop::Application& app);

}  // namespace vexul::desktop_catalog
