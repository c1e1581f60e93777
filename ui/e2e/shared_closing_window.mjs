// One shop's shared cash across computers, the real main window of a test build being one of them
// and the other computers vexul-driver runs over data folders of their own: the administrator
// signs in online (which binds this terminal), opens the cash in "Caixa" with the float typed;
// the other computers join and sell; the cashier counts the cash in "FECHAR CAIXA", confirms,
// and the shared closing panel waits for every computer; that first closing is cancelled, the
// cash kept open, and started again the same way; once the others' sync runs have
// confirmed their pause, "Confirmar fechamento do caixa inteiro" closes the whole cash, and the
// others' next runs learn of it. It prints one JSON line with what the window showed and each
// run of the other computers, checked by the test that starts it (tests/server_e2e).
//
// Environment: VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_DRIVER, and VEXUL_E2E_TERMINALS: a JSON file with `driver` (vexul-driver), the
// amounts typed and awaited (`opening`, `counted`, `expected_cash`, `notes`) and, per stage
// ("opened", "cancelled", "started", "closed"), the runs of the other computers: each a `home` (their
// LOCALAPPDATA) and its request lines. Every wait ends on what it waits for, bounded by the
// driver's script time-out; nothing here waits for a fixed time.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { KEY, button, drive, element_key } from "./webdriver_session.mjs";
import { FORM_SHOWN, HOME, client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const plan = JSON.parse(readFileSync(process.env.VEXUL_E2E_TERMINALS, "utf8"));

const report = { steps: [], terminals: [] };

const CASH_LINK = `//nav[@aria-label="Menu principal"]//a[normalize-space()="Caixa"]`;
const dialog_xpath = (title) => `//*[@role="dialog"][.//h2[normalize-space()="${title}"]]`;
const PANEL = `//section[@aria-label="Conferência do caixa compartilhado"]`;

const text_of = `const text_of = (node) => (node?.innerText ?? "").replace(/\\s+/g, " ").trim();`;

// The closed cash with its "ABRIR CAIXA" ready to press.
const CLOSED_READY = `
const section = document.querySelector('section[aria-label="Caixa fechado"]');
const button = section?.querySelector("button.cash-open-button");
return button && !button.disabled ? section.querySelector("h2").textContent : null;
`;

// The opening dialog once its overview is read, its button enabled; and what has the focus.
const OPENING_READY = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Abrir Caixa");
const button = dialog && [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "ABRIR CAIXA");
return button && !button.disabled ? { focused: document.activeElement?.id ?? "" } : null;
`;

const FIELD_HOLDS = `
const field = document.getElementById(args[0]);
return field && field.value === args[1] ? true : null;
`;
const FIELD_FOCUSED = `return document.activeElement === document.getElementById(args) ? true : null;`;

// The open cash, no dialog over it, once its card "Dinheiro em Caixa" shows `args` (the other
// computers' sales included, which this terminal's own sync runs bring): the module's message
// and the cards.
const OPEN_WITH_CASH = `${text_of}
const chip = document.querySelector(".cash-chip")?.textContent;
const cards = [...document.querySelectorAll(".cash-card")].map(text_of);
const cash = document.querySelector('.cash-card[aria-label="Dinheiro em Caixa"] strong');
const close = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "FECHAR CAIXA");
return chip === "CAIXA ABERTO" && text_of(cash) === args && close && !close.disabled &&
  !document.querySelector('[role="dialog"]')
  ? { chip, cards, message: text_of(document.querySelector(".cash-status .kit-notice")) } : null;
`;

// The closing dialog once its figures are read (the bank conference drawn with its field): a
// press on a dialog still growing can miss, as the dialog centres itself again.
const CLOSING_READY = `${text_of}
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Fechar Caixa");
if (!dialog || !dialog.querySelector("#cash-bank")) return null;
const total = [...dialog.querySelectorAll(".cash-figure-total")].map(text_of);
return total.includes("TOTAL ESPERADO NO CAIXA " + args) ? { total, focused: document.activeElement?.id ?? "" } : null;
`;

const CONFIRM_STAGE = `${text_of}
const stage = document.querySelector(".cash-confirm");
const button = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === "CONFIRMAR");
return stage && button && !button.disabled ? text_of(stage) : null;
`;

// What the shared closing panel shows: title, figures, pending items and computers.
const PANEL_STATE = `${text_of}
const panel = document.querySelector('section[aria-label="Conferência do caixa compartilhado"]');
if (!panel) return null;
const buttons = Object.fromEntries([...panel.querySelectorAll("button")].map((b) => [b.textContent.trim(), !b.disabled]));
const state = {
  title: text_of(panel.querySelector("h3")),
  figures: [...panel.querySelectorAll(":scope > p:not([role])")].map(text_of),
  blockers: [...panel.querySelectorAll(".cash-closing-blockers li")].map(text_of),
  participants: [...panel.querySelectorAll(".cash-closing-participants li")].map(text_of),
  failure: text_of(panel.querySelector('[role="alert"]')),
  buttons,
};
`;
// The request started, and at least `args` computers yet to confirm their pause.
const PANEL_WAITING = `${PANEL_STATE}
const waiting = state.blockers.filter((b) => b.includes(": confirmação ainda não recebida."));
return buttons["Cancelar conferência e manter aberto"] && waiting.length >= args ? state : null;
`;
// Every computer confirmed: nothing pending, and the closing can be confirmed.
const PANEL_READY = `${PANEL_STATE}
return state.blockers.length === 0 && state.participants.length === args &&
  state.participants.every((p) => p.includes("Última confirmação:")) &&
  buttons["Confirmar fechamento do caixa inteiro"] ? state : null;
`;

// The dialog gone, the cash closed, and the module's message.
const CLOSED_AFTER = `${text_of}
const section = document.querySelector('section[aria-label="Caixa fechado"]');
const notice = document.querySelector(".cash-status .kit-notice");
return section && !document.querySelector('[role="dialog"]') && notice
  ? { heading: text_of(section.querySelector("h2")), message: text_of(notice), chip: text_of(document.querySelector(".cash-chip")) } : null;
`;

const HISTORY_ROW = `${text_of}
const rows = [...document.querySelectorAll('section[aria-label="Histórico de Caixas"] tbody tr')];
const cells = rows.map((r) => [...r.querySelectorAll("td")].map(text_of));
return cells.length > 0 && cells.every((c) => c[6] === "Fechado") ? cells.map((c) => c.slice(3, 7)) : null;
`;

// The other computers' runs of a stage, one after the other, each a whole vexul-driver over its
// own data folder; a run that fails, or any reply that is not a success, stops the scenario.
function run_other_computers(stage) {
  for (const run of plan.stages[stage] ?? []) {
    const step = `${stage}: ${run.name}`;
    report.steps.push(`driver: ${step}`);
    process.stderr.write(`e2e: driver: ${step}\n`);
    const env = {
      ...process.env,
      LOCALAPPDATA: run.home,
      XDG_CONFIG_HOME: join(run.home, "roaming"),
    };
    const result = spawnSync(plan.driver, [], {
      input: run.requests.map((r) => JSON.stringify(r)).join("\n") + "\n",
      env,
      encoding: "utf8",
      timeout: 120_000,
      maxBuffer: 64 * 1024 * 1024,
    });
    const replies = (result.stdout ?? "")
      .split("\n")
      .filter((line) => line.trim() !== "")
      .map((line) => JSON.parse(line))
      .filter((line) => !("event" in line));
    report.terminals.push({ stage, name: run.name, exit: result.status, replies });
    if (
      result.status !== 0 ||
      replies.length !== run.requests.length ||
      !replies.every((r) => "ok" in r)
    ) {
      throw new Error(
        `${step}: ${JSON.stringify(replies)} ${String(result.error ?? "")} ${(result.stderr ?? "").slice(-2000)}`,
      );
    }
  }
}

// A field of the dialog typed into as a cashier does: clicked, then its text replaced by keys
// once it has the focus, and left once the page holds what was typed.
async function fill(page, id, text) {
  await page.click(`//*[@id="${id}"]`);
  await page.wait_for(`${id} focused`, FIELD_FOCUSED, id);
  await page.retype(text);
  await page.wait_for(`${id} typed`, FIELD_HOLDS, [id, text]);
}

// A button pressed once the cashier has scrolled it into the middle of its dialog: the panel's
// buttons sit at the foot of a dialog taller than the window, and a button half under the
// dialog's edge is taken as in view by the driver, which then finds no point of it to click.
async function press_in_view(page, text, within) {
  const element = await page.find(`${within}${button(text)}`);
  await page.client.executeScript(`arguments[0].scrollIntoView({ block: "center" });`, [
    { [element_key]: element },
  ]);
  await page.settled();
  await page.client.elementClick(element);
}

// "FECHAR CAIXA": the cash counted, nothing at the bank, a note; checked, then confirmed; the
// panel starts the closing and waits for the other computers' pause.
async function start_the_closing(page) {
  const shown = {};
  await page.press("FECHAR CAIXA");
  shown.closing = await page.wait_for("closing dialog", CLOSING_READY, plan.expected_cash);
  await fill(page, "cash-counted", plan.counted);
  await fill(page, "cash-bank", "0,00");
  await page.click(`//*[@id="cash-movement-text"]`);
  await page.wait_for("notes focused", FIELD_FOCUSED, "cash-movement-text");
  await page.keys(plan.notes);
  await page.wait_for("notes typed", FIELD_HOLDS, ["cash-movement-text", plan.notes]);
  await page.press("Conferir fechamento", dialog_xpath("Fechar Caixa"));
  shown.confirm = await page.wait_for("confirmation stage", CONFIRM_STAGE);
  await page.press("CONFIRMAR", dialog_xpath("Fechar Caixa"));
  shown.waiting = await page.wait_for("panel waiting for the others", PANEL_WAITING, plan.others);
  return shown;
}

async function scenario(page) {
  // Signed in online: the account's one store is bound to this terminal.
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  report.home = await page.wait_for("home", HOME);

  // "Caixa": the cash is closed; "ABRIR CAIXA" with the float.
  await page.click(CASH_LINK);
  report.closed = await page.wait_for("cash closed", CLOSED_READY);
  await page.press("ABRIR CAIXA", `//section[@aria-label="Caixa fechado"]`);
  report.opening = await page.wait_for("opening dialog", OPENING_READY);
  await fill(page, "cash-opening-amount", plan.opening);
  await page.keys(KEY.enter);

  // The other computers join the open cash and one of them sells, in cash.
  await page.wait_for("cash open", OPEN_WITH_CASH, `R$ ${plan.opening}`);
  run_other_computers("opened");
  report.open = await page.wait_for("the others' sale counted", OPEN_WITH_CASH, plan.expected_cash);
  report.open_shot = await page.screenshot("shared-closing-open");

  // A first closing started and cancelled: the cash stays open and the others' runs learn of it.
  report.first = await start_the_closing(page);
  await press_in_view(page, "Cancelar conferência e manter aberto", PANEL);
  report.cancelled = await page.wait_for("closing cancelled", OPEN_WITH_CASH, plan.expected_cash);
  run_other_computers("cancelled");

  // The closing started again, under a new request, the other two yet to confirm their pause.
  const second = await start_the_closing(page);
  report.closing = second.closing;
  report.confirm = second.confirm;
  report.waiting = second.waiting;
  report.waiting_shot = await page.screenshot("shared-closing-waiting");
  run_other_computers("started");
  report.ready = await page.wait_for("every computer confirmed", PANEL_READY, plan.others + 1);
  report.ready_shot = await page.screenshot("shared-closing-ready");
  await press_in_view(page, "Confirmar fechamento do caixa inteiro", PANEL);
  report.closed_after = await page.wait_for("cash closed by the central", CLOSED_AFTER);
  report.closed_shot = await page.screenshot("shared-closing-closed");

  // The others learn of the closing; the window's history shows the session closed.
  run_other_computers("closed");
  await page.press("HISTÓRICO");
  report.history = await page.wait_for("history", HISTORY_ROW);
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
