// An administrator at the real main window of a test build, through WebKit's own WebDriver:
// signed in offline, "Produtos", "↓ Importar produtos", and the wizard's five steps as a person
// takes them: the file chosen (read by the import worker), the columns as the wizard guessed them,
// "Analisar e ver prévia", "Ir para confirmação", the confirmation ticked and "Confirmar
// importação de N produtos", then the result step followed until every row is processed. The
// last column, whose header names no field the wizard knows, is mapped by hand to "Valor de
// custo".
// Screenshots of each step; one JSON line with what was seen, checked by the test that starts this
// (tests/app).
//
// Environment: VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_DRIVER, VEXUL_E2E_FILE (the file to import), VEXUL_E2E_ROWS (its product rows). Every
// wait ends on what it waits for, bounded by the driver's script time-out.
import { sign_in_offline } from "./pdv_steps.mjs";
import { drive } from "./webdriver_session.mjs";
import { client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const file = process.env.VEXUL_E2E_FILE;
const rows = Number(process.env.VEXUL_E2E_ROWS);

const report = { steps: [] };

const LIST_SHOWN = `return document.querySelector('[aria-label="Lista de produtos"]') ? true : null;`;
// The wizard's dialog once it shows step `args`, or the alert of a failed step.
const STEP = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent.startsWith("Importar produtos"));
if (!dialog) return null;
const alert = dialog.querySelector('[role="alert"]');
if (alert) return { alert: alert.textContent };
return dialog.querySelector("h2").textContent === "Importar produtos — Etapa " + args + " de 5" ? { step: args } : null;
`;
// The column mapping as the wizard guessed it from the header row.
const MAPPING = `
return [...document.querySelectorAll('select[aria-label^="Mapear coluna"]')].map((s) => s.value);
`;
const COUNTERS = `
return [...document.querySelectorAll('[role="dialog"] .import-counters li')].map((li) => li.textContent);
`;
// The run's progress line as soon as the result step shows it.
const PROGRESS = `
const bar = document.querySelector('progress[aria-label="Progresso da importação"]');
if (!bar) return null;
return { text: bar.previousElementSibling?.textContent ?? "", value: bar.value, max: bar.max };
`;
// The result step once the run has stopped working (its pause button gone), or a failure.
const RUN_ENDED = `
const dialog = document.querySelector('[role="dialog"]');
if (!dialog) return null;
const alert = dialog.querySelector('[role="alert"]');
if (alert) return { alert: alert.textContent };
const busy = [...dialog.querySelectorAll("button")].some((b) => b.textContent.trim() === "Pausar após este lote");
if (busy) return null;
const bar = dialog.querySelector('progress[aria-label="Progresso da importação"]');
return {
  progress: bar ? bar.previousElementSibling?.textContent ?? "" : null,
  message: dialog.querySelector(".import-message")?.textContent ?? null,
};
`;

const dialog = `//*[@role="dialog"][.//h2[starts-with(normalize-space(), "Importar produtos")]]`;

async function step(page, number) {
  const seen = await page.wait_for(`step ${number}`, STEP, number);
  if (seen.alert) throw new Error(`the wizard refused step ${number}: ${seen.alert}`);
}

async function scenario(page) {
  await sign_in_offline(page, report, email, password);

  await page.click(`//nav//*[self::a or self::button][normalize-space()="Produtos"]`);
  await page.wait_for("product list", LIST_SHOWN);
  await page.press("↓ Importar produtos");
  await step(page, 1);
  report.file_shot = await page.screenshot("import-webdriver-1-file");
  const input = await page.find(`${dialog}//input[@type="file"]`);
  await page.client.elementSendKeys(input, file);

  await step(page, 2);
  report.guessed = await page.client.executeScript(MAPPING, []);
  const last = report.guessed.length;
  await page.click(
    `${dialog}//select[@aria-label="Mapear coluna ${last}"]/option[normalize-space()="Valor de custo"]`,
  );
  report.mapping = await page.client.executeScript(MAPPING, []);
  report.mapping_shot = await page.screenshot("import-webdriver-2-mapping");
  await page.press("Analisar e ver prévia", dialog);

  await step(page, 3);
  report.preview = await page.client.executeScript(COUNTERS, []);
  report.preview_shot = await page.screenshot("import-webdriver-3-preview");
  await page.press("Ir para confirmação", dialog);

  await step(page, 4);
  await page.click(
    `${dialog}//label[contains(normalize-space(), "Conferi os dados")]//input[@type="checkbox"]`,
  );
  report.confirm_shot = await page.screenshot("import-webdriver-4-confirm");
  await page.press(`Confirmar importação de ${rows} produtos`, dialog);

  await step(page, 5);
  report.progress = await page.wait_for("progress shown", PROGRESS);
  const ended = await page.wait_for("run ended", RUN_ENDED);
  if (ended.alert) throw new Error(`the import failed: ${ended.alert}`);
  report.ended = ended;
  report.result = await page.client.executeScript(COUNTERS, []);
  report.result_shot = await page.screenshot("import-webdriver-5-result");
}

// A failed step leaves a screenshot of what the window showed.
async function scenario_shown(page) {
  try {
    await scenario(page);
  } catch (error) {
    report.failed_shot = await page.screenshot("import-webdriver-failed").catch(() => null);
    throw error;
  }
}

await drive({ exe, shots, driver_program, report, scenario: scenario_shown });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
