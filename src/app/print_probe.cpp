/*
 * Signs in through the page bridge, moves the same view to the print page and polls it until a
 * receipt or a failure shows. The work is a chain: the sign-in script's callback spawns a task,
 * the task polls the page and then the PDF file, and the snapshot's callback calls `finish`. A
 * step that fails or runs out of time is logged or reported as null, and the chain goes on, so a
 * run still reaches `finish` when the page never lays out. What the page showed travels between
 * the callbacks and the task in shared pointers.
 */
#include "app/print_probe.h"

#ifdef VEXUL_TEST_BUILD

#include "app/startup_log.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vexul::print_probe {

namespace {

using startup_log::append_startup_log;

// An unset variable and an empty one give the same answer, which is what lets callers test only
// for empty.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Signs in, then opens the print page in this view once the answer is back.
constexpr const char* open_page = R"JS(
const out = {};
try { out.signin = { ok: await window.__VEXUL__.invoke('open_operator_offline', signin) }; } catch (e) { out.signin = { err: e }; }
setTimeout(() => location.replace('/desktop.html' + page), 0);
return out;
)JS";

// What the laid-out window shows, or null while it is still measuring.
constexpr const char* read_window = R"JS(
const rule = document.querySelector('[data-testid="page-rule"]');
const failure = document.querySelector('.kit-failure');
if (!rule && !failure) return null;
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const receipt = document.querySelector('[data-testid="receipt"]');
return { rule: rule ? rule.textContent : null, failure: failure ? failure.textContent : null,
         receipt: receipt ? receipt.innerText : null, width: receipt ? receipt.getBoundingClientRect().width : 0 };
)JS";

}  // namespace

bool requested() { return !env("VEXUL_TEST_PRINT_SNAPSHOT").empty(); }

void probe_print_window(desktop::Application& app, const desktop::Window& window, std::function<void()> finish) {
  // The sign-in is spliced in as JavaScript source, so it must be valid JSON; unset, it becomes
  // `null`. The query goes through a JSON dump instead, so quotes in it stay inside the string
  // literal.
  const std::string script =
      "const signin = " +
      (env("VEXUL_TEST_PRINT_SIGNIN").empty() ? std::string("null") : env("VEXUL_TEST_PRINT_SIGNIN")) +
      ";\nconst page = " + nlohmann::json(env("VEXUL_TEST_PRINT_PAGE")).dump() + ";\n" + open_page;
  window.run_script(script, [&app, window, finish](bool ok, std::string text) {
    append_startup_log(ok ? "test: print signin " + text : "test: print signin failed: " + text);
    app.runtime().spawn([window, finish] {
      auto shown = std::make_shared<std::string>();
      // With quick answers of null, 150 rounds of 200 ms give the page about 30 s; a round whose
      // script does not answer adds up to 2 s more.
      for (int i = 0; i < 150 && shown->empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Each round has its own pair, so an answer that comes after its round was given up cannot
        // be taken for a later round's.
        auto answer = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        window.run_script(read_window, [answer, done](bool ok, std::string text) {
          // Text "null" means still measuring and a failed run may just be the page changing; both
          // leave the answer empty and the loop goes on.
          if (ok && text != "null") *answer = text;
          done->store(true);
        });
        for (int k = 0; k < 100 && !done->load(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        *shown = *answer;
      }
      // The window prints by itself once measured: wait for the file to be complete.
      const std::filesystem::path pdf = env("VEXUL_TEST_PRINT_PDF");
      if (!pdf.empty()) {
        std::uintmax_t last = 0;
        for (int i = 0; i < 150; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          std::error_code error;
          const auto size = std::filesystem::file_size(pdf, error);
          // Two equal sizes above zero, 200 ms apart, count as complete: 0, 4096, 9000, 9000 ends
          // at the fourth look. A missing file resets the comparison.
          if (!error && size > 0 && size == last) break;
          last = error ? 0 : size;
        }
      }
      append_startup_log("test: print window " + (shown->empty() ? std::string("null") : *shown));
      window.snapshot_png(env("VEXUL_TEST_PRINT_SNAPSHOT"), [finish](bool written, std::string error) {
        append_startup_log(written ? "test: print snapshot written" : "test: print snapshot failed: " + error);
        finish();
      });
    });
  });
}

}  // namespace vexul::print_probe

#endif
