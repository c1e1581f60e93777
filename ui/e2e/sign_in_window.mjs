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
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import WebDriver from "webdriver";

const exe = process.env.VEXUL_E2E_EXE;
const shots = process.env.VEXUL_E2E_SHOTS;
const email = process.env.VEXUL_E2E_EMAIL;
const password = process.env.VEXUL_E2E_PASSWORD;
const driver_program = process.env.VEXUL_E2E_DRIVER ?? "WebKitWebDriver";
// A wait that never sees its condition gives up after this; far beyond what any step needs on a
// busy machine, and shorter than the test's own time-out so that it reports what it waited for.
const WAIT_MS = 90_000;

const report = { steps: [] };

function free_port() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const element_key = "element-6066-11e4-a52e-4f735466cecf";
const xpath_text = (text) => `"${text.replace(/"/g, "")}"`;

// Resolves once `body` (the body of a function of the page, given `args`) answers something
// truthy: checked now and on every change of the page, never on a timer. The body is part of the
// script text itself: the page's policy forbids building functions from strings.
function wait_script(body) {
  return `
const done = arguments[arguments.length - 1];
const args = arguments[0];
const predicate = (args) => { ${body} };
const check = () => { try { return predicate(args); } catch { return null; } };
const first = check();
if (first) { done(first); return; }
const observer = new MutationObserver(() => {
  const value = check();
  if (value) { observer.disconnect(); done(value); }
});
observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
`;
}

async function wait_for(client, name, body, args = null) {
  report.steps.push(`wait: ${name}`);
  return client.executeAsyncScript(wait_script(body), [args]);
}

// Two animation frames: the screenshot then shows the frame the page last drew.
const FRAMES_SCRIPT = `
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
`;

async function screenshot(client, name) {
  await client.executeAsyncScript(FRAMES_SCRIPT, []);
  const png = Buffer.from(await client.takeScreenshot(), "base64");
  const file = join(shots, `${name}.png`);
  writeFileSync(file, png);
  report.steps.push(`screenshot: ${name}`);
  return file;
}

async function find(client, xpath) {
  const found = await client.findElement("xpath", xpath);
  if (!found || !found[element_key]) throw new Error(`not found: ${xpath}`);
  return found[element_key];
}

const field = (label) => `//input[@id=//label[normalize-space()=${xpath_text(label)}]/@for]`;
const button = (text) => `//button[normalize-space()=${xpath_text(text)}]`;

async function type_into(client, label, text) {
  const input = await find(client, field(label));
  await client.elementClear(input);
  await client.elementSendKeys(input, text);
}

async function press(client, text) {
  await client.elementClick(await find(client, button(text)));
}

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
async function ready(client, name) {
  await wait_for(client, name, SIGNED_IN);
  const menu = await find(client, PROFILE);
  if ((await client.getElementAttribute(menu, "aria-expanded")) !== "true") {
    await client.elementClick(menu);
  }
  return wait_for(client, `${name}: header block`, READY);
}

const ALERT_WITH = `
const alert = [...document.querySelectorAll('[role="alert"]')].find((a) => a.textContent === args);
return alert ? alert.textContent : null;
`;

async function sign_in(client, secret) {
  await wait_for(client, "sign-in form", FORM_SHOWN);
  await type_into(client, "E-mail", email);
  await type_into(client, "Senha", secret);
  await press(client, "Entrar");
}

async function sign_out(client) {
  const menu = await find(client, PROFILE);
  if ((await client.getElementAttribute(menu, "aria-expanded")) !== "true") {
    await client.elementClick(menu);
  }
  await press(client, "Sair da conta");
  return wait_for(client, "signed out", FORM_SHOWN);
}

async function scenario(client) {
  await client.setTimeouts(10_000, 120_000, WAIT_MS);
  // (a) An unbound terminal: the account's one store is bound by "Acessar minha loja".
  report.form = await wait_for(client, "sign-in form", FORM_SHOWN);
  report.form_shot = await screenshot(client, "sign-in-form");
  await sign_in(client, password);
  report.ready = await ready(client, "ready after binding");
  report.ready_shot = await screenshot(client, "sign-in-ready");

  // (b) Signed out, the window offline: the same account signs in against the offline access
  // prepared by the online sign-in; a wrong password is refused.
  await sign_out(client);
  report.offline = await client.executeScript(
    `Object.defineProperty(navigator, "onLine", { configurable: true, get: () => false });
     window.dispatchEvent(new Event("offline"));
     return navigator.onLine;`,
    [],
  );
  await sign_in(client, password);
  report.offline_ready = await ready(client, "ready offline");
  await sign_out(client);
  await sign_in(client, `${password}-errada`);
  report.refusal = await wait_for(
    client,
    "offline refusal",
    ALERT_WITH,
    "Não foi possível confirmar o acesso sem internet com esta conta. Entre online para atualizar a autorização.",
  );
  report.refusal_shot = await screenshot(client, "sign-in-offline-refused");
}

async function main() {
  const port = await free_port();
  // Its own process group, so that its end takes the program it started along.
  const driver = spawn(driver_program, [`--port=${port}`], {
    stdio: ["ignore", "inherit", "inherit"],
    detached: true,
  });
  const driver_ended = new Promise((resolve) => driver.once("exit", resolve));
  let client = null;
  try {
    client = await WebDriver.newSession({
      hostname: "127.0.0.1",
      port,
      path: "/",
      logLevel: "error",
      // The driver answers the session only once the program is up; the retries cover the
      // driver's own start (a refused connection), never a command that reached it.
      connectionRetryTimeout: 240_000,
      connectionRetryCount: 8,
      capabilities: {
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": { binary: exe, args: ["--automation"] },
      },
    });
    report.session = true;
    await scenario(client);
    report.ok = true;
  } catch (error) {
    report.error = String(error?.stack ?? error);
  } finally {
    if (client) {
      try {
        await client.deleteSession();
      } catch (error) {
        report.end_error = String(error);
      }
    }
    try {
      process.kill(-driver.pid, "SIGTERM");
    } catch {
      // Already gone.
    }
    await driver_ended;
  }
  process.stdout.write(`${JSON.stringify(report)}\n`);
  process.exitCode = report.ok ? 0 : 1;
}

await main();
