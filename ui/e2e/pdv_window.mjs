// A cashier at the real windows of a test build, through WebKit's own WebDriver: signed in (the
// window forced offline, so the offline access of the store's file answers), F3 opens the sale
// window, which WebDriver reaches by its window handle; one product found by name and one by code
// with the keyboard, PIX and cash with change in "Pagamento", the sale under "Concluídas". Then
// "Editar venda" opens the edit window, a line's quantity is changed, and once its draft is
// stored the program is killed. A second run opens the same edit again and reads the restored
// draft. Screenshots of each step; one JSON line with what was read, checked by the test that
// starts this (tests/app).
//
// Environment: VEXUL_E2E_EXE (the program), VEXUL_E2E_SHOTS (the screenshot folder),
// VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD, VEXUL_E2E_STORE, VEXUL_E2E_OPERATOR, VEXUL_E2E_DRIVER,
// VEXUL_E2E_SALE_ONLY.
// Every wait ends on what it waits for, bounded by the driver's script time-out; nothing here
// waits for a fixed time.
import { readFileSync } from "node:fs";
import {
  CAN_FINALISE,
  EDITOR_READY,
  FORM_SHOWN,
  HOME,
  LINES_AND_PRODUCT,
  OFFLINE,
  PDV,
  PRODUCT_FOCUSED,
  QUANTITY_FOCUSED,
  type_quantity,
  RESULTS,
  gone_handle,
  new_handle,
  until,
} from "./pdv_steps.mjs";
import { KEY, drive, ending_window, program_pid } from "./webdriver_session.mjs";
import { client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const store = process.env.VEXUL_E2E_STORE;
const operator = process.env.VEXUL_E2E_OPERATOR;
// VEXUL_E2E_SALE_ONLY=1 ends the run once the sale is recorded: no edit, no kill, no second run.
const sale_only = process.env.VEXUL_E2E_SALE_ONLY === "1";

const report = { sale: { steps: [] }, restore: { steps: [] } };

const DIMMED = `
const layer = document.querySelector(".vexul-pdv-dimmer");
if (!layer || layer.hidden) return null;
return { dimmed: true, pointer: getComputedStyle(layer).pointerEvents };
`;
const UNDIMMED = `
const layer = document.querySelector(".vexul-pdv-dimmer");
return !layer || layer.hidden ? true : null;
`;

const DIALOG = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === args);
return dialog ? dialog.querySelector("h2").textContent : null;
`;
const FIELD_VALUE = `
const label = [...document.querySelectorAll('[role="dialog"] label')].find((l) => l.querySelector("span")?.textContent === args[0]);
const value = label?.querySelector("input")?.value;
return value === args[1] ? value : null;
`;
// The dialog's field of label `args` has the focus.
const FIELD_FOCUSED = `
const label = [...document.querySelectorAll('[role="dialog"] label')].find((l) => l.querySelector("span")?.textContent === args);
const input = label?.querySelector("input");
return input && document.activeElement === input ? true : null;
`;
// The figures once the change is shown and "Confirmar venda" can be pressed.
const PAYABLE = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Pagamento");
if (!dialog) return null;
const figures = [...dialog.querySelectorAll(".pdv-pay-figures div")].map((d) => d.innerText.replace(/\\s+/g, " ").trim());
const confirm = [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Confirmar venda");
return figures.includes(args) && confirm && !confirm.disabled ? figures : null;
`;
const NOTICE = `
const heading = [...document.querySelectorAll('[role="dialog"] h2')].find((h) => h.textContent === "Aviso");
return heading ? heading.closest('[role="dialog"]').innerText.replace(/\\s+/g, " ").trim() : null;
`;
const SALE_ROWS = `
const list = document.querySelector('section[aria-label="Vendas concluídas"]');
const rows = list ? [...list.querySelectorAll("tbody tr[data-sale]")] : [];
if (rows.length === 0) return null;
return {
  tab: document.querySelector('[role="tab"][aria-selected="true"]')?.textContent ?? null,
  sales: rows.map((r) => r.getAttribute("data-sale")),
  rows: rows.map((r) => r.innerText.replace(/\\s+/g, " ").trim()),
};
`;
const EDIT_READY = `
const inputs = [...document.querySelectorAll(".pdv-line-quantity")];
return document.querySelector(".pdv[data-ready]") && inputs.length > 0 && !inputs[0].disabled
  ? { title: document.querySelector(".pdv")?.getAttribute("aria-label") ?? "", quantities: inputs.map((i) => i.value) } : null;
`;
const FIRST_QUANTITY_FOCUSED = `
return document.activeElement === document.querySelector(".pdv-line-quantity") ? true : null;
`;
const TOTAL_IS = `${PDV}
return total === args ? { lines, total, quantities: [...document.querySelectorAll(".pdv-line-quantity")].map((i) => i.value) } : null;
`;
const RESTORED = `${PDV}
const status = document.querySelector(".pdv-draft-status")?.textContent ?? null;
if (status !== "Rascunho restaurado") return null;
return { status, quantities: [...document.querySelectorAll(".pdv-line-quantity")].map((i) => i.value), lines, total };
`;

// What the program answers the page (reads only): the store's sale views, and the edit's draft
// once it holds the change and the settings' field labels, asked again on each answer until it
// does (a draft kept before the labels arrived is relabelled, so saved again, once restored, and
// its restored status would not stay).
const SALE_HISTORY = `
const done = arguments[arguments.length - 1];
window.__VEXUL__.invoke("sale_history", { store: arguments[0] }).then(done, (e) => done({ err: String(e) }));
`;
const DRAFT_STORED = `
const done = arguments[arguments.length - 1];
const [store, operator, key, units] = arguments[0];
const ask = () => window.__VEXUL__
  .invoke("pdv_draft", { store, operator, key, document: null, remove: false })
  .then((text) => {
    const draft = text ? JSON.parse(text) : null;
    const lines = draft ? draft.lines.map((l) => l.quantity) : [];
    const phone = (draft?.customFields ?? []).find((f) => f.key === "field3");
    if (lines[0] === units && phone?.label === "TELEFONE") done(lines);
    else requestAnimationFrame(ask);
  }, (e) => done({ err: String(e) }));
ask();
`;

const dialog_xpath = (title) => `//*[@role="dialog"][.//h2[normalize-space()="${title}"]]`;
const dialog_input = (title, label) =>
  `${dialog_xpath(title)}//label[span[normalize-space()="${label}"]]//input`;
const SALES_LINK = `//nav[@aria-label="Menu principal"]//a[normalize-space()="Vendas"]`;
const ROW_EDIT = (sale) => `//tr[@data-sale="${sale}"]//button[normalize-space()="Editar venda"]`;

async function sign_in(page, out) {
  out.offline = await page.client.executeScript(OFFLINE, []);
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  out.home = await page.wait_for("home", HOME);
}

// Vendas, its "Concluídas" list, and "Editar venda" on the sale: the edit window's handle.
async function open_edit(page, out, main, sale = null) {
  await page.click(SALES_LINK);
  const listed = await page.wait_for("Concluídas", SALE_ROWS);
  const id = sale ?? listed.sales[0];
  await page.click(ROW_EDIT(id));
  const { handle, handles } = await new_handle(page, [main], "edit window");
  out.edit_handles = handles.length;
  await page.client.switchToWindow(handle);
  out.edit_ready = await page.wait_for("edit window ready", EDIT_READY);
  return { listed, id };
}

async function sale_run(page, driver_pid) {
  const out = report.sale;
  await sign_in(page, out);
  const main = await page.client.getWindowHandle();

  // F3 in the main window: the sale window opens and the main one dims.
  await page.keys(KEY.F3);
  const opened = await new_handle(page, [main], "sale window");
  out.handles = opened.handles.length;
  out.dimmed = await page.wait_for("main dimmed", DIMMED);
  out.dimmed_shot = await page.screenshot("pdv-webdriver-dimmed");
  await page.client.switchToWindow(opened.handle);
  out.ready = await page.wait_for("sale window ready", EDITOR_READY);
  // The cashier types at once: the product field takes the focus by itself.
  out.focused = await page.wait_for("product field focused", PRODUCT_FOCUSED);

  // One product by name, two units; one by code, one unit. Enter ends each reading.
  await page.keys("parafuso");
  out.listed = await page.wait_for("results by name", RESULTS);
  await page.keys(KEY.enter);
  await type_quantity(page, "quantity focused", "2");
  await page.keys(KEY.enter);
  out.first = await page.wait_for("first line", LINES_AND_PRODUCT, 1);
  await page.keys("P2", KEY.enter);
  await page.wait_for("quantity focused by code", QUANTITY_FOCUSED);
  await page.keys(KEY.enter);
  out.lines = await page.wait_for("second line", LINES_AND_PRODUCT, 2);
  out.lines_shot = await page.screenshot("pdv-webdriver-lines");

  // F1: "Pagamento"; Misto, R$ 10,00 by PIX, the rest in cash from R$ 20,00.
  await page.wait_for("can finalise", CAN_FINALISE, "F1 — FINALIZAR VENDA");
  await page.keys(KEY.F1);
  out.dialog = await page.wait_for("payment dialog", DIALOG, "Pagamento");
  await page.press("Misto", dialog_xpath("Pagamento"));
  // Each field is typed into once it has the focus, and left once the page holds what was typed,
  // so a busy machine's late events cannot land in the next field.
  await page.click(dialog_input("Pagamento", "PIX (R$)"));
  await page.wait_for("pix focused", FIELD_FOCUSED, "PIX (R$)");
  await page.retype("10,00");
  await page.wait_for("pix typed", FIELD_VALUE, ["PIX (R$)", "10,00"]);
  // Entering the cash field fills it with what is left to pay.
  await page.click(dialog_input("Pagamento", "Dinheiro (R$)"));
  await page.wait_for("cash focused", FIELD_FOCUSED, "Dinheiro (R$)");
  out.cash_filled = await page.wait_for("cash filled", FIELD_VALUE, ["Dinheiro (R$)", "18,20"]);
  await page.click(dialog_input("Pagamento", "Valor recebido em dinheiro (R$)"));
  await page.wait_for("received focused", FIELD_FOCUSED, "Valor recebido em dinheiro (R$)");
  await page.keys("20,00");
  out.figures = await page.wait_for("change shown", PAYABLE, "Troco: R$ 1,80");
  out.payment_shot = await page.screenshot("pdv-webdriver-payment");
  await page.press("Confirmar venda", dialog_xpath("Pagamento"));
  out.notice = await page.wait_for("receipt notice", NOTICE);
  // The window ends as soon as the notice is acknowledged.
  await ending_window(page.press("OK", dialog_xpath("Aviso")));

  // The sale window ends; the sale is in the store and under "Concluídas".
  await page.client.switchToWindow(main);
  out.after_close = (await gone_handle(page, opened.handle)).length;
  await page.wait_for("main undimmed", UNDIMMED);
  out.history = await page.client.executeAsyncScript(SALE_HISTORY, [store]);
  if (sale_only) return null;
  const { listed, id } = await open_edit(page, out, main);
  out.concluded = listed;
  await page.client.switchToWindow(main);
  out.concluded_shot = await page.screenshot("pdv-webdriver-concluidas");

  // The edit: the first line goes from 2 to 3 units, and its draft is stored.
  await page.client.switchToWindow((await page.client.getWindowHandles()).find((h) => h !== main));
  await page.click(`(//input[contains(@class,"pdv-line-quantity")])[1]`);
  await page.wait_for("first quantity focused", FIRST_QUANTITY_FOCUSED);
  await page.retype("3");
  await page.keys(KEY.enter);
  out.changed = await page.wait_for("edited total", TOTAL_IS, "R$\u00a040,70");
  out.draft = await page.client.executeAsyncScript(DRAFT_STORED, [
    [store, operator, `edit:${id}`, 3],
  ]);
  out.edited_shot = await page.screenshot("pdv-webdriver-edited");
  out.sale_id = id;

  // A crash, as the power going off would be.
  const pid = program_pid(driver_pid, exe);
  if (!pid) throw new Error("the program's process was not found");
  process.kill(pid, "SIGKILL");
  out.killed = await until(page, "program ended", async () => ended(pid));
  return { killed: true };
}

// Whether `pid` ended: gone, or a zombie its parent has not yet reaped.
function ended(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    return text.slice(text.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

async function restore_run(page) {
  const out = report.restore;
  await sign_in(page, out);
  const main = await page.client.getWindowHandle();
  await open_edit(page, out, main, report.sale.sale_id);
  out.restored = await page.wait_for("draft restored", RESTORED);
  out.restored_shot = await page.screenshot("pdv-webdriver-restored");
}

const first = await drive({ exe, shots, driver_program, report: report.sale, scenario: sale_run });
if (first && !sale_only) {
  await drive({ exe, shots, driver_program, report: report.restore, scenario: restore_run });
}
report.ok = report.sale.ok === true && (sale_only || report.restore.ok === true);
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
