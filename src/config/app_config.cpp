/*
 * Turns compile-time constants and the deployment settings into the application's configuration.
 * The window and capability lists are built once, on first use, and shared by reference; the
 * policies and updater settings are built anew on each call. The three public policy functions
 * share one builder and differ only in the development switch and the script hashes, so a changed
 * directive reaches them all.
 */
#include "config/app_config.h"

#include "config/deployment_settings.h"

#include <utility>

namespace vexul::app_config {

namespace {

std::string origin_of(std::string_view url) {
  // Deployment settings are full addresses; the policy wants the scheme and host only.
  std::string text(url);
  auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return text;
  auto path_start = text.find('/', scheme_end + 3);
  return path_start == std::string::npos ? text : text.substr(0, path_start);
}

std::string with_scheme(std::string origin, std::string_view scheme) {
  auto pos = origin.find("://");
  return std::string(scheme) + origin.substr(pos == std::string::npos ? 0 : pos);
}

std::string policy(bool development, const std::vector<std::string>& script_hashes) {
  const std::string cloud = origin_of(deployment::cloud_base_url);
  const std::string central = origin_of(deployment::central_service_url);
  std::string script_src = "'self'";
  if (development) script_src += " 'unsafe-inline'";
  // Each hash is added as given, so it must already carry its algorithm prefix and single quotes.
  // Browsers ignore 'unsafe-inline' once a hash is listed, which is why development_csp passes
  // none.
  for (const auto& hash : script_hashes) script_src += " " + hash;
  std::string connect = "'self' " + central;
  if (development) connect += " http://localhost:8080 ws://localhost:8080";
  connect += " ipc: http://ipc.localhost https://ipc.localhost " + cloud + " " + with_scheme(cloud, "wss") + " " +
             origin_of(deployment::web_app_url);
  const std::vector<std::pair<std::string, std::string>> directives = {
      {"default-src", "'self'"},
      {"script-src", script_src},
      {"style-src", "'self' 'unsafe-inline' " + origin_of(deployment::font_css_host)},
      {"font-src", "'self' data: " + origin_of(deployment::font_file_host)},
      {"img-src", "'self' data: blob: " + cloud},
      {"connect-src", connect},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'self'"},
      {"frame-src", "'none'"},
      {"frame-ancestors", "'none'"},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name + " " + sources;
  }
  return out;
}

}  // namespace

const std::vector<WindowDefinition>& windows() {
  // Fields not set here keep the defaults of WindowDefinition; create_at_start therefore stays
  // false for the main window.
  static const std::vector<WindowDefinition> list = [] {
    WindowDefinition main;
    main.label = "main";
    main.url = "desktop.html";
    main.title = std::string(product_name);
    main.width = 1280;
    main.height = 800;
    main.min_width = 900;
    main.min_height = 600;
    main.maximized = true;
    return std::vector<WindowDefinition>{main};
  }();
  return list;
}

const std::vector<std::string>& capabilities() {
  static const std::vector<std::string> list = {"local-catalog-only", "main-offline-access", "pdv-local",
                                                "product-admin-local", "print-local"};
  return list;
}

std::string production_csp() { return policy(false, {}); }
std::string development_csp() { return policy(true, {}); }
std::string served_page_csp(const std::vector<std::string>& script_hashes) { return policy(false, script_hashes); }

nlohmann::json updater_plugin_config() {
  return nlohmann::json{
      {"endpoints", nlohmann::json::array({std::string(deployment::update_endpoint_host) + "/producao/latest.json"})},
      {"pubkey", deployment::update_pubkey},
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
}

}  // namespace vexul::app_config
