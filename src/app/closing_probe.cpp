/*
 * Signs an operator in on the main page, closes the cash register through its own buttons and
 * fields, and photographs the result, in test builds. The work is a chain of callbacks: the
 * script's answer is logged, then the snapshot is requested, and its callback calls `finish`. If
 * an element the script cannot do without fails to appear, it returns early with the texts shown
 * so far, and the picture is still taken.
 */
#include "app/closing_probe.h"

#ifdef VEXUL_TEST_BUILD

#include "app/probe_helpers.h"
#include "app/startup_log.h"

#include <cstdlib>
#include <string>

namespace vexul::closing_probe {

namespace {

using startup_log::append_startup_log;

// Runs in the main page as the body of an async function, after `const probe = {...};`.
constexpr const char* closing_script = R"JS(
const out = {};
const report = () => {
  const panel = document.querySelector('[aria-label="Conferência do caixa compartilhado"]');
  out.panel = panel ? panel.innerText : null;
  out.dialog = (document.querySelector('[role="dialog"]') || document.body).innerText.slice(0, 3000);
  return out;
};
try { out.signin = { ok: await window.__VEXUL__.invoke('open_operator_offline', probe.signin) }; } catch (e) { out.signin = { err: e }; return out; }
try {
  await window.__VEXUL__.invoke('cloud_session_storage',
    { key: probe.storage_key, action: 'write', value: JSON.stringify(probe.cloud_session) });
  out.session = true;
} catch (e) { out.session = { err: e }; }
const caixa = await until(() => byText('Caixa'));
if (!caixa) return report();
caixa.click();
const close = await until(() => document.body.innerText.includes('CAIXA ABERTO') && byText('FECHAR CAIXA'));
if (!close) return report();
await until(() => !close.disabled, 15000);
close.click();
const counted = await until(() => document.getElementById('cash-counted'));
if (!counted) return report();
type(counted, '150,00');
const bank = await until(() => document.getElementById('cash-bank'), 15000);
if (bank) type(bank, '49,90');
type(document.getElementById('cash-movement-text'), 'Conferido na janela');
await frames();
byText('Conferir fechamento').click();
const confirm = await until(() => byText('CONFIRMAR'), 15000);
if (!confirm) return report();
confirm.click();
out.blocker = !!(await until(() => {
  const panel = document.querySelector('[aria-label="Conferência do caixa compartilhado"]');
  return panel && panel.innerText.includes('confirmação ainda não recebida');
}));
const shown = document.querySelector('[aria-label="Conferência do caixa compartilhado"]');
if (shown) shown.scrollIntoView({ block: 'center' });
await sleep(400);
await frames();
return report();
)JS";

}  // namespace

// A variable set to an empty text counts as not asked for.
bool requested() {
  const char* shot = std::getenv("VEXUL_TEST_CLOSING_SNAPSHOT");
  return shot != nullptr && *shot != '\0';
}

void probe_closing_panel(desktop::Application&, const desktop::Window& window, std::function<void()> finish) {
  const char* probe = std::getenv("VEXUL_TEST_CLOSING_PROBE");
  // Requires requested() to have returned true, since an unset variable would give a null pointer
  // here.
  const std::string shot = std::getenv("VEXUL_TEST_CLOSING_SNAPSHOT");
  // The parameters are pasted into the script as they stand, so they must form one valid JSON
  // value. The closing script follows the helpers because it relies on them and ends with a
  // return.
  const std::string script =
      std::string("const probe = ") + (probe ? probe : "{}") + ";\n" + probe_helpers::page_helpers + closing_script;
  // Window, file name and `finish` are captured by copy: the callback may run after this function
  // has returned, when references to its parameters and locals would dangle.
  window.run_script(script, [window, shot, finish](bool ok, std::string text) {
    append_startup_log(ok ? "test: closing panel " + text : "test: closing panel failed: " + text);
    // Requested for a failed script too, so the picture shows the state it stopped in. `finish`
    // stays in the innermost callback so that it runs only once the snapshot's outcome is known
    // and logged.
    window.snapshot_png(shot, [finish](bool written, std::string error) {
      append_startup_log(written ? "test: closing snapshot written" : "test: closing snapshot failed: " + error);
      finish();
    });
  });
}

}  // namespace vexul::closing_probe

#endif
