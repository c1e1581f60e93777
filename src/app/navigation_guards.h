#pragma once

// The hooks every window gets when it is built: where it may navigate, the refusal of new
// windows, and what the main window and the PDV windows write to the start-up log.

#include "config/embedded_assets.h"
#include "desktop/desktop.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::navigation_guards {

// Allow only the packaged origin; logs "main: navigation denied" / "main: packaged navigation
// allowed".
bool main_navigation_guard(const std::string& url);
// Allow only the catalog origin; logs nothing.
bool catalog_navigation_guard(const std::string& url);
// Allow only the origin that `label` allows; keeps its own copy of the label.
std::function<bool(const std::string&)> labelled_window_navigation_guard(std::string label);
// Every page request for a new window is refused.
bool refuse_new_window(const std::string& url);

// "main: page event=Started" / "...Finished".
void log_main_page_load(const desktop::Window& window, desktop::PageLoad event, const std::string& url);
// "pdv: page {event} label={label} path={path}".
void log_pdv_page_load(const desktop::Window& window, desktop::PageLoad event, const std::string& url);
// The entry page and every failed packaged resource: "main: packaged resource status={} entry={}".
void log_main_resource_response(const desktop::SchemeRequest& request, const desktop::SchemeResponse& response);

// The bytes of a packaged asset by path, with or without leading slashes.
std::optional<std::string> lookup_packaged_asset(
    std::string_view path, const embedded_assets::AssetTable& table = embedded_assets::packaged_assets());

// True only for "application/json", optionally followed by ";" and parameters; case matters.
bool is_json_content_type(std::string_view value);

// The four hooks of the main window.
desktop::WindowHooks main_window_hooks();

}  // namespace vexul::navigation_guards
