// Drives the real main window of a test build through WebKit's own WebDriver, as an operator would:
// the sign-in form, "Acessar minha loja" on an unbound terminal, the ready screen with its header
// block, the sign-out, and the offline sign-in of the same account with the window forced offline
// (a script sent through WebDriver; the program has no hook for it). It writes three screenshots
// and prints one JSON line with what it read; the test that starts it (tests/app) checks it.
//
// Environment: VEXUL_E2E_EXE (the program), VEXUL_E2E_SHOTS (the screenshot folder),
// VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD; the program's own variables (data folder, cloud) pass
// through the driver to it. Every wait ends on what it waits for, bounded by the driver's script
// time-out; nothing here waits for a fixed time.
import { drive } from "./webdriver_session.mjs";
import { client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();

const report = { steps: [] };

const FORM_SHOWN = `
const heading = [...document.querySelectorAll("h2")].find((h) => h.textContent === "Acesso à loja");
const submit = [...document.querySelectorAll("button")].find((b) => b.textContent === "Entrar");
return heading && submit && !submit.disabled ? heading.textContent : null;
`;

// The header block of a ready session (in the profile menu): role, store name and the sign-out
// button, once it is on screen.
const READY = `
const block = document.querySelector("#sales-account-header .gate-account");
if (!block || block.getClientRects().length === 0) return null;
const button = block.querySelector("button");
if (!button || button.disabled) return null;
return {
  role: block.querySelector("strong")?.textContent ?? "",
  store: block.querySelector("span")?.textContent ?? "",
  button: button.textContent,
};
`;
const SIGNED_IN = `return document.querySelector("#sales-account-header .gate-account") ? true : null;`;
const PROFILE = `//button[@aria-label="Perfil do usuário"]`;

// Ready, and the profile menu opened on the header block.
async function ready(page, name) {
  await page.wait_for(name, SIGNED_IN);
  const menu = await page.find(PROFILE);
  if ((await page.client.getElementAttribute(menu, "aria-expanded")) !== "true") {
    await page.client.elementClick(menu);
  }
  return page.wait_for(`${name}: header block`, READY);
}

const ALERT_WITH = `
const alert = [...document.querySelectorAll('[role="alert"]')].find((a) => a.textContent === args);
return alert ? alert.textContent : null;
`;

// The e-mail and the password on the form as typed: "Entrar" then sends them.
const TYPED = `
const held = (label) => document.getElementById([...document.querySelectorAll("label")].find((l) => l.textContent.trim() === label)?.htmlFor ?? "")?.value;
return held("E-mail") === args.email && held("Senha") === args.secret ? true : null;
`;

async function sign_in(page, secret) {
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", secret);
  await page.wait_for("the account typed", TYPED, { email, secret });
  await page.press("Entrar");
}

async function sign_out(page) {
  const menu = await page.find(PROFILE);
  if ((await page.client.getElementAttribute(menu, "aria-expanded")) !== "true") {
    await page.client.elementClick(menu);
  }
  await page.press("Sair da conta");
  return page.wait_for("signed out", FORM_SHOWN);
}

async function scenario(page) {
  // (a) An unbound terminal: the account's one store is bound by "Acessar minha loja".
  report.form = await page.wait_for("sign-in form", FORM_SHOWN);
  report.form_shot = await page.screenshot("sign-in-form");
  await sign_in(page, password);
  report.ready = await ready(page, "ready after binding");
  report.ready_shot = await page.screenshot("sign-in-ready");

  // (b) Signed out, the window offline: the same account signs in against the offline access
  // prepared by the online sign-in; a wrong password is refused.
  await sign_out(page);
  report.offline = await page.client.executeScript(
    `Object.defineProperty(navigator, "onLine", { configurable: true, get: () => false });
     window.dispatchEvent(new Event("offline"));
     return navigator.onLine;`,
    [],
  );
  await sign_in(page, password);
  report.offline_ready = await ready(page, "ready offline");
  await sign_out(page);
  await sign_in(page, `${password}-errada`);
  report.refusal = await page.wait_for(
    "offline refusal",
    ALERT_WITH,
    "Não foi possível confirmar o acesso sem internet com esta conta. Entre online para atualizar a autorização.",
  );
  report.refusal_shot = await page.screenshot("sign-in-offline-refused");
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
