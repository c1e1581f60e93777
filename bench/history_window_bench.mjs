#!/usr/bin/env node
// A cashier's day in the real windows of a test build, through WebKit's own WebDriver, on the shop
// in its second year (bench/history_shop.h, 100,000 sales; bench/history_window_road writes its
// data folder) and, in the same run, on the same shop without sales, its floor. Ana signs in
// offline at the home screen, and then:
// - a trivial command (`cloud_configuration`) from the main window every 100 ms for 5 s while
//   idle, and for 3 s after each of the first sales: its p50, p95 and max, how long the program
//   leaves the window without an answer;
// - `--sales` sales (50) in the sale window: F3, a product typed by name, its first suggestion,
//   Enter, PIX, "Confirmar venda", the notice acknowledged; timed from "Confirmar venda" to the
//   next sale window's first suggestion for the typed product (the sales after the sampled ones);
// - the program's and its largest web process's resident memory (VmRSS; VmHWM beside) after them;
// - "Vendas" to the list of the open cash session drawn;
// - "Imprimir venda" on three rows of that list to the receipt laid out in the print window (its
//   page rule written, the receipt measured);
// - the reports screen to its dashboard drawn with its five charts.
// Each figure is the median over the samples and the runs, with its ratio to the empty shop's (the
// trivial command's also to its idle median on the empty shop). Never run by the test command; run
// it on an X display and pinned to two cores:
//
//   taskset -c 0,1 xvfb-run -a -s "-screen 0 1600x1000x24" node bench/history_window_bench.mjs
//        [--exe build/test/vexul] [--road build/test/bench/history_window_road] [--runs 1]
//        [--history 100000] [--sales 50] [--sampled 5]

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  KEY,
  drive,
  ending_window,
  program_pid,
} from "../ui/e2e/webdriver_session.mjs";
import {
  CAN_FINALISE,
  EDITOR_READY,
  LINES_AND_PRODUCT,
  PRODUCT_FOCUSED,
  QUANTITY_FOCUSED,
  RESULTS,
  new_handle,
  sign_in_offline,
  until,
} from "../ui/e2e/pdv_steps.mjs";
import { option_reader, quantile } from "./bench_cli.mjs";

const args = process.argv.slice(2);
const option = option_reader(args);
const exe = path.resolve(option("exe", "build/test/vexul"));
const road = path.resolve(
  option("road", path.join(path.dirname(exe), "bench", "history_window_road")),
);
const runs = Number(option("runs", "1"));
const history = Number(option("history", "100000"));
const sales = Number(option("sales", "50"));
// The first sales (`--sampled`, 5) are each followed by the trivial command's sampling, and are
// not timed.
const sampled_sales = Math.min(
  Number(option("sampled", "5")),
  Math.max(0, sales - 2),
);
const driver_program = process.env.VEXUL_E2E_DRIVER ?? "WebKitWebDriver";

// In the page: `cloud_configuration` every 100 ms (or as soon as the last answered, when it took
// longer) for arguments[0] ms; each round trip in ms.
const SAMPLED = `
const done = arguments[arguments.length - 1];
const [span] = arguments;
const times = [];
const end = performance.now() + span;
const next = (due) => {
  if (performance.now() >= end) { done(times); return; }
  setTimeout(() => {
    const start = performance.now();
    window.__VEXUL__.invoke("cloud_configuration", {}).then(
      () => { times.push(performance.now() - start); next(start + 100); },
      (e) => done({ error: String(e) }));
  }, Math.max(0, due - performance.now()));
};
next(performance.now());
`;

// In the page: the click on the main menu's link `name`, then every change of the page until
// `body` (a condition's body) answers, then two animation frames; the time from the click. The
// condition is written into the script: the page's rules refuse to make code of a string.
const timed_click_script = (name, body) => `
const done = arguments[arguments.length - 1];
const link = document.evaluate('//nav//*[self::a or self::button][normalize-space()="${name}"]', document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
if (!link) { done({ error: "no link ${name}" }); return; }
const seen = () => { ${body} };
const start = performance.now();
let finished = false;
const check = () => {
  if (finished) return;
  const value = seen();
  if (!value) return;
  finished = true;
  observer.disconnect();
  requestAnimationFrame(() => requestAnimationFrame(() => done({ value, ms: performance.now() - start })));
};
const observer = new MutationObserver(check);
observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
link.click();
check();
`;

const SALE_ROWS = `
const failure = document.querySelector(".kit-failure");
const list = document.querySelector('section[aria-label="Vendas concluídas"]');
const rows = list ? [...list.querySelectorAll("tbody tr[data-sale]")] : [];
if (rows.length === 0) return failure ? { error: failure.textContent } : null;
return { rows: rows.length, sales: rows.slice(0, 3).map((r) => r.getAttribute("data-sale")) };
`;

const REPORTS_DRAWN = `
const failure = document.querySelector('section[aria-label="Relatórios"] .kit-failure');
if (failure) return { error: failure.textContent };
const board = document.querySelector('section[aria-label="Dashboard gerencial"]');
if (!board) return null;
const marks = ".recharts-bar-rectangle, .recharts-line-curve, .recharts-line-dot, .recharts-line-dots circle";
const charts = [...board.querySelectorAll("figure.reports-chart")];
const drawn = charts.filter((f) => f.querySelector(".reports-chart-empty") || (f.querySelector("svg.recharts-surface") && f.querySelector(marks)));
return charts.length >= 5 && drawn.length === charts.length ? { charts: charts.length } : null;
`;

const RECEIPT_LAID_OUT = `
const failure = document.querySelector(".kit-failure");
if (failure) return { error: failure.textContent };
return document.querySelector('style[data-testid="page-rule"]') && document.querySelector(".print-paper .receipt, .print-paper")
  ? true : null;
`;

const PAYMENT = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Pagamento");
return dialog ? true : null;
`;
const CONFIRMABLE = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Pagamento");
const confirm = dialog && [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Confirmar venda");
const pix = dialog && [...dialog.querySelectorAll("button")].find((b) => b.getAttribute("aria-pressed") === "true");
return confirm && !confirm.disabled && pix && pix.textContent.includes("PIX") && !document.body.innerText.includes("Salvando…") ? true : null;
`;
// The button of text args[1] in the dialog titled args[0] (any button of the page without a title)
// clicked once this script has answered: a click that ends its window would otherwise leave
// WebDriver waiting on the window gone. Answers whether there was one to click.
const CLICK_SOON = `
const [title, text] = arguments[0];
const scope = title
  ? [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === title)
  : document;
const button = scope && [...scope.querySelectorAll("button")].find((b) => b.textContent.trim() === text && !b.disabled);
if (!button) return false;
setTimeout(() => button.click(), 0);
return true;
`;
const UNDIMMED = `
const layer = document.querySelector(".vexul-pdv-dimmer");
return !layer || layer.hidden ? true : null;
`;

const store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const operator = "11111111-1111-4111-8111-111111111111";
const PRINT_CHOICE_OFF = `
const [store, operator] = arguments[0];
localStorage.setItem("vexul:print-receipt:" + store + ":" + operator, "false");
return true;
`;

const dialog_xpath = (title) =>
  `//*[@role="dialog"][.//h2[normalize-space()="${title}"]]`;
const ROW_PRINT = (sale) =>
  `//tr[@data-sale="${sale}"]//button[normalize-space()="Imprimir venda"]`;

function status_mib(pid, name) {
  try {
    const line = fs
      .readFileSync(`/proc/${pid}/status`, "utf8")
      .split("\n")
      .find((l) => l.startsWith(`${name}:`));
    return line ? Number(line.split(/\s+/)[1]) / 1024 : null;
  } catch {
    return null;
  }
}

// The processes below `root` (WebKit's web and network processes are the program's children).
function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      out.push(child);
      walk(child);
    }
  };
  walk(root);
  return out;
}

function memory(driver_pid) {
  const pid = program_pid(driver_pid, exe);
  if (!pid) return {};
  const web = descendants(pid);
  return {
    program_rss_mib: status_mib(pid, "VmRSS"),
    program_peak_mib: status_mib(pid, "VmHWM"),
    web_rss_mib: Math.max(
      0,
      ...web.map((child) => status_mib(child, "VmRSS") ?? 0),
    ),
    web_peak_mib: Math.max(
      0,
      ...web.map((child) => status_mib(child, "VmHWM") ?? 0),
    ),
  };
}

async function sample(page, span) {
  const times = await page.client.executeAsyncScript(SAMPLED, [span]);
  if (!Array.isArray(times))
    throw new Error(`the trivial command failed: ${JSON.stringify(times)}`);
  return times;
}

// In the sale window: the product typed by name until its first suggestion shows; the time then.
async function type_product(page) {
  await page.wait_for("product field focused", PRODUCT_FOCUSED);
  await page.keys("parafuso");
  await page.wait_for("results by name", RESULTS);
  return performance.now();
}

// F3 in the main window: the sale window, ready, as the current window.
async function open_sale_window(page, main) {
  await page.keys(KEY.F3);
  const opened = await new_handle(page, [main], "sale window");
  await page.client.switchToWindow(opened.handle);
  await page.wait_for("sale window ready", EDITOR_READY);
  return opened.handle;
}

async function click_soon(page, title, text) {
  try {
    return await page.client.executeScript(CLICK_SOON, [[title, text]]);
  } catch (error) {
    if (/no such window/.test(String(error))) return false;
    throw error;
  }
}

// Every window but `main` closed (a receipt's print window that a sale opened by itself: the
// cashier goes back from it), and `main` current.
async function back_to_main(page, main) {
  for (;;) {
    const others = (await page.client.getWindowHandles()).filter(
      (h) => h !== main,
    );
    if (others.length === 0) break;
    await page.client.switchToWindow(others[0]);
    await click_soon(page, "", "Voltar");
    await page.client.switchToWindow(main);
    await until(page, "other window closed", async () =>
      (await page.client.getWindowHandles()).includes(others[0]) ? null : true,
    );
  }
  await page.client.switchToWindow(main);
}

// The suggested product, one unit, paid by PIX; the time "Confirmar venda" was pressed, once the
// sale window has closed (its notice acknowledged when it showed one) and the main window is
// current again.
async function sell(page, main, handle) {
  await page.keys(KEY.enter);
  await page.wait_for("quantity focused", QUANTITY_FOCUSED);
  await page.keys(KEY.enter);
  await page.wait_for("one line", LINES_AND_PRODUCT, 1);
  await page.wait_for("can finalise", CAN_FINALISE, "F1 — FINALIZAR VENDA");
  await page.keys(KEY.F1);
  await page.wait_for("payment dialog", PAYMENT);
  await page.press("PIX", dialog_xpath("Pagamento"));
  await page.wait_for("confirmable", CONFIRMABLE);
  const confirmed = performance.now();
  // A draft being saved holds the button back for a moment.
  await until(page, "Confirmar venda pressed", () =>
    click_soon(page, "Pagamento", "Confirmar venda"),
  );
  // Only the handles are read meanwhile: a script sent to a window as it closes leaves WebKit's
  // driver waiting half a minute. A notice (a sale kept with a warning) is looked for only once the
  // window has stayed a while.
  // The click lands a moment after the button was seen enabled: a draft save that began in
  // between holds the button back and the click is lost, so it is made again, on a button enabled
  // again, while the window stays open (a sale being committed holds its button).
  const asked = performance.now();
  let looked = false;
  let pressed_again = asked;
  await until(page, "sale window closed", async () => {
    if (!(await page.client.getWindowHandles()).includes(handle)) return true;
    if (!looked && performance.now() - asked > 15_000) {
      looked = true;
      await click_soon(page, "Aviso", "OK");
    } else if (performance.now() - pressed_again > 5_000) {
      pressed_again = performance.now();
      await click_soon(page, "Pagamento", "Confirmar venda");
    }
    return null;
  });
  await back_to_main(page, main);
  await page.wait_for("main undimmed", UNDIMMED);
  return confirmed;
}

async function timed_click(page, name, body) {
  const seen = await page.client.executeAsyncScript(
    timed_click_script(name, body),
    [],
  );
  if (!seen || seen.error || seen.value?.error)
    throw new Error(`${name} was not drawn: ${JSON.stringify(seen)}`);
  return seen;
}

// "Imprimir venda" on `sale` in the list: the time to the receipt laid out in the print window,
// which is then closed.
async function print_sale(page, main, sale) {
  const before = await page.client.getWindowHandles();
  const started = performance.now();
  await page.click(ROW_PRINT(sale));
  const opened = await new_handle(page, before, "print window");
  await page.client.switchToWindow(opened.handle);
  const seen = await page.wait_for("receipt laid out", RECEIPT_LAID_OUT);
  const ms = performance.now() - started;
  if (seen?.error)
    throw new Error(`the receipt was not laid out: ${seen.error}`);
  await back_to_main(page, main);
  return ms;
}

async function day_at_the_counter(home) {
  process.env.LOCALAPPDATA = home;
  process.env.XDG_CONFIG_HOME = path.join(home, "roaming");
  // The test build writes the print the print window starts by itself to this file.
  process.env.VEXUL_TEST_PRINT_PDF = path.join(home, "printed.pdf");
  const report = { steps: [] };
  const seen = { idle: [], after_sale: [], next_sale: [], prints: [] };
  await drive({
    exe,
    shots: home,
    driver_program,
    report,
    scenario: async (page, driver_pid) => {
      try {
        await counter_day(page, driver_pid, seen, report);
      } catch (error) {
        // What the window showed when the day stopped.
        if (process.env.VEXUL_BENCH_SHOTS) {
          page.shots = process.env.VEXUL_BENCH_SHOTS;
          await page.screenshot(`history-window-${Date.now()}`).catch(() => {});
        }
        throw error;
      }
    },
  });
  // What was seen, as far as the day went.
  process.stderr.write(`seen: ${JSON.stringify(seen)}\n`);
  if (!report.ok) {
    // A shop whose windows stop answering is a figure too: what it saw counts, the rest shows as
    // missing, and the exit code says the day did not go through.
    process.stderr.write(
      `the day did not go through: ${JSON.stringify(report)}\n`,
    );
    seen.unfinished = report.steps.at(-2) ?? "start";
    process.exitCode = 1;
  }
  return seen;
}

async function counter_day(page, driver_pid, seen, report) {
  await sign_in_offline(page, report, "ana@loja.com", "senha-da-ana");
  const main = await page.client.getWindowHandle();
  // Ana sells without a receipt printed after each sale (the choice the sale window keeps in
  // the page's storage), so that the sale window simply closes: printing is timed from the
  // list.
  await page.client.executeScript(PRINT_CHOICE_OFF, [[store, operator]]);
  await page.settled();
  seen.idle = await sample(page, 5000);

  let handle = await open_sale_window(page, main);
  await type_product(page);
  for (let n = 1; n <= sales; ++n) {
    const confirmed = await sell(page, main, handle);
    if (n <= sampled_sales) seen.after_sale.push(...(await sample(page, 3000)));
    if (n === sales) break;
    handle = await open_sale_window(page, main);
    const suggested = await type_product(page);
    if (n > sampled_sales) seen.next_sale.push(suggested - confirmed);
    process.stderr.write(
      `sale ${n}: ${(suggested - confirmed).toFixed(0)} ms\n`,
    );
  }
  Object.assign(seen, memory(driver_pid));

  const list = await timed_click(page, "Vendas", SALE_ROWS);
  seen.list_ms = list.ms;
  seen.list_rows = list.value.rows;
  for (const sale of list.value.sales)
    seen.prints.push(await print_sale(page, main, sale));

  const reports = await timed_click(page, "Relatórios", REPORTS_DRAWN);
  seen.reports_ms = reports.ms;
  const after = memory(driver_pid);
  seen.program_peak_mib = after.program_peak_mib;
  seen.web_peak_mib = after.web_peak_mib;
}

const base = fs.mkdtempSync(path.join(os.tmpdir(), "vexul-history-window-"));
const history_name = `${history} sales`;
const empty_name = "no sales (floor)";
const homes = { [history_name]: history, [empty_name]: 0 };
const folders = {};
for (const [name, count] of Object.entries(homes)) {
  const home = path.join(base, count === 0 ? "empty" : "history");
  folders[name] = home;
}

// The folder made anew for each start: every run begins from the same store.
function lay_out(name) {
  const home = folders[name];
  fs.rmSync(home, { recursive: true, force: true });
  const made = spawnSync(
    road,
    [path.join(home, "br.com.vexul.desktop"), String(homes[name])],
    {
      stdio: "inherit",
    },
  );
  if (made.status !== 0) throw new Error(`${road} failed for ${name}`);
  return home;
}

const figures = Object.fromEntries(
  Object.keys(homes).map((name) => [name, []]),
);
try {
  // The two shops take turns, so that a busy moment of the machine falls on both alike.
  for (let run = 0; run < runs; ++run) {
    for (const name of Object.keys(homes)) {
      const seen = await day_at_the_counter(lay_out(name));
      figures[name].push(seen);
      process.stderr.write(`run ${run + 1} ${name}: done\n`);
    }
  }
} finally {
  fs.rmSync(base, { recursive: true, force: true });
}

const fixed = (value, digits) =>
  Number.isFinite(value) ? value.toFixed(digits) : "—";
const all = (name, key) =>
  figures[name].flatMap((f) => (Array.isArray(f[key]) ? f[key] : [f[key]]));
const median = (name, key) =>
  quantile(all(name, key).filter(Number.isFinite), 0.5);
const idle_floor = median(empty_name, "idle");

console.log(
  `the shop in its second year in the real window: ${runs} run(s), ${sales} sales a run; load average ${os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ")}`,
);
const rows = [
  ["trivial command while idle, p50", "idle", 0.5],
  ["trivial command while idle, p95", "idle", 0.95],
  ["trivial command while idle, max", "idle", 1],
  ["trivial command after a sale, p50", "after_sale", 0.5],
  ["trivial command after a sale, p95", "after_sale", 0.95],
  ["trivial command after a sale, max", "after_sale", 1],
  ["Confirmar venda to next suggestion", "next_sale", 0.5],
  ["Confirmar venda to next suggestion, p95", "next_sale", 0.95],
  ['"Vendas" to the list drawn', "list_ms", 0.5],
  ['"Imprimir venda" to the receipt laid out', "prints", 0.5],
  ["the reports screen drawn", "reports_ms", 0.5],
];
for (const [label, key, q] of rows) {
  const floor = quantile(all(empty_name, key).filter(Number.isFinite), q);
  const value = quantile(all(history_name, key).filter(Number.isFinite), q);
  const trivial = key === "idle" || key === "after_sale";
  console.log(
    `  ${label.padEnd(42)} ${fixed(value, 1).padStart(9)} ms   empty ${fixed(floor, 1).padStart(8)} ms   ` +
      `${fixed(value / floor, 2).padStart(6)} x empty` +
      (trivial
        ? `   ${fixed(value / idle_floor, 2).padStart(6)} x idle floor`
        : ""),
  );
}
for (const [label, key] of [
  [`program RSS after ${sales} sales`, "program_rss_mib"],
  [`web process RSS after ${sales} sales`, "web_rss_mib"],
  ["program peak (VmHWM) at the end", "program_peak_mib"],
  ["web process peak (VmHWM) at the end", "web_peak_mib"],
]) {
  const floor = median(empty_name, key);
  const value = median(history_name, key);
  console.log(
    `  ${label.padEnd(42)} ${fixed(value, 0).padStart(9)} MiB  empty ${fixed(floor, 0).padStart(8)} MiB  ` +
      `${fixed(value / floor, 2).padStart(6)} x empty`,
  );
}
for (const name of Object.keys(homes)) {
  const stopped = figures[name]
    .filter((f) => f.unfinished)
    .map((f) => f.unfinished);
  if (stopped.length)
    console.log(`  ${name}: the day stopped at "${stopped.join('", "')}"`);
}
console.log(
  `  rows in the list: ${JSON.stringify(all(history_name, "list_rows"))} (empty shop: ${JSON.stringify(
    all(empty_name, "list_rows"),
  )})`,
);
