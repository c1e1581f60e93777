// An administrator at the real main window of a test build, through WebKit's own WebDriver:
// signed in (the window forced offline, so the offline access of the store's file answers),
// "Configurações": the tile "Prontidão deste computador" reads the report, lists the blockers and
// the warnings with their sentences and codes, the short digest and the counts per queue; then
// "Confirmar prontidão" answers the pending text, since something still blocks. Screenshots of
// each step; one JSON line with what was seen, checked by the test that starts this (tests/app).
//
// Environment: VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_DRIVER. Every wait ends on what it waits for, bounded by the driver's script time-out.
import { FORM_SHOWN, HOME, OFFLINE } from "./pdv_steps.mjs";
import { drive } from "./webdriver_session.mjs";
import { client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();

const report = { steps: [] };

const TILE = `
const tile = document.querySelector('section[aria-labelledby="readiness-title"]');
if (!tile || !tile.querySelector("code")) return null;
const list = (name) => [...(tile.querySelector('ul[aria-label="' + name + '"]')?.querySelectorAll("li") ?? [])].map((li) => li.innerText.replace(/\\s+/g, " ").trim());
return {
  digest: tile.querySelector("code").textContent,
  blockers: list("Bloqueios"),
  warnings: list("Advertências (podem ficar sem envio)"),
  counts: [...tile.querySelectorAll('table[aria-label="Registros por fila"] tbody tr')].map((tr) => tr.innerText.replace(/\\s+/g, " ").trim()),
};
`;
const REFUSAL = `
const alert = document.querySelector('section[aria-labelledby="readiness-title"] [role="alert"]');
return alert ? alert.textContent : null;
`;

async function scenario(page) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  await page.wait_for("home", HOME);

  await page.click(`//nav[@aria-label="Menu principal"]//a[normalize-space()="Configurações"]`);
  await page.press("Prontidão deste computador");
  report.tile = await page.wait_for("readiness report", TILE);
  report.tile_shot = await page.screenshot("readiness-webdriver-report");
  await page.press("Confirmar prontidão");
  report.refusal = await page.wait_for("confirmation answered", REFUSAL);
  report.refusal_shot = await page.screenshot("readiness-webdriver-pending");
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
