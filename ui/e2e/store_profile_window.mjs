// An administrator at the real main window of a test build, through WebKit's own WebDriver:
// signed in offline, "Configurações", "Dados da Loja"; a city typed, then a postal code key by
// key. The lookup goes by itself to the loopback stand-in of the postal-code service, which holds
// its answer until this client lets it go, so "Consultando CEP…" is read while it runs; then the
// empty fields are filled and the typed city kept, "Usar endereço consultado no lugar do atual"
// puts the looked-up city in its place, and a code the service does not know, asked by
// "Consultar CEP", ends in the failure text. One JSON line with what was read.
//
// Environment: VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_DRIVER, VEXUL_E2E_RELEASE (the stand-in's address that lets its held answer go; its
// certificate authority comes in NODE_EXTRA_CA_CERTS).
import { get } from "node:https";
import { drive } from "./webdriver_session.mjs";
import { sign_in_offline } from "./pdv_steps.mjs";
import { client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const release_url = process.env.VEXUL_E2E_RELEASE;

const report = { steps: [] };

const FORM = `
const form = document.querySelector('form[aria-label="Dados da Loja"]');
const input = form && [...form.querySelectorAll("label")].find((l) => l.textContent.trim() === "CEP")?.control;
return input && !input.disabled ? true : null;
`;
const VALUES = `
const form = document.querySelector('form[aria-label="Dados da Loja"]');
const value = (label) => [...form.querySelectorAll("label")].find((l) => l.textContent.trim() === label)?.control?.value ?? null;
return { address: value("Logradouro"), province: value("Bairro"), city: value("Cidade"), state: value("Estado (UF)"), number: value("Número do endereço") };
`;
// The button that runs the lookup, while it runs.
const BUSY = `
const b = [...document.querySelectorAll('form[aria-label="Dados da Loja"] button')].find((b) => b.textContent.trim() === "Consultando CEP…");
return b ? b.textContent.trim() : null;
`;
// The page shows the text `args`: the texts of the paragraph or line that holds it.
const SHOWS = `
const text = document.querySelector('form[aria-label="Dados da Loja"]')?.innerText ?? "";
return text.includes(args) ? args : null;
`;
const SUMMARY = `
const line = [...document.querySelectorAll('form[aria-label="Dados da Loja"] span')].find((s) => s.textContent.startsWith("Consulta: "));
return line ? line.textContent : null;
`;

function release() {
  return new Promise((resolve, reject) => {
    get(release_url, (answer) => {
      answer.resume();
      answer.on("end", () => resolve(answer.statusCode));
    }).on("error", reject);
  });
}

async function scenario(page) {
  await sign_in_offline(page, report, email, password);
  await page.click(`//nav[@aria-label="Menu principal"]//a[normalize-space()="Configurações"]`);
  await page.wait_for("profile form", FORM);
  await page.type_into("Cidade", "Olinda");
  await page.type_into("Número do endereço", "120");
  // Seven digits look nothing up; the wait starts at the eighth.
  await page.type_into("CEP", "5005000");
  report.last_key_at = Date.now();
  await page.keys("0");
  report.busy = await page.wait_for("lookup running", BUSY);
  report.busy_shot = await page.screenshot("store-profile-webdriver-busy");
  report.released = await release();

  report.filled_notice = await page.wait_for(
    "lookup answered",
    SHOWS,
    "CEP consultado. Confira os dados antes de salvar; informações já preenchidas foram preservadas.",
  );
  report.filled = await page.client.executeScript(VALUES, []);
  report.summary = await page.wait_for("lookup summary", SUMMARY);
  report.filled_shot = await page.screenshot("store-profile-webdriver-filled");

  await page.press("Usar endereço consultado no lugar do atual");
  report.applied_notice = await page.wait_for(
    "lookup applied",
    SHOWS,
    "Dados consultados aplicados. Número e complemento preservados. Confira e salve.",
  );
  report.applied = await page.client.executeScript(VALUES, []);

  await page.type_into("CEP", "99999999");
  await page.press("Consultar CEP");
  report.failure = await page.wait_for(
    "lookup failed",
    SHOWS,
    "Não foi possível consultar o CEP. Você pode preencher e salvar o endereço manualmente.",
  );
  report.failure_shot = await page.screenshot("store-profile-webdriver-failure");
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
