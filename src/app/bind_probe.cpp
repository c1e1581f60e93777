/*
 * Drives the catalog window's binding form in test builds: opens the window through the menu
 * event, polls until its page has loaded, runs one script that fills the form, then logs the
 * answer and takes a picture. Script answers arrive through a callback that fulfils a promise
 * while the probe's thread blocks on it, so the thread delivering them must be a different one.
 * `finish` is called either when the window never appears or from the snapshot's callback.
 */
#include "app/bind_probe.h"

#ifdef VEXUL_TEST_BUILD

#include "app/probe_helpers.h"
#include "app/startup_log.h"
#include "commands/desktop_catalog.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vexul::bind_probe {

namespace {

using startup_log::append_startup_log;

// Runs in the catalog page as the body of an async function, after `const probe = {...};`.
constexpr const char* bind_script = R"JS(
const options = (id) => [...$(id).options].map((o) => [o.value, o.textContent]);
const out = {};
await until(() => $('saved-store') && window.__VEXUL__);
// Until the computer is bound the page has no local session at all.
out.bind = await signed_in(probe, out, () => {
  out.bind_shown = !$('bind').hidden;
  out.choices = options('store');
  $('store').value = probe.store;
  $('terminal-name').value = probe.name;
  $('new-secret').value = probe.secret;
  return act(() => $('bind').requestSubmit());
}, 'Escolha um estabelecimento autorizado');
out.code_cleared = $('new-secret').value === '';
out.saved = options('saved-store');
out.sales = options('sales-store');
out.sale = options('sale-store');
out.session = await window.__VEXUL__.invoke('local_session', {});
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return out;
)JS";

// Runs a script in the window and waits for its text (the page's own answer), or none.
std::optional<std::string> run_and_wait(const desktop::Window& window, std::string script) {
  // The callback shares ownership of the promise, because an answer may come after the wait has
  // timed out and this function has returned.
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = promise->get_future();
  window.run_script(std::move(script), [promise](bool ok, std::string text) {
    promise->set_value(ok ? std::optional<std::string>(std::move(text)) : std::nullopt);
  });
  // The bound applies to each call, and a timeout gives the same empty result as a failed script.
  if (answer.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace

bool requested() {
  const char* shot = std::getenv("VEXUL_TEST_BIND_SNAPSHOT");
  return shot != nullptr && *shot != '\0';
}

void probe_binding(desktop::Application& app, std::function<void()> finish) {
  // Call only after requested() returned true: building a string from an unset variable's null
  // pointer is undefined.
  const std::string shot = std::getenv("VEXUL_TEST_BIND_SNAPSHOT");
  const char* given = std::getenv("VEXUL_TEST_BIND_PROBE");
  // Re-written from its parsed form, so the page receives one JSON value and nothing else.
  const auto parameters = nlohmann::json::parse(given ? given : "{}", nullptr, false);
  // The parse does not throw: malformed text gives a discarded value, which is no object and so
  // becomes {} just as an array would.
  const std::string probe = parameters.is_object() ? parameters.dump() : "{}";
  app.menu_activated("catalog");
  std::optional<desktop::Window> catalog;
  // The menu handler creates the window on another thread, so it may not exist yet; 200 tries 50
  // ms apart allow about 10 seconds.
  for (int i = 0; i < 200 && !(catalog = app.get_window(desktop_catalog::catalog_label)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!catalog) {
    append_startup_log("test: catalog window missing");
    return finish();
  }
  // Until the page's own document is there: before it loads, a script meets the blank one.
  for (int i = 0; i < 300; ++i) {
    // The answer comes back as text, hence the comparison with "true". If no try succeeds the loop
    // simply ends and the binding script runs anyway.
    const auto ready = run_and_wait(*catalog,
                                    "return location.protocol === 'vexul-catalog:' && "
                                    "document.readyState === 'complete' && !!document.getElementById('bind');");
    if (ready && *ready == "true") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The binding script comes last because it uses `probe` and the helpers, and its final return
  // would cut off anything after it.
  const auto result = run_and_wait(*catalog, "const probe = " + probe + ";\n" + probe_helpers::page_helpers +
                                                 probe_helpers::catalog_page_helpers + bind_script);
  append_startup_log(result ? "test: bind probe " + *result : "test: bind probe failed");
  // The picture is taken even when the script failed, and shows where the page stopped.
  catalog->snapshot_png(shot, [finish](bool written, std::string error) {
    append_startup_log(written ? "test: bind snapshot written" : "test: bind snapshot failed: " + error);
    finish();
  });
}

}  // namespace vexul::bind_probe

#endif
