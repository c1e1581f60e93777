// An administrator at the real main window of a test build, through WebKit's own WebDriver, saves
// each file the screens hand to the window: "Exportar CSV" of "Contas a Pagar", "Baixar boleto
// original" of a payable's slip, "Baixar comprovante" of its settlement, "Exportar Excel" of the
// card fees, and "Salvar imagem" of an image the support team sent, one of them a run. The Save As
// dialog of a test build answers from VEXUL_TEST_SAVE_AS, so the click ends in a file there; this
// client waits for it, whole, and reports its name, checked by the test that starts it (tests/app).
//
// Environment: VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_DRIVER, VEXUL_E2E_SAVED (the folder the dialog answers with), VEXUL_E2E_PAYABLE (the
// payable's name), VEXUL_E2E_ACTION (csv, slip, proof, card_fees or image: the one file saved),
// VEXUL_E2E_FAILURE_LOG (set when the save must not happen: the program's log, read for why).
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { drive } from "./webdriver_session.mjs";
import { BUTTON_READY, client_env } from "./client_steps.mjs";
import { sign_in_offline, until } from "./pdv_steps.mjs";
import { CONVERSATION } from "./support_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const saved = process.env.VEXUL_E2E_SAVED;
const payable = process.env.VEXUL_E2E_PAYABLE;
const action = process.env.VEXUL_E2E_ACTION;
const shot = process.env.VEXUL_E2E_SHOT;
const failure_log = process.env.VEXUL_E2E_FAILURE_LOG;

// The program's log holds `text`: the line from there on.
const logged = (page, name, text) =>
  until(page, name, async () => {
    const line = readFileSync(failure_log, "utf8")
      .split("\n")
      .find((l) => l.includes(text));
    return line ? line.slice(line.indexOf(text)) : null;
  });

const report = { steps: [] };

const ROW = `
const row = [...document.querySelectorAll('section[aria-label="Contas a Pagar"] tr')].find((r) => r.innerText.includes(args));
return row ? row.innerText.replace(/\\s+/g, " ").trim() : null;
`;
const DIALOG = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].reverse().find((d) => d.querySelector("h2")?.textContent === args);
return dialog ? true : null;
`;
// The card-fee view's own line under its buttons.
const STATUS = `
const s = document.querySelector('.finance-toolbar + p[role="status"]');
return s && s.textContent ? s.textContent : null;
`;
const SCRIPTED_SAVE = `
const link = document.createElement("a");
link.href = URL.createObjectURL(new Blob(["x"], { type: "text/plain" }));
link.download = "sem-clique.txt";
link.click();
return true;
`;
const LINK = `
const link = [...document.querySelectorAll("a[download]")].find((a) => a.textContent.trim() === args);
return link ? link.getAttribute("download") : null;
`;

// The file of that name in the dialog's folder, once it is there whole (no temporary beside it);
// or, in a run whose save must fail, the failure the window logged.
async function saved_file(page, name) {
  if (failure_log) return logged(page, "failure logged", "desktop: download failed: ");
  return until(page, `file ${name}`, async () => {
    const names = readdirSync(saved);
    if (names.some((n) => n.includes(".vexul-"))) return null;
    return existsSync(join(saved, name)) ? name : null;
  });
}

async function payables(page) {
  await page.click(`//nav//button[normalize-space()="Financeiro"]`);
  await page.click(
    `//button[contains(@class,"finance-tile")][.//strong[normalize-space()="Contas a Pagar"]]`,
  );
  report.row = await page.wait_for("payable listed", ROW, payable);
}

const row_button = (text) =>
  `//section[@aria-label="Contas a Pagar"]//tr[contains(., "${payable}")]//button[normalize-space()="${text}"]`;

// Each action starts at the home page and answers the name of the file it saved.
const ACTIONS = {
  // The list's CSV, named by the day.
  async csv(page) {
    await payables(page);
    await page.press("Exportar CSV");
    const name = await until(page, "CSV saved", async () =>
      readdirSync(saved).find((n) => /^VEXUL-financeiro-\d{4}-\d{2}-\d{2}\.csv$/.test(n)),
    );
    return saved_file(page, name);
  },
  // The slip's original, from "Pagar agora".
  async slip(page) {
    await payables(page);
    await page.click(row_button("Pagar agora"));
    await page.wait_for("pay now", DIALOG, "Pagar agora");
    await page.press("Visualizar boleto");
    const link = "Baixar boleto original para visualizar no leitor do sistema";
    const name = await page.wait_for("slip link", LINK, link);
    await page.click(`//a[normalize-space()="${link}"]`);
    return saved_file(page, name);
  },
  // The settlement's proof, from "Histórico".
  async proof(page) {
    await payables(page);
    await page.click(row_button("Histórico"));
    await page.press("Ver comprovante");
    await page.wait_for("proof", DIALOG, "Comprovante");
    const name = await page.wait_for("proof link", LINK, "Baixar comprovante");
    await page.click(`//a[normalize-space()="Baixar comprovante"]`);
    return saved_file(page, name);
  },
  // The card fees' workbook, through the file export.
  async card_fees(page) {
    await page.click(`//nav//button[normalize-space()="Financeiro"]`);
    await page.click(
      `//button[contains(@class,"finance-tile")][.//strong[normalize-space()="Taxas de Maquininha"]]`,
    );
    await page.wait_for("card fees read", BUTTON_READY, "Exportar Excel");
    await page.press("Exportar Excel");
    const name = await until(page, "workbook saved", async () =>
      readdirSync(saved).find((n) => /^taxas-maquininha-\d{4}-\d{2}-\d{2}\.xlsx$/.test(n)),
    );
    report.notice = await page.wait_for("export told", STATUS);
    return saved_file(page, name);
  },
  // A page's script, with no click of the operator, cannot save: its navigation is denied.
  async scripted(page) {
    await page.client.executeScript(SCRIPTED_SAVE, []);
    return logged(page, "navigation denied", "main: navigation denied");
  },
  // The support team's image, from the answered ticket.
  async image(page) {
    await page.click(`//button[@aria-label="Notificações"]`);
    await page.click(`//button[contains(concat(" ", @class, " "), " shell-notification ")]`);
    await page.wait_for("conversation", CONVERSATION, "Segue a tela");
    await page.click(`//button[@aria-label="Ampliar tela.png"]`);
    await page.press("Salvar imagem");
    return saved_file(page, "tela.png");
  },
};

async function scenario(page) {
  await sign_in_offline(page, report, email, password);
  report.file = await ACTIONS[action](page);
  report.shot = await page.screenshot(shot);
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
