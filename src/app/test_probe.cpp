#include "app/test_probe.h"

#ifdef VEXUL_TEST_BUILD

#include "app/startup_log.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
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

std::atomic<bool> probe_enabled{false};

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

void enable() { probe_enabled = true; }
bool enabled() { return probe_enabled; }

PageLoadHook watch_main_page(desktop::Application& app, PageLoadHook inner) {
  auto armed = std::make_shared<std::atomic<bool>>(true);
  return [&app, inner = std::move(inner), armed](const desktop::Window& window, desktop::PageLoad event,
                                                 const std::string& url) {
    if (inner) inner(window, event, url);
    if (event != desktop::PageLoad::finished || !armed->exchange(false)) return;
    const bool stay_open = env_set("VEXUL_TEST_STAY_OPEN");
    const std::string snapshot = env_set("VEXUL_TEST_SNAPSHOT") ? std::getenv("VEXUL_TEST_SNAPSHOT") : "";
    auto finish = [&app, stay_open] {
      if (!stay_open) app.exit(0);
    };
    // Give the interface a moment to render before it is probed and photographed.
    const auto settle = std::chrono::milliseconds(snapshot.empty() ? 200 : 1500);
    app.runtime().spawn([&app, window, snapshot, finish, settle] {
      std::this_thread::sleep_for(settle);
      window.run_script(probe_script, [&app, window, snapshot, finish](bool ok, std::string text) {
        append_startup_log(ok ? "test: probe " + text : "test: probe failed: " + text);
        if (snapshot.empty()) return finish();
        // The catalog entry as the user would pick it, then wait for its window.
        app.menu_activated("catalog");
        app.runtime().spawn([&app, window, snapshot, finish] {
          std::optional<desktop::Window> catalog;
          for (int i = 0; i < 100 && !(catalog = app.get_window("catalog")); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          append_startup_log(catalog ? "test: catalog window open" : "test: catalog window missing");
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
