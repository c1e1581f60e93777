/*
 * Hooks into the main window's page loads and, on the first finished one, runs a single probe
 * chosen by environment variables. Each probe reads the page through a script, logs what came back
 * and ends in `finish`, which closes the application unless the run is to stay open. The steps are
 * chained through callbacks, and those that wait or sleep run as runtime tasks, so the page-load
 * hook returns at once. What they need is captured by value, except the application, which is
 * captured by reference and must outlive them.
 */
#include "app/test_probe.h"

#ifdef VEXUL_TEST_BUILD

#include "app/bind_probe.h"
#include "app/catalog_probe.h"
#include "app/closing_probe.h"
#include "app/pdv_probe.h"
#include "app/print_probe.h"
#include "app/probe_helpers.h"
#include "app/startup_log.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vexul::test_probe {

namespace {

using startup_log::append_startup_log;

// Runs in the page as the body of an async function.
constexpr const char* probe_script = R"JS(
const bridge = window.__VEXUL__;
const out = { bridge: !!bridge, secure: window.isSecureContext, title: document.title };
if (!bridge) return out;
out.label = bridge.label;
try { out.stores = { ok: await bridge.invoke('stores', {}) }; } catch (e) { out.stores = { err: e }; }
try { out.unknown = { ok: await bridge.invoke('vexul_probe_unknown', {}) }; } catch (e) { out.unknown = { err: e }; }
out.event = await new Promise((resolve) => {
  const timer = setTimeout(() => resolve(null), 5000);
  bridge.listen('vexul-probe', (e) => { clearTimeout(timer); resolve(e.payload); })
    .then(() => bridge.emit('vexul-probe', { n: 1 }), (e) => { clearTimeout(timer); resolve({ listen_err: e }); });
});
try { localStorage.setItem('vexul-probe', '1'); out.storage = localStorage.getItem('vexul-probe'); } catch (e) { out.storage = String(e); }
try { out.fetch = (await fetch('/desktop-package-manifest.json')).status; } catch (e) { out.fetch = String(e); }
try { eval('1'); out.eval = 'allowed'; } catch (e) { out.eval = 'blocked'; }
const root = document.getElementById('root');
out.root_text = root ? root.innerText.slice(0, 200) : null;
return out;
)JS";

// Resolves once the root shows a screen: something drawn and nothing in it still loading.
constexpr const char* first_screen_script = R"JS(
const drawn = () => {
  const root = document.getElementById('root');
  return root && root.childElementCount > 0 && !root.querySelector('[aria-busy="true"]');
};
const shown = await new Promise((resolve) => {
  const timer = setTimeout(() => resolve(false), 30000);
  const tick = () => (drawn() ? (clearTimeout(timer), resolve(true)) : requestAnimationFrame(tick));
  tick();
});
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const root = document.getElementById('root');
// The page's phases in milliseconds from its time origin (the navigation's start), for the
// start-up benchmark: where the time between the navigation and the first screen goes.
const at = (value) => Math.round(value);
const nav = performance.getEntriesByType('navigation')[0];
const page = { origin: at(performance.timeOrigin), screen: at(performance.now()) };
if (nav) {
  page.response = at(nav.responseEnd);
  page.interactive = at(nav.domInteractive);
  page.content_loaded = at(nav.domContentLoadedEventEnd);
  page.load = at(nav.loadEventStart);
}
return { shown, text: root ? root.innerText.replace(/\s+/g, ' ').trim().slice(0, 80) : null, page };
)JS";

// This flag only answers `enabled()`. `watch_main_page` does not look at it, so whether the hook
// is wrapped is up to the caller.
std::atomic<bool> probe_enabled{false};

// A variable set to nothing counts as unset, so `NAME=` does not switch a probe on.
bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The cash probe, in two scripts around the first photograph. The first signs in offline through
// the bridge (the sign-in screens come later), opens "Caixa" from the menu as the operator would
// and waits for the open session's figures and movements; the second makes a supply through the
// dialog and waits for it in the list. Both report what the page shows.
constexpr const char* cash_probe_helpers = R"JS(
const report = (out) => {
  out.text = document.body.innerText.slice(0, 4000);
  out.cards = [...document.querySelectorAll('.cash-card')].map((c) => c.innerText.replace(/\s+/g, ' ').trim());
  out.rows = [...document.querySelectorAll('.cash-movements tbody tr')].map((r) => r.innerText.replace(/\s+/g, ' ').trim());
  return out;
};
)JS";

// Expects `signin` and the helpers to be declared ahead of it in the same script. A refused
// sign-in returns at once with only the error. The wait also ends on a failure panel, so a broken
// screen is reported straight away instead of after the 60 s limit; `open` is true only if the
// open-cash heading is really there. The two frames at the end let the screen be drawn before it
// is photographed.
constexpr const char* cash_probe_home = R"JS(
const out = {};
try { out.signin = { ok: await window.__VEXUL__.invoke('open_operator_offline', signin) }; } catch (e) { out.signin = { err: e }; return out; }
const caixa = await until(() => byText('Caixa'));
if (!caixa) return report(out);
caixa.click();
const shown = await until(() => (document.body.innerText.includes('CAIXA ABERTO') &&
  document.querySelectorAll('.cash-movements tbody tr').length > 0) || document.querySelector('.kit-failure'));
out.open = !!shown && document.body.innerText.includes('CAIXA ABERTO');
await frames();
return report(out);
)JS";

// Works on the page as the first script left it, with the cash screen open. If the button or the
// amount field is missing it reports what is shown and stops. `done` needs both the confirmation
// message and a row with the typed text, so a message without its movement in the list does not
// count. Without a confirm button the script still goes on, and `done` turns out false once its
// own wait is over.
constexpr const char* cash_probe_supply = R"JS(
const out = {};
const supply = byText('SUPRIMENTO');
if (!supply) return report(out);
supply.click();
const amount = await until(() => document.getElementById('cash-movement-amount'));
if (!amount) return report(out);
type(amount, '25,00');
type(document.getElementById('cash-movement-text'), 'Reforço de troco da janela');
await frames();
byText('Conferir movimentação').click();
const confirm = await until(() => byText('CONFIRMAR'));
if (confirm) confirm.click();
out.done = !!(await until(() => document.body.innerText.includes('Movimentação registrada.') &&
  [...document.querySelectorAll('.cash-movements tbody tr')].some((r) => r.innerText.includes('Reforço de troco da janela'))));
await frames();
return report(out);
)JS";

// The second photograph's file: "-supply" before the extension of the first.
std::filesystem::path after_supply_file(const std::filesystem::path& home) {
  // `/t/cash.png` gives `/t/cash-supply.png`, in the same folder.
  return home.parent_path() / (home.stem().string() + "-supply" + home.extension().string());
}

// Runs script, photograph, script, photograph, each started from the callback of the one before,
// so the first picture is taken before the supply changes the screen. A failed step is logged and
// the next one still runs, which means `finish` is reached as long as each callback comes.
void probe_cash(const desktop::Window& window, const std::string& snapshot, const std::string& signin,
                std::function<void()> finish) {
  // The order of the parts matters: they are joined into one function body, and the last part uses
  // constants the earlier ones declare. `signin` goes in as source text and must be valid JSON or
  // `null`.
  const std::string home_script = std::string("const signin = ") + signin + ";\n" + probe_helpers::page_helpers +
                                  cash_probe_helpers + cash_probe_home;
  window.run_script(home_script, [window, snapshot, finish](bool ok, std::string text) {
    append_startup_log(ok ? "test: cash home " + text : "test: cash home failed: " + text);
    window.snapshot_png(snapshot, [window, snapshot, finish](bool written, std::string error) {
      append_startup_log(written ? "test: cash snapshot written" : "test: cash snapshot failed: " + error);
      // The helpers are sent again because each script is a function body of its own; constants
      // declared in the first are gone by now.
      window.run_script(std::string(probe_helpers::page_helpers) + cash_probe_helpers + cash_probe_supply,
                        [window, snapshot, finish](bool ok, std::string text) {
                          append_startup_log(ok ? "test: cash supply " + text : "test: cash supply failed: " + text);
                          window.snapshot_png(after_supply_file(snapshot), [finish](bool written, std::string error) {
                            append_startup_log(written ? "test: cash supply snapshot written"
                                                       : "test: cash supply snapshot failed: " + error);
                            finish();
                          });
                        });
    });
  });
}

}  // namespace

void enable() { probe_enabled = true; }
bool enabled() { return probe_enabled; }

// Wraps an existing page-load hook, which may be empty, and calls it first for each event, so the
// application's own handling is done before a probe touches the page.
PageLoadHook watch_main_page(desktop::Application& app, PageLoadHook inner) {
  // Shared because the returned hook may be copied: the copies then spend one and the same flag.
  // It lets a single load start a probe, which matters since some probes load another page in this
  // very view, and that load would otherwise start the probe again.
  auto armed = std::make_shared<std::atomic<bool>>(true);
  return [&app, inner = std::move(inner), armed](const desktop::Window& window, desktop::PageLoad event,
                                                 const std::string& url) {
    if (inner) inner(window, event, url);
    // The event is tested first, so a load that has only started does not use up the flag.
    if (event != desktop::PageLoad::finished || !armed->exchange(false)) return;
    const bool stay_open = env_set("VEXUL_TEST_STAY_OPEN");
    const std::string snapshot = env_set("VEXUL_TEST_SNAPSHOT") ? std::getenv("VEXUL_TEST_SNAPSHOT") : "";
    // With `VEXUL_TEST_STAY_OPEN` set this does nothing, and the window remains for whoever drives
    // the test.
    auto finish = [&app, stay_open] {
      if (!stay_open) app.exit(0);
    };
    // Give the interface a moment to render before it is probed and photographed.
    const auto settle = std::chrono::milliseconds(snapshot.empty() ? 200 : 1500);
    // From here the first match wins and returns, so a launch runs one probe even when several
    // variables are set. The first-screen probe is started without the settling delay, because its
    // script waits for the drawing itself and reports times that should be read as soon as the
    // screen is there.
    if (env_set("VEXUL_TEST_FIRST_SCREEN")) {
      window.run_script(first_screen_script, [finish](bool ok, std::string text) {
        append_startup_log(ok ? "test: first screen " + text : "test: first screen failed: " + text);
        finish();
      });
      return;
    }
    if (catalog_probe::requested()) {
      // `finish` is handed over by value; its copy lives on in the task after this hook has
      // returned.
      app.runtime().spawn([&app, finish] { catalog_probe::probe_catalog_window(app, finish); });
      return;
    }
    if (pdv_probe::requested()) {
      app.runtime().spawn([&app, window, finish] { pdv_probe::probe_pdv(app, window, finish); });
      return;
    }
    if (bind_probe::requested()) {
      app.runtime().spawn([&app, finish] { bind_probe::probe_binding(app, finish); });
      return;
    }
    if (print_probe::requested()) {
      app.runtime().spawn([&app, window, finish] { print_probe::probe_print_window(app, window, finish); });
      return;
    }
    if (closing_probe::requested()) {
      app.runtime().spawn([&app, window, finish] { closing_probe::probe_closing_panel(app, window, finish); });
      return;
    }
    if (env_set("VEXUL_TEST_CASH_SNAPSHOT")) {
      const std::string shot = std::getenv("VEXUL_TEST_CASH_SNAPSHOT");
      // Without a sign-in the script receives the literal `null`, so the bridge call is still made
      // and its answer is logged.
      const std::string signin = env_set("VEXUL_TEST_CASH_SIGNIN") ? std::getenv("VEXUL_TEST_CASH_SIGNIN") : "null";
      app.runtime().spawn([window, shot, signin, finish] { probe_cash(window, shot, signin, finish); });
      return;
    }
    // The general probe, run when no other was asked for. The settling time is slept in a task so
    // that the page can go on rendering meanwhile: 200 ms when only the script runs, 1500 ms when
    // a photograph follows.
    app.runtime().spawn([&app, window, snapshot, finish, settle] {
      std::this_thread::sleep_for(settle);
      window.run_script(probe_script, [&app, window, snapshot, finish](bool ok, std::string text) {
        append_startup_log(ok ? "test: probe " + text : "test: probe failed: " + text);
        // Without a snapshot path the run ends here, with the probe's line as its only result and
        // no catalog window opened.
        if (snapshot.empty()) return finish();
        // The catalog entry as the user would pick it, then wait for its window.
        app.menu_activated("catalog");
        // The wait for the window sleeps, so it gets a task of its own instead of holding up the
        // script's callback.
        app.runtime().spawn([&app, window, snapshot, finish] {
          std::optional<desktop::Window> catalog;
          // Looks up to 100 times, 50 ms apart, about 5 s in all. The lookup's result is kept in
          // `catalog` by the loop condition, so the loop stops on the first look that finds the
          // window.
          for (int i = 0; i < 100 && !(catalog = app.get_window("catalog")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          append_startup_log(catalog ? "test: catalog window open" : "test: catalog window missing");
          // The photograph is of the main window, not the catalog, and it is taken even when the
          // catalog window did not appear; the line logged just before tells the two cases apart.
          window.snapshot_png(snapshot, [finish](bool written, std::string error) {
            append_startup_log(written ? "test: snapshot written" : "test: snapshot failed: " + error);
            finish();
          });
        });
      });
    });
  };
}

}  // namespace vexul::test_probe

#endif
