/*
 * Hooks into page loading so that the first finished load starts a chain of window captures
 * described by an environment variable. Each step runs a script in the page; its callback saves
 * the picture, and that callback starts the next index, so one capture is under way at a time. The
 * callbacks share one reference-counted object, which stays alive as long as a step is pending.
 */
#include "app/update_probe.h"

#ifdef VEXUL_TEST_BUILD

#include "app/startup_log.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vexul::update_probe {

namespace {

using startup_log::append_startup_log;

// Resolves once the page shows the text (and a progress bar with a value, when asked), without
// polling: every change of the page is looked at. Gives up after a minute.
constexpr const char* wait_script = R"JS(
const shown = () => document.body && document.body.innerText.includes(wanted) &&
  (!bar || [...document.querySelectorAll('progress')].some((p) => p.hasAttribute('value') && p.value > 0));
const found = await new Promise((resolve) => {
  if (shown()) return resolve(true);
  const observer = new MutationObserver(() => { if (shown()) { observer.disconnect(); resolve(true); } });
  observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
  setTimeout(() => { observer.disconnect(); resolve(false); }, 60000);
});
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const progress = document.querySelector('progress');
return { found, value: progress ? progress.value : null, max: progress ? progress.max : null,
         text: document.body.innerText.slice(0, 600) };
)JS";

// Holds the application by reference, so the application must outlive the chain; the window handle
// is a member of its own.
struct Shots {
  desktop::Application& app;
  desktop::Window window;
  nlohmann::json list;
};

// The index counts from 0 while the log counts from 1: two entries run as 0 and 1, and index 2
// exits. An empty list exits at once.
void shoot(const std::shared_ptr<Shots>& shots, std::size_t index) {
  if (index >= shots->list.size()) {
    shots->app.exit(0);
    return;
  }
  const auto& shot = shots->list[index];
  // dump() gives a quoted, escaped literal, so quotes or line breaks in the text cannot break the
  // script. A missing text becomes "", which any page body includes.
  const std::string script = "const wanted = " + nlohmann::json(shot.value("text", "")).dump() +
                             ";\nconst bar = " + (shot.value("bar", false) ? "true" : "false") + ";\n" + wait_script;
  shots->window.run_script(script, [shots, index](bool ok, std::string seen) {
    append_startup_log("test: update shot " + std::to_string(index + 1) + (ok ? " page " : " failed: ") + seen);
    const std::string file = shots->list[index].value("file", "");
    // The picture is taken even when the script failed or its wait ran out; the line logged above
    // tells which.
    shots->window.snapshot_png(file, [shots, index](bool written, std::string error) {
      const std::string line =
          "test: update shot " + std::to_string(index + 1) + (written ? " written" : " not written: " + error);
      append_startup_log(line);
      // Standard output is usually buffered when piped, so without the flush a waiting reader
      // could miss the line.
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      shoot(shots, index + 1);
    });
  });
}

}  // namespace

test_probe::PageLoadHook watch_main_page(desktop::Application& app, test_probe::PageLoadHook inner) {
  const char* text = std::getenv("VEXUL_TEST_UPDATE_SHOTS");
  if (text == nullptr || *text == '\0') return inner;
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  // With exceptions off, malformed JSON parses to a discarded value, which is no array, so the
  // hook is returned unwrapped.
  if (!list.is_array()) return inner;
  // Copies of the returned function must share one flag: exchange(false) yields true once, so a
  // reload starts no second chain.
  auto armed = std::make_shared<std::atomic<bool>>(true);
  return [&app, inner = std::move(inner), armed, list](const desktop::Window& window, desktop::PageLoad event,
                                                       const std::string& url) {
    if (inner) inner(window, event, url);
    if (event != desktop::PageLoad::finished || !armed->exchange(false)) return;
    shoot(std::make_shared<Shots>(Shots{app, window, list}), 0);
  };
}

}  // namespace vexul::update_probe

#endif
