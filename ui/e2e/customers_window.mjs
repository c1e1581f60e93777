// An administrator at the real main window of a test build, through WebKit's own WebDriver: signed
// in with the window forced offline (the store's file answers), "Clientes" takes a customer typed
// into the form, lists it (screenshot), excludes it into the inactive view and reactivates it back
// into the active one. One JSON line with what was read, checked by the test that starts this
// (tests/app).
//
// Environment: VEXUL_E2E_EXE (the program), VEXUL_E2E_SHOTS (the screenshot folder),
// VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD, VEXUL_E2E_DRIVER. Every wait ends on what it waits for,
// bounded by the driver's script time-out; nothing here waits for a fixed time.
import { FORM_SHOWN, HOME, OFFLINE } from "./pdv_steps.mjs";
import { drive } from "./webdriver_session.mjs";
import { client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();

const report = { steps: [] };

const BUTTON = `
return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === args) ? true : null;
`;
// The customer list's rows once one of them holds `args`.
const ROW_WITH = `
const rows = [...document.querySelectorAll(".customer-screen table tbody tr")].map((r) =>
  r.innerText.replace(/\\s+/g, " ").trim(),
);
return rows.some((r) => r.includes(args)) ? rows : null;
`;
// The list shown without any row holding `args`.
const ROW_WITHOUT = `
const screen = document.querySelector(".customer-screen");
if (!screen || document.querySelector('[role="dialog"]')) return null;
const rows = [...screen.querySelectorAll("table tbody tr")].map((r) => r.innerText);
return rows.some((r) => r.includes(args)) ? null : true;
`;
const DIALOG = `//*[@role="dialog"]`;

async function scenario(page) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  report.home = await page.wait_for("home", HOME);

  await page.click(`//nav[@aria-label="Menu principal"]//a[normalize-space()="Clientes"]`);
  await page.wait_for("customer actions", BUTTON, "+ novo cliente");
  await page.press("+ novo cliente");
  await page.type_into("Nome / Razão Social", "Carla Dias");
  await page.type_into("Telefone / WhatsApp", "11987654321");
  await page.press("Cadastrar cliente");
  report.listed = await page.wait_for("customer listed", ROW_WITH, "CARLA DIAS");
  report.listed_shot = await page.screenshot("customers-list");

  await page.press("Excluir cliente");
  await page.press("Excluir cliente", DIALOG);
  report.left_active = await page.wait_for("customer excluded", ROW_WITHOUT, "CARLA DIAS");
  await page.press("VER INATIVOS");
  report.inactive = await page.wait_for("inactive view", ROW_WITH, "CARLA DIAS");

  await page.press("REATIVAR CLIENTE");
  await page.press("Reativar cliente", DIALOG);
  report.left_inactive = await page.wait_for("customer reactivated", ROW_WITHOUT, "CARLA DIAS");
  await page.press("VER ATIVOS");
  report.active = await page.wait_for("active view", ROW_WITH, "CARLA DIAS");
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
