// An administrator at the real main window of a test build, through WebKit's own WebDriver: signed
// in with the window forced offline (the store's file answers), "Operacional" lists the sellers and
// their performance report, then the operator's own code is set with "Salvar meu código"; signed
// out, the same e-mail with that code signs in offline and reaches the ready screen. Screenshots of
// the sellers list and of the report; one JSON line with what was read, checked by the test that
// starts this (tests/app).
//
// Environment: VEXUL_E2E_EXE (the program), VEXUL_E2E_SHOTS (the screenshot folder),
// VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD, VEXUL_E2E_CODE (the personal code to set),
// VEXUL_E2E_DRIVER. Every wait ends on what it waits for, bounded by the driver's script time-out;
// nothing here waits for a fixed time.
import { drive } from "./webdriver_session.mjs";
import { FORM_SHOWN, HOME, OFFLINE, client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const code = process.env.VEXUL_E2E_CODE;

const report = { steps: [] };

const HEADING = `
const heading = [...document.querySelectorAll("h1, h2, h3")].find((h) => h.textContent === args);
return heading ? heading.textContent : null;
`;
// The rows of the first table under the heading of the area, once it has `args` of them.
const TABLE_ROWS = `
const rows = [...document.querySelectorAll("table tbody tr")].map((r) => r.innerText.replace(/\\s+/g, " ").trim());
return rows.length >= args ? rows : null;
`;
const REPORT = `
const title = [...document.querySelectorAll("h3")].find((h) => h.textContent === "Vendedores — desempenho");
if (!title) return null;
const total = document.querySelector(".operational-report-total")?.textContent ?? null;
const notes = [...document.querySelectorAll("ul.operational-note li")].map((li) => li.textContent);
const rows = [...document.querySelectorAll("table tbody tr")].map((r) => r.innerText.replace(/\\s+/g, " ").trim());
return total && rows.length > 0 ? { title: title.textContent, total, notes, rows } : null;
`;
const CODE_FIELD = `input[placeholder="Código pessoal (8 a 128 caracteres)"]`;
// The code saved: the field emptied and no error line under the area.
const CODE_SAVED = `
const input = document.querySelector('${CODE_FIELD}');
const save = [...document.querySelectorAll("button")].find((b) => b.textContent === "Salvar meu código");
if (!input || input.value !== "" || !save) return null;
const alerts = [...document.querySelectorAll('[role="alert"]')].map((a) => a.textContent);
return { alerts };
`;
const PROFILE = `//button[@aria-label="Perfil do usuário"]`;
// Signed in: the header's account block is there (whatever screen the window shows).
const SIGNED_IN = `return document.querySelector("#sales-account-header .gate-account") ? true : null;`;

async function sign_in(page, secret) {
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", secret);
  await page.press("Entrar");
}

async function scenario(page) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await sign_in(page, password);
  report.home = await page.wait_for("home", HOME);

  await page.press("Operacional");
  report.operational = await page.wait_for("operational heading", HEADING, "Operacional");
  await page.press("Gerenciar Vendedores →");
  await page.wait_for("sellers heading", HEADING, "Vendedores");
  report.sellers = await page.wait_for("sellers list", TABLE_ROWS, 2);
  report.sellers_shot = await page.screenshot("operational-sellers");
  await page.click(`//button[@role="tab" and normalize-space()="Relatórios"]`);
  report.report = await page.wait_for("seller report", REPORT);
  report.report_shot = await page.screenshot("operational-report");

  await page.press("Voltar");
  await page.press("Gerenciar Usuários →");
  await page.wait_for("own code box", HEADING, "Seu acesso offline");
  const input = await page.client.findElement("css selector", CODE_FIELD);
  await page.client.elementSendKeys(Object.values(input)[0], code);
  await page.press("Salvar meu código");
  report.code_saved = await page.wait_for("code saved", CODE_SAVED);

  const menu = await page.find(PROFILE);
  if ((await page.client.getElementAttribute(menu, "aria-expanded")) !== "true") {
    await page.client.elementClick(menu);
  }
  await page.press("Sair da conta");
  await sign_in(page, code);
  report.ready_with_code = await page.wait_for("signed in with the code", SIGNED_IN);
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
