// An administrator at the real main window of a test build, through WebKit's own WebDriver:
// signed in (the window forced offline, so the offline access of the store's file answers),
// "Financeiro", "Contas a Pagar", "Ler boletos"; the slip's typed line keyed in as a scanner does,
// Enter, the supplier chosen, "Confirmar cadastro" and its confirmation accepted. The payable shows
// in "Contas a Pagar" and "Pagar agora" draws its barcode. Screenshots of each step; one JSON line
// with what was read, checked by the test that starts this (tests/app).
//
// Environment: VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_STORE, VEXUL_E2E_DRIVER, VEXUL_E2E_LINE (the typed line), VEXUL_E2E_SUPPLIER (its id).
// Every wait ends on what it waits for, bounded by the driver's script time-out.
import { KEY, WAIT_MS, drive } from "./webdriver_session.mjs";
import { BUTTON_READY, FORM_SHOWN, HOME, OFFLINE, client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const store = process.env.VEXUL_E2E_STORE;
const line = process.env.VEXUL_E2E_LINE;
const supplier = process.env.VEXUL_E2E_SUPPLIER;

const report = { steps: [] };

const CODE_FOCUSED = `
const input = [...document.querySelectorAll("label")].find((l) => l.querySelector("span")?.textContent === "Código ou linha digitável")?.querySelector("input");
return input && document.activeElement === input ? true : null;
`;
const READ_SLIP = `
const reader = document.querySelector('section[aria-label="Leitura sequencial de boletos"]');
const drawn = reader?.querySelector('svg[aria-label="Código de barras do boleto validado"]');
if (!drawn) return null;
const value = (label) => [...reader.querySelectorAll("label")].find((l) => l.textContent.trim() === label)?.control?.value ?? null;
return { digits: reader.querySelector(".finance-barcode-digits")?.textContent ?? null, amount: value("Valor (R$)"), due: value("Vencimento confirmado") };
`;
const REGISTERED = `
const text = document.querySelector('section[aria-label="Leitura sequencial de boletos"]')?.innerText ?? "";
return text.includes("Conta cadastrada localmente, pendente de sincronização. Leia o próximo boleto.") ? text.includes("Conta cadastrada") : null;
`;
const ROW = `
const row = document.querySelector('section[aria-label="Contas a Pagar"] tr[data-barcode="' + args + '"]');
return row ? row.innerText.replace(/\\s+/g, " ").trim() : null;
`;
const PAY_NOW = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Pagar agora");
const drawn = dialog?.querySelector('svg[aria-label="Código de barras do boleto validado"]');
if (!drawn) return null;
return { digits: dialog.querySelector(".finance-barcode-digits")?.textContent ?? null, bars: drawn.querySelectorAll("rect").length, units: drawn.getAttribute("data-units") };
`;
const FINANCE_READ = `
const done = arguments[arguments.length - 1];
window.__VEXUL__.invoke("finance_read", { store: arguments[0] }).then(done, (e) => done({ err: String(e) }));
`;

async function until(page, name, look) {
  page.step(`wait: ${name}`);
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    const seen = await look();
    if (seen) return seen;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`gave up waiting: ${name}`);
}

async function scenario(page) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  await page.wait_for("home", HOME);

  await page.click(`//nav//button[normalize-space()="Financeiro"]`);
  await page.click(
    `//button[contains(@class,"finance-tile")][.//strong[normalize-space()="Contas a Pagar"]]`,
  );
  await page.wait_for("reader button", BUTTON_READY, "Ler boletos");
  await page.press("Ler boletos");
  // The scanner types into the field that has the focus, and ends with Enter.
  await page.wait_for("code field focused", CODE_FOCUSED);
  await page.keys(line, KEY.enter);
  report.read = await page.wait_for("slip read", READ_SLIP);
  report.read_shot = await page.screenshot("finance-webdriver-read");
  await page.click(
    `//select[@id=//label[normalize-space()="Fornecedor"]/@for]/option[@value="${supplier}"]`,
  );
  await page.press("Confirmar cadastro");
  report.question = await until(page, "confirmation", async () => {
    try {
      return await page.client.getAlertText();
    } catch {
      return null;
    }
  });
  await page.client.acceptAlert();
  report.registered = await page.wait_for("registered", REGISTERED);
  await page.press("Fechar leitor");
  report.row = await page.wait_for("payable listed", ROW, report.read.digits);
  report.list_shot = await page.screenshot("finance-webdriver-payable");
  await page.click(
    `//tr[@data-barcode="${report.read.digits}"]//button[normalize-space()="Pagar agora"]`,
  );
  report.pay_now = await page.wait_for("barcode drawn", PAY_NOW);
  report.pay_now_shot = await page.screenshot("finance-webdriver-barcode");
  report.book = await page.client.executeAsyncScript(FINANCE_READ, [store]);
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
