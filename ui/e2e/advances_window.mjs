// A cashier at the real main window of a test build, through WebKit's own WebDriver: signed in
// (the window forced offline, so the offline access of the store's file answers), "Caixa",
// "Receber sinal de pedido", the saved order chosen, "+ Registrar sinal" of R$ 25,00 in the panel
// "SINAIS / PAGAMENTOS RECEBIDOS". The page is then loaded again and the same panel read anew.
// Screenshots of the panel before and after; one JSON line with what was read, checked by the
// test that starts this (tests/app).
//
// Environment: VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_STORE, VEXUL_E2E_ORDER, VEXUL_E2E_DRIVER. Every wait ends on what it waits for,
// bounded by the driver's script time-out; nothing here waits for a fixed time.
import { FORM_SHOWN, HOME, OFFLINE } from "./pdv_steps.mjs";
import { KEY, button, drive, element_key } from "./webdriver_session.mjs";
import { BUTTON_READY, client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const store = process.env.VEXUL_E2E_STORE;
const order = process.env.VEXUL_E2E_ORDER;

const report = { steps: [] };

const DIALOG = `
const d = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === args);
return d ? d.innerText.replace(/\\s+/g, " ").trim() : null;
`;
const ORDER_LISTED = `
const choice = document.querySelector(".advance-order-choices button");
if (choice) return choice.innerText.replace(/\\s+/g, " ").trim();
const failure = document.querySelector('[role="dialog"] [role="alert"]');
return failure ? { failure: failure.textContent } : null;
`;
// The panel once it shows `args` receipts: its figures as the cashier reads them.
const PANEL = `
const panel = [...document.querySelectorAll('section[aria-label="Sinais e pagamentos recebidos"]')].at(-1);
if (!panel || !panel.innerText.includes(args + " pagamento(s)")) return null;
const figures = [...panel.querySelectorAll(".order-advances-figures dt")].map((dt) => dt.textContent + " " + dt.nextElementSibling?.textContent);
return { figures, text: panel.innerText.replace(/\\s+/g, " ").trim() };
`;
const RECEIPT_ENDED = `
const titles = [...document.querySelectorAll('[role="dialog"] h2')].map((h) => h.textContent);
if (titles.includes("Registrar sinal")) {
  const failure = document.querySelector('[role="dialog"] [role="alert"]');
  return failure ? { failure: failure.textContent } : null;
}
return { titles };
`;
const ADVANCES_READ = `
const done = arguments[arguments.length - 1];
window.__VEXUL__.invoke("order_advances_read", { store: arguments[0], order: arguments[1] }).then(done, (e) => done({ err: String(e) }));
`;

async function sign_in(page) {
  await page.client.executeScript(OFFLINE, []);
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  await page.wait_for("home", HOME);
}

// "Caixa", then the order chosen in "Receber sinal de pedido"; the panel once it has read.
async function open_panel(page, receipts) {
  await page.click(`//nav//a[normalize-space()="Caixa"]`);
  await page.wait_for("the receiving button", BUTTON_READY, "Receber sinal de pedido");
  // The button stands last on a long page, at the window's lower edge, where a pointer click is
  // not always delivered: it is reached from the keyboard instead, focused and pressed with Enter.
  const receiving = await page.find(button("Receber sinal de pedido"));
  await page.client.executeScript(
    `arguments[0].focus(); return document.activeElement === arguments[0];`,
    [{ [element_key]: receiving }],
  );
  await page.keys(KEY.enter);
  let listed;
  try {
    listed = await page.wait_for("the order listed", ORDER_LISTED);
  } catch (error) {
    report.page_text = await page.client.executeScript("return document.body.innerText", []);
    report.failure_shot = await page.screenshot("advances-webdriver-failure");
    throw error;
  }
  if (listed.failure) throw new Error(`orders not read: ${listed.failure}`);
  await page.click(`//ul[contains(@class,"advance-order-choices")]//button`);
  const panel = await page.wait_for("the panel read", PANEL, receipts);
  return { listed, panel };
}

async function scenario(page) {
  await sign_in(page);
  const first = await open_panel(page, 0);
  report.listed = first.listed;
  report.before = first.panel;
  await page.wait_for("register enabled", BUTTON_READY, "+ Registrar sinal");
  await page.press("+ Registrar sinal");
  report.dialog = await page.wait_for("the receipt dialog", DIALOG, "Registrar sinal");
  await page.type_into("Valor (R$)", "25,00");
  await page.press("Confirmar lançamento");
  report.after_confirm = await page.wait_for("the receipt recorded", RECEIPT_ENDED);
  if (report.after_confirm.failure) throw new Error(`refused: ${report.after_confirm.failure}`);
  if (report.after_confirm.titles.includes("Comprovante de sinal")) {
    report.sheet = await page.wait_for("the receipt sheet", DIALOG, "Comprovante de sinal");
    await page.press("Concluir");
  }
  report.after = await page.wait_for("the panel with the receipt", PANEL, 1);
  report.after_shot = await page.screenshot("advances-webdriver-panel");

  // The page loaded again: what the panel reads comes from the store's file.
  await page.client.executeScript("location.reload(); return true;", []);
  const again = await page.wait_for(
    "home or sign-in",
    `return document.body.innerText.includes("Bem-vindo ao VEXUL") ? "home" : [...document.querySelectorAll("button")].some((b) => b.textContent === "Entrar") ? "form" : null;`,
  );
  report.reload_landed = again;
  if (again === "form") await sign_in(page);
  const second = await open_panel(page, 1);
  report.reloaded = second.panel;
  report.reloaded_shot = await page.screenshot("advances-webdriver-reloaded");
  report.read = await page.client.executeAsyncScript(ADVANCES_READ, [store, order]);
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
