#pragma once

// The application configuration compiled into the executable: package information, the window
// definition of the main window, the content security policies, the enabled capabilities and the
// update plugin's settings. Nothing here is read from disk or the environment.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vexul::app_config {

inline constexpr std::string_view product_name = "VEXUL Zaduza Duzivuzed";
inline constexpr std::string_view version = "0.2.19";
inline constexpr std::string_view package_name = "vexul-desktop";
// Names the data folders under the local and roaming application-data folders.
inline constexpr std::string_view identifier = "br.com.vexul.desktop";
static_assert(identifier.size() == 20);

// Packaged builds carry no evaluation flag of their own; printed in every launch's first line.
inline constexpr bool homologation = false;

inline constexpr std::string_view interface_folder = "../dist-desktop";
inline constexpr std::string_view development_server = "http://localhost:8080/";
inline constexpr std::string_view bundle_icon = "icons/icon.ico";

struct WindowDefinition {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool create_at_start = false;
  bool maximized = false;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focused = true;
  bool visible = true;
  bool decorations = true;
  bool file_drop = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

const std::vector<WindowDefinition>& windows();

// The enabled capabilities, in their configured order.
const std::vector<std::string>& capabilities();

// The eleven directives of the release policy, joined with "; ".
std::string production_csp();
// The same with inline scripts and the development server allowed.
std::string development_csp();
// The policy a packaged HTML page is served with: the release policy with the script hashes
// appended to script-src after 'self'.
std::string served_page_csp(const std::vector<std::string>& script_hashes);

// The update plugin's section.
nlohmann::json updater_plugin_config();

}  // namespace vexul::app_config
