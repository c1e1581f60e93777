/*
 * Serves the catalog page from a fixed table of embedded texts. The window's label is checked
 * before the path, so another window gets the same 403 whether or not the path exists.
 */
#include "app/catalog_scheme.h"

#include "app/catalog_page.h"
#include "commands/desktop_catalog.h"

#include <array>

namespace vexul::catalog_scheme {

namespace {

struct Resource {
  std::string_view path;
  std::string_view content_type;
  // A pointer, because the texts are defined in another source file: their addresses are constant
  // expressions, their values are not.
  const std::string_view* body;
};

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::array resources = {
    Resource{"/", html_type, &catalog_page::html},
    Resource{"/catalog.html", html_type, &catalog_page::html},
    Resource{"/catalog.js", "text/javascript; charset=utf-8", &catalog_page::script},
    Resource{"/catalog.css", "text/css; charset=utf-8", &catalog_page::css},
};

}  // namespace

desktop::SchemeResponse catalog_scheme_handler(const desktop::SchemeRequest& request) {
  desktop::SchemeResponse response;
  if (request.window_label != desktop_catalog::catalog_label) {
    response.status = 403;
    return response;
  }
  // An empty path is served as "/", the HTML document.
  const std::string_view path = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
  for (const auto& resource : resources) {
    if (resource.path != path) continue;
    response.status = 200;
    response.content_type = std::string(resource.content_type);
    // With nosniff the browser does not guess types, so the script and style sheet depend on the
    // table's content types being right.
    response.headers = {{"Content-Type", std::string(resource.content_type)}, {"X-Content-Type-Options", "nosniff"}};
    response.body = std::string(*resource.body);
    return response;
  }
  response.status = 404;
  return response;
}

}  // namespace vexul::catalog_scheme
