/*
 * Drives the sale window from sign-in to an edited sale by running JavaScript in the application's
 * own pages, logging each answer and saving PNG snapshots. probe_pdv sets the order; each script
 * is a body appended to a prelude that defines signin, probe and the page helpers it uses. Only a
 * failed sign-in or a missing window stops the run: other failed steps are logged and the next one
 * goes on. The full pass ends by killing the process once the edit step is over, and a run with
 * phase "restore" opens an edit again to show the restored draft.
 */
#include "app/pdv_probe.h"

#ifdef VEXUL_TEST_BUILD

#include "app/probe_helpers.h"
#include "app/startup_log.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

namespace vexul::pdv_probe {

namespace {

using startup_log::append_startup_log;
namespace fs = std::filesystem;

// Shared by every script of the sale window: its product field, its lines and its total.
constexpr const char* helpers = R"JS(
const product = () => document.querySelector('input[placeholder="Digite o nome ou código do produto..."]');
const lineTexts = () => [...document.querySelectorAll('.pdv-lines tbody tr')].map((r) => r.innerText.replace(/\s+/g, ' ').trim());
const total = () => (document.querySelector('[data-testid="pdv-total"]') || {}).textContent || null;
)JS";

// A refused sign-in is returned as err instead of thrown, so it reaches the log; probe_pdv goes on
// only when signin holds ok. The home flag is logged but decides nothing.
constexpr const char* sign_in = R"JS(
const out = {};
try { out.signin = { ok: await window.__VEXUL__.invoke('open_operator_offline', signin) }; } catch (e) { out.signin = { err: e }; }
out.home = !!(await until(() => document.body.innerText.includes('Bem-vindo ao VEXUL')));
return out;
)JS";

// Returns right after the key press, without waiting for a window; wait_window finds the one that
// opens.
constexpr const char* open_sale = R"JS(
press('F3', document.body);
return { pressed: 'F3' };
)JS";

// Waits up to 10 seconds for a dimmer that exists and is not hidden, then reports its computed
// style, which is what the page really applies. Without one the answer is just dimmed: false.
constexpr const char* dimmed = R"JS(
const layer = await until(() => { const l = document.querySelector('.vexul-pdv-dimmer'); return l && !l.hidden && l; }, 10000);
const out = { dimmed: !!layer };
if (layer) { const style = getComputedStyle(layer); out.opacity = style.opacity; out.background = style.backgroundColor; out.pointer = style.pointerEvents; }
await frames();
return out;
)JS";

// Polled by wait_window, which compares the answer with the text "true", so this has to return a
// plain boolean.
constexpr const char* ready = R"JS(
return document.readyState === 'complete' && !!document.querySelector('.pdv[data-ready]');
)JS";

// Adds two lines by two routes: the first by name with probe.units typed as quantity, the second
// by code with the offered quantity accepted. Each waits for its row before going on, so the keys
// of the second do not land while the first is being added. A single row containing "Pesquise"
// does not count as the first line. The focus flags record whether the cursor returned to the
// product field.
constexpr const char* add_lines = R"JS(
const out = { title: document.title };
const field = product();
type(field, probe.name);
out.listed = (await until(() => document.querySelectorAll('.pdv-result').length > 0 &&
  [...document.querySelectorAll('.pdv-result')].map((r) => r.innerText.split('\n')[0]))) || [];
press('Enter', field);
const qty = await until(() => document.activeElement && document.activeElement.closest('.pdv-quantity-field') && document.activeElement);
out.quantity_focused = !!qty;
if (qty) { type(qty, String(probe.units)); press('Enter', qty); }
await until(() => lineTexts().length === 1 && !lineTexts()[0].includes('Pesquise'));
out.back_in_product = document.activeElement === product();
type(product(), probe.code);
press('Enter', product());
const qty2 = await until(() => document.activeElement && document.activeElement.closest('.pdv-quantity-field') && document.activeElement);
if (qty2) press('Enter', qty2);
await until(() => lineTexts().length === 2);
out.back_in_product_again = document.activeElement === product();
out.lines = lineTexts();
out.total = total();
await frames();
return out;
)JS";

// Fills a mixed payment and stops before confirming, so that the snapshot taken next shows the
// completed dialog. Without a dialog it returns early with dialog: null. Fields are found by the
// start of their label and awaited, since they are looked up just after "Misto" is clicked.
constexpr const char* pay = R"JS(
const out = {};
// Finalising waits for the draft of the last change to be saved.
await until(() => !document.body.innerText.includes('Salvando…'));
await sleep(500);
press('F1', document.body);
const dialog = await until(() => document.querySelector('[role="dialog"]'));
out.dialog = dialog ? dialog.querySelector('h2').textContent : null;
if (!dialog) return out;
byText('Misto', dialog).click();
const field = async (label) => until(() => [...dialog.querySelectorAll('label')].find((l) => l.textContent.trim().startsWith(label)));
const pix = (await field('PIX (R$)')).querySelector('input');
type(pix, probe.pix);
const cash = (await field('Dinheiro (R$)')).querySelector('input');
type(cash, probe.cash);
const tendered = (await field('Valor recebido em dinheiro')).querySelector('input');
type(tendered, probe.tendered);
await frames();
out.figures = [...dialog.querySelectorAll('.pdv-pay-figures div')].map((d) => d.innerText.replace(/\s+/g, ' ').trim());
// The dialog's inputs are in the draft too: the button waits for their save.
out.confirm = !!(await until(() => (byText('Confirmar venda', dialog) || {}).disabled === false, 10000));
await frames();
return out;
)JS";

// Works on the dialog that the payment step left open, so it has to follow that step. If no notice
// appears within 15 seconds the answer has notice: null, though confirmed is still true: it tells
// that the button was clicked, not that the sale was stored.
constexpr const char* confirm = R"JS(
const dialog = document.querySelector('[role="dialog"]');
const button = byText('Confirmar venda', dialog);
if (!button) return { confirmed: false };
await until(() => !button.disabled);
button.click();
// A receipt that could not be sent is told in a notice the cashier acknowledges.
const notice = await until(() => [...document.querySelectorAll('[role="dialog"] h2')].find((h) => h.textContent === 'Aviso'), 15000);
return { confirmed: true, notice: notice ? notice.closest('[role="dialog"]').innerText.replace(/\s+/g, ' ').trim() : null };
)JS";

// The window closes as soon as the notice is acknowledged, so nothing is awaited here.
constexpr const char* acknowledge = R"JS(
const ok = byText('OK');
if (ok) setTimeout(() => ok.click(), 0);
return { acknowledged: !!ok };
)JS";

// Reads the history twice, from the command and from the list on screen, so the log allows the two
// to be compared. When no row appears, rows is an empty array and empty holds the list's own
// message.
constexpr const char* concluded = R"JS(
const out = {};
try { out.history = await window.__VEXUL__.invoke('sale_history', { store: signin.store }); } catch (e) { out.history = { err: e }; }
byText('Vendas').click();
const row = await until(() => document.querySelector('.sales-list tbody tr'));
out.tab = (document.querySelector('[role="tab"][aria-selected="true"]') || {}).textContent || null;
out.rows = [...document.querySelectorAll('.sales-list tbody tr')].map((r) => r.innerText.replace(/\s+/g, ' ').trim());
out.empty = (document.querySelector('.sales-list .kit-empty') || {}).textContent || null;
await frames();
return out;
)JS";

// Takes the first row of the list, which the step before has already opened and waited for.
constexpr const char* edit_from_row = R"JS(
const row = document.querySelector('.sales-list tbody tr');
const button = row && byText('Editar venda', row);
if (button) button.click();
return { clicked: !!button };
)JS";

// Changes the first line's quantity and polls the stored draft up to 200 times, 100 ms apart, so
// for at least 20 seconds. The stored copy is what counts, because the process is killed
// afterwards and the screen is lost with it. A missing draft key in the answer means no read
// matched. The script needs signin_operator and probe.sale, which the common prelude does not add.
constexpr const char* change_line = R"JS(
const out = {};
const input = await until(() => document.querySelector('.pdv-line-quantity'));
await sleep(500);
out.before = lineTexts();
type(input, String(probe.edited_units));
press('Enter', input);
const key = 'edit:' + probe.sale;
for (let i = 0; i < 200; i++) {
  const text = await window.__VEXUL__.invoke('pdv_draft', { store: signin.store, operator: signin_operator, key, document: null, remove: false });
  // The kept draft once it holds both the change and the settings' field labels, which reach the
  // editor on their own read: a draft kept before them would be relabelled, so saved again, when
  // restored, and its restored status would not stay.
  const draft = text ? JSON.parse(text) : null;
  const phone = draft && (draft.customFields || []).find((f) => f.key === 'field3');
  if (draft && draft.lines[0].quantity === probe.edited_units && phone && phone.label === 'TELEFONE') { out.draft = draft.lines.map((l) => l.quantity); break; }
  await sleep(100);
}
out.after = lineTexts();
out.total = total();
return out;
)JS";

// Opens the edit directly by its sale, without going through the list; in the restore phase
// probe.sale comes from the VEXUL_TEST_PDV_PROBE JSON.
constexpr const char* open_edit = R"JS(
try { await window.__VEXUL__.invoke('pdv_open', { mode: 'edit', entity: probe.sale }); return { opened: true }; }
catch (e) { return { opened: false, err: e }; }
)JS";

// Only reads the editor: nothing is typed, so the quantities and total logged are those the window
// came up with.
constexpr const char* restored = R"JS(
const out = {};
out.restored = !!(await until(() => document.body.innerText.includes('Rascunho restaurado')));
out.status = (document.querySelector('.pdv-draft-status') || {}).textContent || null;
out.quantities = [...document.querySelectorAll('.pdv-line-quantity')].map((i) => i.value);
out.lines = lineTexts();
out.total = total();
await frames();
return out;
)JS";

// Turns the callback of run_script into a blocking call. A script that failed and one that did not
// answer in time both give nullopt.
std::optional<std::string> run_and_wait(const desktop::Window& window, std::string script, std::chrono::seconds bound) {
  // Shared with the callback, which may run after the wait has timed out and this function has
  // returned; a promise on the stack would be gone by then.
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = promise->get_future();
  window.run_script(std::move(script), [promise](bool ok, std::string text) {
    promise->set_value(ok ? std::optional<std::string>(std::move(text)) : std::nullopt);
  });
  if (answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

bool snapshot(const desktop::Window& window, const fs::path& file) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto written = promise->get_future();
  window.snapshot_png(file, [promise, file](bool ok, std::string error) {
    append_startup_log(ok ? "test: pdv snapshot written " + file.string() : "test: pdv snapshot failed: " + error);
    promise->set_value(ok);
  });
  // Waiting for the callback means the window is not changed by the next step before its picture
  // is taken, and get() is reached only when a result is there. After 30 seconds without one the
  // answer is false.
  return written.wait_for(std::chrono::seconds(30)) == std::future_status::ready && written.get();
}

// The first window whose label begins with `prefix` and whose editor is ready.
std::optional<desktop::Window> wait_window(desktop::Application& app, const std::string& prefix) {
  // 600 rounds with a 100 ms pause make at least 60 seconds; each matching window that does not
  // answer adds up to 2 seconds to its round.
  for (int i = 0; i < 600; ++i) {
    for (const auto& label : app.window_labels()) {
      if (label.rfind(prefix, 0) != 0) continue;
      auto window = app.get_window(label);
      // A window may close between the listing of labels and this lookup.
      if (!window) continue;
      const auto is_ready = run_and_wait(*window, ready, std::chrono::seconds(2));
      if (is_ready && *is_ready == "true") return window;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

bool wait_closed(desktop::Application& app, const std::string& label) {
  // 300 rounds of 100 ms, so about 30 seconds before giving up.
  for (int i = 0; i < 300; ++i) {
    if (!app.get_window(label)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string env_text(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so the fallback is used for both.
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

bool requested() { return !env_text("VEXUL_TEST_PDV_SNAPSHOTS", "").empty(); }

// Blocks its thread through every wait. Each early return calls finish; the full pass does not
// reach one, as it ends with SIGKILL.
void probe_pdv(desktop::Application& app, const desktop::Window& main, std::function<void()> finish) {
  const fs::path shots = env_text("VEXUL_TEST_PDV_SNAPSHOTS", "");
  const auto signin = nlohmann::json::parse(env_text("VEXUL_TEST_PDV_SIGNIN", "{}"), nullptr, false);
  const auto probe = nlohmann::json::parse(env_text("VEXUL_TEST_PDV_PROBE", "{}"), nullptr, false);
  const std::string prelude = std::string("const signin = ") + signin.dump() + ";\nconst probe = " + probe.dump() +
                              ";\n" + probe_helpers::page_helpers + helpers;
  // Runs one script behind the prelude and logs its raw answer under the step's name, or "null"
  // when there was none. Callers that need the content get it parsed.
  const auto step = [&](const std::string& name, const desktop::Window& window, const char* body,
                        std::chrono::seconds bound = std::chrono::seconds(90)) {
    const auto result = run_and_wait(window, prelude + body, bound);
    append_startup_log("test: pdv " + name + " " + (result ? *result : std::string("null")));
    return result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json();
  };
  const auto signed_in = step("signin", main, sign_in);
  // is_object comes first because an unanswered step gives a null value and unreadable text a
  // discarded one, neither of which can be searched for keys.
  if (!signed_in.is_object() || !signed_in.contains("signin") || !signed_in["signin"].contains("ok")) return finish();
  const std::string operator_id = signed_in["signin"]["ok"].value("operator_id", "");
  // dump() quotes and escapes the id, which makes it a valid JavaScript string literal.
  const std::string with_operator = "const signin_operator = " + nlohmann::json(operator_id).dump() + ";\n";

  if (probe.value("phase", "") == "restore") {
    step("open edit", main, open_edit);
    auto edit = wait_window(app, "pdv-edit-");
    if (!edit) {
      append_startup_log("test: pdv edit window missing");
      return finish();
    }
    step("restored", *edit, restored);
    snapshot(*edit, shots / "pdv-restored.png");
    return finish();
  }

  step("open", main, open_sale);
  auto sale = wait_window(app, "pdv-sale-");
  if (!sale) {
    append_startup_log("test: pdv sale window missing");
    return finish();
  }
  append_startup_log("test: pdv window " + sale->label());
  // Checked on the main window while the sale window is open, so it has to come before the sale is
  // confirmed and its window closes.
  step("dimmed", main, dimmed);
  snapshot(main, shots / "pdv-main-dimmed.png");
  step("lines", *sale, add_lines);
  snapshot(*sale, shots / "pdv-lines.png");
  step("payment", *sale, pay);
  snapshot(*sale, shots / "pdv-payment.png");
  step("confirm", *sale, confirm);
  // The window may be gone before the script can answer, so the wait is cut to 5 seconds and the
  // result is not used.
  step("acknowledge", *sale, acknowledge, std::chrono::seconds(5));
  append_startup_log(std::string("test: pdv window closed ") + (wait_closed(app, sale->label()) ? "true" : "false"));
  step("concluded", main, concluded);
  snapshot(main, shots / "pdv-concluidas.png");
  step("edit", main, edit_from_row);
  auto edit = wait_window(app, "pdv-edit-");
  if (!edit) {
    append_startup_log("test: pdv edit window missing");
    return finish();
  }
  append_startup_log("test: pdv edit window " + edit->label());
  // The label carries the sale: "pdv-edit-42" gives "42".
  const auto sale_id = edit->label().substr(std::string("pdv-edit-").size());
  // The prelude already holds probe as text without this sale, so change_line gets a copy with it
  // added and a prelude built anew, which is why step is not used here.
  auto edited = probe;
  edited["sale"] = sale_id;
  const auto result =
      run_and_wait(*edit,
                   std::string("const signin = ") + signin.dump() + ";\nconst probe = " + edited.dump() + ";\n" +
                       with_operator + probe_helpers::page_helpers + helpers + change_line,
                   std::chrono::seconds(90));
  append_startup_log("test: pdv changed " + (result ? *result : std::string("null")));
  // Waits for the file to be written or for the time limit, so the picture is normally complete
  // before the kill below.
  snapshot(*edit, shots / "pdv-edited.png");
  // A crash, as the power going off would be: nothing of the program runs after this.
  append_startup_log("test: pdv killing the process");
  ::kill(::getpid(), SIGKILL);
}

}  // namespace vexul::pdv_probe

#endif
