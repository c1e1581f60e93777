// The window hooks: where each window may go and what the main window writes about it.
#include "app/navigation_guards.h"
#include "desktop/headless_fixture.h"
#include "log_fixture.h"

#include <gtest/gtest.h>

namespace vexul {
namespace {

using namespace navigation_guards;
using Lines = std::vector<std::string>;

class NavigationGuards : public testing::StartupLogTest {};

TEST_F(NavigationGuards, MainGuardAllowsOnlyThePackagedOriginAndLogsEachAnswer) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"app://localhost/desktop.html", true},
      {"app://localhost/desktop.html?pdv=sale#x", true},
      {"app://localhost:8080/desktop.html", false},
      {"app://user@localhost/desktop.html", false},
      {"app://user:secret@localhost/desktop.html", false},
      {"https://example.com/", false},
      {"vexul-catalog://localhost/catalog.html", false},
      {"https://app.localhost/desktop.html", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(main_navigation_guard(c.url), c.allowed) << c.url;
    EXPECT_EQ(take_lines(), Lines{c.allowed ? "main: packaged navigation allowed" : "main: navigation denied"})
        << c.url;
  }
}

TEST_F(NavigationGuards, OtherGuardsKeepToTheirOwnOriginsSilently) {
  const std::string print = "print-0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::function<bool(const std::string&)> guard;
    std::string name;
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {catalog_navigation_guard, "catalog", "vexul-catalog://localhost/catalog.html", true},
      {catalog_navigation_guard, "catalog", "app://localhost/desktop.html", false},
      {catalog_navigation_guard, "catalog", "vexul-catalog://localhost:1/catalog.html", false},
      {labelled_window_navigation_guard(print), "print", "app://localhost/desktop.html?print=1", true},
      {labelled_window_navigation_guard(print), "print", "vexul-catalog://localhost/catalog.html", false},
      {labelled_window_navigation_guard("pdv-order-new"), "pdv-order-new", "app://localhost/desktop.html", true},
      {labelled_window_navigation_guard("settings"), "settings", "app://localhost/desktop.html", false},
      {labelled_window_navigation_guard("print-"), "print-", "app://localhost/desktop.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.guard(c.url), c.allowed) << c.name << " " << c.url;
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(refuse_new_window("app://localhost/desktop.html"));
}

TEST_F(NavigationGuards, PageLoadLines) {
  testing::Headless headless;
  headless.start();
  auto main = headless.backend->open_page("main", "about:blank");
  auto pdv = headless.backend->open_page("pdv-sale", "about:blank");
  take_lines();
  log_main_page_load(main, desktop::PageLoad::started, "app://localhost/desktop.html");
  log_main_page_load(main, desktop::PageLoad::finished, "app://localhost/desktop.html");
  log_pdv_page_load(pdv, desktop::PageLoad::started, "app://localhost/desktop.html?pdv=sale#top");
  log_pdv_page_load(pdv, desktop::PageLoad::finished, "app://localhost/desktop.html");
  EXPECT_EQ(lines(), (Lines{"main: page event=Started", "main: page event=Finished",
                            "pdv: page Started label=pdv-sale path=/desktop.html",
                            "pdv: page Finished label=pdv-sale path=/desktop.html"}));
}

TEST_F(NavigationGuards, ResourceResponsesLogTheEntryPageAndFailuresOnly) {
  struct Case {
    std::string path;
    int status;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"/desktop.html", 200, "main: packaged resource status=200 entry=true"},
      {"/desktop.html?purchase=1", 200, "main: packaged resource status=200 entry=true"},
      {"/assets/missing.js", 404, "main: packaged resource status=404 entry=false"},
      {"/desktop.html", 500, "main: packaged resource status=500 entry=true"},
      {"/assets/desktop.js", 200, std::nullopt},
      {"/", 200, std::nullopt},
      {"/index.html", 399, std::nullopt},
  };
  for (const auto& c : cases) {
    desktop::SchemeRequest request;
    request.path = c.path;
    desktop::SchemeResponse response;
    response.status = c.status;
    log_main_resource_response(request, response);
    EXPECT_EQ(take_lines(), c.line ? Lines{*c.line} : Lines{}) << c.path << " " << c.status;
  }
}

TEST(PackagedLookup, LeadingSlashesDoNotMatter) {
  embedded_assets::MemoryAssetTable table({{"/desktop.html", "<html>"}, {"/assets/a.js", "js"}});
  for (const char* path : {"desktop.html", "/desktop.html", "//desktop.html"}) {
    EXPECT_EQ(lookup_packaged_asset(path, table), std::optional<std::string>("<html>")) << path;
  }
  EXPECT_EQ(lookup_packaged_asset("assets/a.js", table), std::optional<std::string>("js"));
  EXPECT_EQ(lookup_packaged_asset("index.html", table), std::nullopt);
  EXPECT_TRUE(lookup_packaged_asset("desktop.html").has_value()) << "the packaged entry page";
}

TEST(JsonContentType, ExactTypeWithOptionalParameters) {
  struct Case {
    const char* value;
    bool json;
  };
  for (const Case c :
       {Case{"application/json", true}, Case{"application/json; charset=utf-8", true},
        Case{"application/json;charset=utf-8", true}, Case{"Application/JSON", false}, Case{" application/json", false},
        Case{"application/json ", false}, Case{"application/problem+json", false}, Case{"", false}}) {
    EXPECT_EQ(is_json_content_type(c.value), c.json) << c.value;
  }
}

}  // namespace
}  // namespace vexul
