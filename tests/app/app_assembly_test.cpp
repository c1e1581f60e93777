// The real assembly of the application on the headless backend: the main window the setup hook
// builds, its hooks, and the catalog menu entry.
#include "app/application.h"
#include "desktop/headless_fixture.h"
#include "log_fixture.h"

#include <gtest/gtest.h>

namespace vexul {
namespace {

using Lines = std::vector<std::string>;

// SetUp assembles the application and runs it; run() returns with the windows still in the
// headless backend, and each test then plays the user and the page through `backend`, reading the
// effect from `app` and from the startup log.
class Assembly : public testing::StartupLogTest {
 protected:
  void SetUp() override {
    StartupLogTest::SetUp();
    backend = std::make_shared<desktop::headless::HeadlessBackend>();
    app = application::assemble_application(generated_context::generated_context_for_run(), backend);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can count on an
    // application that started.
    ASSERT_EQ(app->run(), 0);
  }

  // rfind with position 0 matches at the start of the line only, so a prefix found further in does
  // not count. The lines keep their order.
  std::vector<std::string> log_lines_with(std::string_view prefix) {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<desktop::headless::HeadlessBackend> backend;
  std::shared_ptr<desktop::Application> app;
};

TEST_F(Assembly, SetupBuildsTheMainWindowFromTheConfiguration) {
  EXPECT_EQ(app->window_labels(), Lines{"main"});
  const auto main = backend->window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->options.url, "app://localhost/desktop.html");
  EXPECT_EQ(main->options.title, "VEXUL Zaduza Duzivuzed");
  EXPECT_EQ(main->options.width, 1280);
  EXPECT_EQ(main->options.height, 800);
  ASSERT_EQ(main->options.menu.size(), 1u);
  EXPECT_EQ(main->options.menu[0].id, "catalog");
  EXPECT_EQ(main->options.menu[0].text, "Catálogo local");
  const std::string folder = (home_.path() / "br.com.vexul.desktop").string();
  // The whole list is compared, so a missing, additional or reordered "setup:" line fails here; a
  // change to the startup steps has to be repeated in this list.
  EXPECT_EQ(
      log_lines_with("setup:"),
      (Lines{"setup: resolving isolated storage", "setup: identifier=br.com.vexul.desktop directory=\"" + folder + "\"",
             "setup: storage validated; acquiring process lock",
             "setup: opening homologation SQLite and applying migrations",
             "setup: SQLite ready; recovering queue complete", "setup: creating main WebView with desktop.html",
             "setup: main WebView created; commercial menu ready", "setup: complete"}));
  EXPECT_EQ(log_lines_with("main:"),
            (Lines{"main: packaged navigation allowed", "main: page event=Started", "main: page event=Finished"}));
}

TEST_F(Assembly, MainWindowHooks) {
  // Drops the lines written during startup, so the comparison below sees only what the hooks
  // write.
  take_lines();
  EXPECT_FALSE(backend->navigate("main", "https://example.com/"));
  EXPECT_FALSE(backend->navigate("main", "vexul-catalog://localhost/catalog.html"));
  // A new window is refused even for the application's own page.
  EXPECT_FALSE(backend->request_new_window("main", "app://localhost/desktop.html?pdv=sale"));
  EXPECT_EQ(backend->fetch("main", "app://localhost/desktop.html?x=1").status, 200);
  EXPECT_EQ(backend->fetch("main", "app://localhost/assets/nothing.js").status, 404);
  EXPECT_EQ(backend->fetch("main", "app://localhost/desktop-package-manifest.json").status, 200);
  // Six calls leave four lines: neither the refused new window nor the manifest served with 200 is
  // logged. The first fetch has entry=true although its address carries a query, so the query does
  // not take part in that decision.
  EXPECT_EQ(take_lines(),
            (Lines{"main: navigation denied", "main: navigation denied",
                   "main: packaged resource status=200 entry=true", "main: packaged resource status=404 entry=false"}));
  const auto page = backend->fetch("main", "app://localhost/desktop.html");
  ASSERT_FALSE(page.headers.empty());
  // The policy is expected as the first header, so another header put ahead of it would fail this
  // check.
  EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(page.headers[0].second, app->context().csp);
}

TEST_F(Assembly, EveryCommandGetsAnAnswer) {
  // Only the presence of an answer is checked, not its content: even an unknown command must be
  // answered, or the page would go on waiting for it.
  for (const char* command : {"stores", "sale_products", "no_such_command"}) {
    const auto reply = backend->invoke_and_wait("main", "app://localhost/desktop.html", command);
    EXPECT_TRUE(reply.answered) << command;
  }
}

TEST_F(Assembly, CatalogMenuOpensThenFocusesTheCatalogWindow) {
  // The id has to match exactly: other case, a trailing space, a longer word and an empty id open
  // nothing.
  for (const char* other : {"Catalog", "catalog ", "catalogo", ""}) backend->activate_menu(other);
  backend->run_until_idle();
  EXPECT_EQ(app->window_labels(), Lines{"main"});

  // Two activations in a row both start a creation; the taken label keeps it to one window.
  backend->activate_menu("catalog");
  backend->activate_menu("catalog");
  backend->run_until_idle();
  EXPECT_EQ(app->window_labels(), (Lines{"main", "catalog"}));
  const auto catalog = backend->window("catalog");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->options.url, "vexul-catalog://localhost/catalog.html");
  EXPECT_EQ(catalog->options.title, "Catálogo local — VEXUL");
  EXPECT_EQ(catalog->options.width, 960);
  EXPECT_EQ(catalog->options.height, 720);
  EXPECT_EQ(catalog->url, std::optional<std::string>("vexul-catalog://localhost/catalog.html"));

  backend->activate_menu("catalog");
  backend->run_until_idle();
  // Exactly one show and one focus: they come from the third activation, so the pair that created
  // the window added none.
  EXPECT_EQ(backend->window("catalog")->show_count, 1);
  EXPECT_EQ(backend->window("catalog")->focus_count, 1);
  EXPECT_EQ(app->window_labels().size(), 2u);

  // The two windows do not share pages: the catalog window may not go to the main page, just as
  // the main window was refused the catalog's.
  EXPECT_FALSE(backend->navigate("catalog", "app://localhost/desktop.html"));
  EXPECT_FALSE(backend->request_new_window("catalog", "vexul-catalog://localhost/catalog.html"));
  EXPECT_EQ(backend->fetch("catalog", "vexul-catalog://localhost/catalog.html").status, 200);

  // Closing frees the label, so the next activation creates a window instead of looking for one to
  // focus.
  backend->close_window("catalog");
  backend->activate_menu("catalog");
  backend->run_until_idle();
  EXPECT_EQ(app->window_labels(), (Lines{"main", "catalog"}));
  EXPECT_EQ(backend->window("catalog")->show_count, 0) << "a new catalog window";
}

}  // namespace
}  // namespace vexul
