// The vexul-catalog scheme: the page for the catalog window only, each resource with its type and
// the no-sniff header, anything else not found with nothing at all.
#include "app/catalog_scheme.h"

#include "app/catalog_page.h"

#include <gtest/gtest.h>

namespace vexul::catalog_scheme {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

desktop::SchemeResponse get(std::string label, std::string path) {
  desktop::SchemeRequest request;
  request.uri = "vexul-catalog://localhost" + path;
  request.path = path;
  request.window_label = std::move(label);
  return catalog_scheme_handler(request);
}

// The cases cover three outcomes: a known path under the label "catalog" gives 200, an unknown one
// 404, and any other label 403 even when the path exists. "catalogo" and the empty label show that
// the whole label must match, and "/CATALOG.CSS" and "/catalog.css/" that the path must too.
TEST(CatalogScheme, OnlyTheCatalogWindowGetsThePage) {
  struct Case {
    const char* label;
    const char* path;
    int status;
    const char* type;  // "" with no headers and no body
    std::string_view body;
  };
  const Case cases[] = {
      {"catalog", "/", 200, "text/html; charset=utf-8", catalog_page::html},
      {"catalog", "", 200, "text/html; charset=utf-8", catalog_page::html},
      {"catalog", "/catalog.html", 200, "text/html; charset=utf-8", catalog_page::html},
      {"catalog", "/catalog.js", 200, "text/javascript; charset=utf-8", catalog_page::script},
      {"catalog", "/catalog.css", 200, "text/css; charset=utf-8", catalog_page::css},
      {"catalog", "/CATALOG.CSS", 404, "", ""},
      {"catalog", "/catalog.css/", 404, "", ""},
      {"catalog", "/desktop.html", 404, "", ""},
      {"main", "/catalog.js", 403, "", ""},
      {"catalogo", "/", 403, "", ""},
      {"", "/catalog.css", 403, "", ""},
  };
  for (const auto& c : cases) {
    const auto response = get(c.label, c.path);
    EXPECT_EQ(response.status, c.status) << c.label << c.path;
    EXPECT_EQ(response.body, c.body) << c.label << c.path;
    // An empty type stands for a refusal, which must carry no headers. The vectors are compared
    // whole, so an extra header or a different order also fails.
    const Headers expected =
        *c.type ? Headers{{"Content-Type", c.type}, {"X-Content-Type-Options", "nosniff"}} : Headers{};
    EXPECT_EQ(response.headers, expected) << c.label << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.label << c.path;
  }
}

TEST(CatalogScheme, ThePageIsSelfContainedAndNamesTheCloudOriginItMayReach) {
  const std::string html(catalog_page::html);
  EXPECT_NE(html.find("<title>Catálogo local — VEXUL</title>"), std::string::npos);
  EXPECT_NE(html.find("default-src 'none'; script-src 'self'; style-src 'self'; connect-src ipc: "
                      "http://ipc.localhost https://ipc.localhost https://"),
            std::string::npos);
  EXPECT_EQ(html.find("@CLOUD_ORIGIN@"), std::string::npos) << "the deployment's origin is filled in";
  EXPECT_NE(html.find(R"(<script src="/catalog.js" defer></script>)"), std::string::npos);
  EXPECT_EQ(std::string(catalog_page::script).find("innerHTML"), std::string::npos) << "outside text as text only";
}

}  // namespace
}  // namespace vexul::catalog_scheme
