#include "app/catalog_probe.h"

#ifdef VEXUL_TEST_BUILD

#include "app/probe_helpers.h"
#include "app/startup_log.h"
#include "commands/desktop_catalog.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace vexul::catalog_probe {

namespace {

using startup_log::append_startup_log;

// Runs in the catalog page as the body of an async function, after `const probe = {...};`.
constexpr const char* probe_script = R"JS(
const out = { title: document.title };
await until(() => $('saved-store') && window.__VEXUL__);
out.update = await signed_in(probe, out, () => act(() => $('update').click()), 'Entre na conta primeiro');
await until(() => [...$('saved-store').options].some((o) => o.value === probe.store));
$('saved-store').value = probe.store;
$('secret').value = probe.secret;
$('term').value = probe.term;
out.lookup = await act(() => $('search').requestSubmit());
out.heading = document.querySelector('h1').textContent;
out.sections = [...document.querySelectorAll('h2')].map((h) => h.textContent);
out.rows = [...$('results').querySelectorAll('tr')].map((tr) => [...tr.children].map((td) => td.textContent));
out.age = $('age').textContent;
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return out;
)JS";

// Asks for the situation of the local sales twice, first with a wrong local code and then with the
// right one, and answers the message line and whether the code stayed in its field after each.
constexpr const char* sales_status_script = R"JS(
async function ask(secret) {
  $('sales-store').value = probe.store;
  $('sales-secret').value = secret;
  $('status').textContent = '';
  $('sale-status-form').requestSubmit();
  const end = Date.now() + 30000;
  for (;;) {
    const s = $('status').textContent;
    if (s && s !== 'Aguarde…') return { text: s, code_kept: $('sales-secret').value === secret };
    if (Date.now() > end) return { text: null };
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
const wrong = await ask(probe.secret + '-errado');
const right = await ask(probe.secret);
return { wrong, right };
)JS";

// Runs a script in the window and waits for its text (the page's own answer), or none. A call made
// while the window is still navigating may never be answered, hence the bound on the wait.
std::optional<std::string> run_and_wait(const desktop::Window& window, std::string script, std::chrono::seconds bound) {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = promise->get_future();
  window.run_script(std::move(script), [promise](bool ok, std::string text) {
    promise->set_value(ok ? std::optional<std::string>(std::move(text)) : std::nullopt);
  });
  if (answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace

bool requested() {
  const char* shot = std::getenv("VEXUL_TEST_CATALOG_SNAPSHOT");
  return shot != nullptr && *shot != '\0';
}

void probe_catalog_window(desktop::Application& app, std::function<void()> finish) {
  const std::string shot = std::getenv("VEXUL_TEST_CATALOG_SNAPSHOT");
  const char* given = std::getenv("VEXUL_TEST_CATALOG_PROBE");
  // Re-written from its parsed form, so the page receives one JSON value and nothing else.
  const auto parameters = nlohmann::json::parse(given ? given : "{}", nullptr, false);
  const std::string probe = parameters.is_object() ? parameters.dump() : "{}";
  app.menu_activated("catalog");
  std::optional<desktop::Window> catalog;
  for (int i = 0; i < 200 && !(catalog = app.get_window(desktop_catalog::catalog_label)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!catalog) {
    append_startup_log("test: catalog window missing");
    return finish();
  }
  append_startup_log("test: catalog window open");
  // Until the page's own document is there: before it loads, a script meets the blank one.
  for (int i = 0; i < 300; ++i) {
    const auto ready = run_and_wait(*catalog,
                                    "return location.protocol === 'vexul-catalog:' && "
                                    "document.readyState === 'complete' && !!document.getElementById('results');",
                                    std::chrono::seconds(2));
    if (ready && *ready == "true") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto result = run_and_wait(*catalog,
                                   "const probe = " + probe + ";\n" + probe_helpers::page_helpers +
                                       probe_helpers::catalog_page_helpers + probe_script,
                                   std::chrono::seconds(150));
  append_startup_log(result ? "test: catalog probe " + *result : "test: catalog probe failed");
  const auto write = [](const desktop::Window& window, const std::string& file) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto written = promise->get_future();
    window.snapshot_png(file, [promise, file](bool ok, std::string error) {
      append_startup_log(ok ? "test: catalog snapshot written " + file : "test: catalog snapshot failed: " + error);
      promise->set_value(ok);
    });
    written.wait_for(std::chrono::seconds(30));
  };
  write(*catalog, shot);
  // The local sales section's status check, refused and then answered.
  const auto status =
      run_and_wait(*catalog, "const probe = " + probe + ";\n" + probe_helpers::page_helpers + sales_status_script,
                   std::chrono::seconds(90));
  append_startup_log(status ? "test: catalog sales status " + *status : "test: catalog sales status failed");
  // The lower half of the page, its two sale sections, in a second photograph beside the first.
  run_and_wait(*catalog,
               "window.scrollTo(0, document.documentElement.scrollHeight);"
               "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;",
               std::chrono::seconds(10));
  const auto dot = shot.rfind(".png");
  write(*catalog, (dot == std::string::npos ? shot : shot.substr(0, dot)) + "-lower.png");
  finish();
}

}  // namespace vexul::catalog_probe

#endif
