/*
 * Supplies the callbacks that decide where a window may go and what is logged about its pages,
 * plus two small helpers for packaged files and content types. The decisions themselves are made
 * by command_origin from a window label and a URL; the guards here only bind the label.
 * main_window_hooks gathers the main window's set.
 */
#include "app/navigation_guards.h"

#include "app/startup_log.h"
#include "commands/command_origin.h"

namespace vexul::navigation_guards {

using startup_log::append_startup_log;

bool main_navigation_guard(const std::string& url) {
  const bool allowed = command_origin::is_allowed_navigation("main", url);
  append_startup_log(allowed ? "main: packaged navigation allowed" : "main: navigation denied");
  return allowed;
}

bool catalog_navigation_guard(const std::string& url) { return command_origin::is_allowed_navigation("catalog", url); }

std::function<bool(const std::string&)> labelled_window_navigation_guard(std::string label) {
  return
      [label = std::move(label)](const std::string& url) { return command_origin::is_allowed_navigation(label, url); };
}

bool refuse_new_window(const std::string&) { return false; }

void log_main_page_load(const desktop::Window&, desktop::PageLoad event, const std::string&) {
  append_startup_log("main: page event=" + std::string(desktop::page_load_name(event)));
}

void log_pdv_page_load(const desktop::Window& window, desktop::PageLoad event, const std::string& url) {
  // A URL that does not parse is still logged, with an empty path.
  const auto parts = command_origin::parse_url(url);
  append_startup_log("pdv: page " + std::string(desktop::page_load_name(event)) + " label=" + window.label() +
                     " path=" + (parts ? parts->path : std::string()));
}

void log_main_resource_response(const desktop::SchemeRequest& request, const desktop::SchemeResponse& response) {
  std::string_view path = request.path;
  // Cuts the query so that "/desktop.html?x=1" still counts as the entry page; without a "?" find
  // gives npos and the whole path stays.
  path = path.substr(0, path.find('?'));
  const bool entry = path == "/desktop.html";
  if (!entry && response.status < 400) return;
  append_startup_log("main: packaged resource status=" + std::to_string(response.status) +
                     " entry=" + (entry ? "true" : "false"));
}

// Both "a.js" and "//a.js" are looked up as "a.js" first, then as "/a.js", so a table keyed either
// way is matched.
std::optional<std::string> lookup_packaged_asset(std::string_view path, const embedded_assets::AssetTable& table) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (auto bytes = table.get(embedded_assets::asset_key(path))) return bytes;
  std::string rooted(1, '/');
  rooted.append(path);
  return table.get(embedded_assets::asset_key(rooted));
}

// "application/json; charset=utf-8" passes, but "application/json ;" does not, because the space
// before the semicolon stays in the compared part.
bool is_json_content_type(std::string_view value) { return value.substr(0, value.find(';')) == "application/json"; }

desktop::WindowHooks main_window_hooks() {
  desktop::WindowHooks hooks;
  hooks.navigation = main_navigation_guard;
  hooks.new_window = refuse_new_window;
  hooks.download = [](const std::string& page_url, const std::string& url) {
    return command_origin::is_page_download("main", page_url, url);
  };
  hooks.page_load = log_main_page_load;
  hooks.asset_response = log_main_resource_response;
  return hooks;
}

}  // namespace vexul::navigation_guards
