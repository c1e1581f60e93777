// An administrator at the real main window of a test build, through WebKit's own WebDriver:
// signed in (the window forced offline, so the offline access of the store's file answers),
// "Relatórios": the dashboard of the current month with its metrics and five charts; then the
// "Vendas" report, "Baixar PDF" (the test build's Save As answers with a file in
// VEXUL_TEST_SAVE_AS) and "Imprimir" (its print section of text, printed by the test build to
// VEXUL_TEST_PRINT_PDF, and gone once the print is over). Any content-security-policy violation
// the page reports is counted. Screenshots of each step; one JSON line with what was seen,
// checked by the test that starts this (tests/app).
//
// With VEXUL_E2E_MODE=dialog it only asks for an export once signed in, so that the test build
// photographs the real Save As dialog (VEXUL_TEST_SAVE_AS_SNAPSHOT) and closes it, and reports the
// export's answer.
//
// Environment: VEXUL_E2E_MODE, VEXUL_E2E_STORE, VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_DRIVER, VEXUL_E2E_SAVED (the PDF the download writes), VEXUL_E2E_PRINTED (the PDF the
// print writes). Every wait ends on what it waits for, bounded by the driver's script time-out.
import { existsSync, statSync } from "node:fs";
import { FORM_SHOWN, HOME, OFFLINE } from "./pdv_steps.mjs";
import { WAIT_MS, drive } from "./webdriver_session.mjs";
import { BUTTON_READY, client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const saved = process.env.VEXUL_E2E_SAVED;
const printed = process.env.VEXUL_E2E_PRINTED;
const mode = process.env.VEXUL_E2E_MODE ?? "reports";
const store = process.env.VEXUL_E2E_STORE;

const report = { steps: [] };

// The page's content-security-policy violations, counted from the moment this runs.
const WATCH_CSP = `window.__csp_violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.__csp_violations.push(e.violatedDirective + " " + e.blockedURI + " " + e.sourceFile + ":" + e.lineNumber + ":" + e.columnNumber + " " + (e.sample ?? "")));
return true;`;
const DASHBOARD = `
const board = document.querySelector('section[aria-label="Dashboard gerencial"]');
if (!board) return null;
const charts = [...board.querySelectorAll("figure.reports-chart")];
// A chart is drawn when its surface holds its data's marks: bars, or the line (a single day's
// line is its dot).
const marks = ".recharts-bar-rectangle, .recharts-line-curve, .recharts-line-dot, .recharts-line-dots circle";
const drawn = charts.filter((f) => f.querySelector("svg.recharts-surface") && f.querySelector(marks));
if (charts.length < 5 || drawn.length < charts.length) return null;
const metrics = Object.fromEntries([...board.querySelectorAll(".reports-metric")].map((m) => [m.querySelector("dt").textContent, m.querySelector("dd").textContent.replace(/\\u00a0/g, " ")]));
return { charts: charts.map((f) => f.querySelector("figcaption").textContent), drawn: drawn.length, metrics };
`;
// The dashboard, or the screen's failure line in its place.
const BOARD_SHOWN = `
if (document.querySelector('section[aria-label="Dashboard gerencial"]')) return true;
const failure = document.querySelector('section[aria-label="Relatórios"] .kit-failure');
return failure ? { failure: failure.textContent } : null;
`;
const REPORT = `
const view = document.querySelector('section[aria-label="' + args + '"]');
return view ? view.innerText.replace(/\\s+/g, " ").trim() : null;
`;
const EXPORT = `
const done = arguments[arguments.length - 1];
const pdf = [..."%PDF-1.4\\n%%EOF\\n"].map((c) => c.charCodeAt(0));
window.__VEXUL__.invoke("export_file", { store: arguments[0], name: "relatorio-vendas-por-periodo.pdf", bytes: pdf })
  .then((path) => done({ path }), (e) => done({ err: String(e) }));
`;
// The print section's text as the page puts it in, and whether "afterprint" came: the print may
// be over, and the section gone, before any later wait would look.
const WATCH_PRINT = `
window.__print = { section: null, after: false };
new MutationObserver(() => {
  const section = document.getElementById("vexul-report-print");
  if (section && window.__print.section === null)
    window.__print.section = section.innerText.replace(/\\s+/g, " ").trim();
}).observe(document.body, { childList: true });
window.addEventListener("afterprint", () => { window.__print.after = true; });
return true;`;
// The print is over: "afterprint" came and the section left.
const PRINT_OVER = `
return window.__print.after && !document.getElementById("vexul-report-print") ? window.__print : null;
`;
const VIOLATIONS = `return window.__csp_violations ?? null;`;

async function file_written(page, name, file) {
  page.step(`wait: ${name}`);
  const deadline = Date.now() + WAIT_MS;
  let last = -1;
  while (Date.now() < deadline) {
    // Written, and no longer growing.
    const size = existsSync(file) ? statSync(file).size : -1;
    if (size > 0 && size === last) return size;
    last = size;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`gave up waiting: ${name}`);
}

async function scenario(page) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await page.client.executeScript(WATCH_CSP, []);
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  await page.wait_for("home", HOME);
  if (mode === "dialog") {
    page.step("export asked");
    report.export = await page.client.executeAsyncScript(EXPORT, [store]);
    return;
  }

  await page.click(`//nav//*[self::a or self::button][normalize-space()="Relatórios"]`);
  const shown = await page.wait_for("dashboard shown", BOARD_SHOWN).catch(async (error) => {
    report.unshown_text = await page.client.executeScript("return document.body.innerText;", []);
    report.unshown_shot = await page.screenshot("reports-webdriver-unshown");
    throw error;
  });
  if (shown !== true) throw new Error(`the reports screen failed: ${shown.failure}`);
  report.dashboard = await page.wait_for("dashboard drawn", DASHBOARD);
  report.dashboard_shot = await page.screenshot("reports-webdriver-dashboard");

  await page.click(`//button[@role="tab"][normalize-space()="Vendas"]`);
  report.sales = await page.wait_for("sales report", REPORT, "Vendas por período");
  await page.press("Baixar PDF");
  report.saved_size = await file_written(page, "PDF saved", saved);
  await page.wait_for("download over", BUTTON_READY, "Imprimir");
  report.report_shot = await page.screenshot("reports-webdriver-sales");
  await page.client.executeScript(WATCH_PRINT, []);
  await page.press("Imprimir");
  report.print_section = (await page.wait_for("print over", PRINT_OVER)).section;
  report.printed_size = await file_written(page, "PDF printed", printed);
  report.violations = await page.client.executeScript(VIOLATIONS, []);
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
