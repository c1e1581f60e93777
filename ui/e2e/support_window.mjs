// An administrator at the real main window of a test build, through WebKit's own WebDriver, signed
// in with the window forced offline: the header shows the answer of the support team to one of
// her tickets (with an image) as unread; "Notificações" opens that ticket, whose answer is then
// marked as seen and the header mark goes. A new ticket typed into "Novo chamado" is kept on this
// computer, and a change of the store's name under "Configurações" is kept too, both waiting for
// the Central. Screenshots of the conversation, of the list with the new ticket and of the store
// form; one JSON line with what was read, checked by the test that starts this (tests/app).
//
// Environment: VEXUL_E2E_EXE (the program), VEXUL_E2E_SHOTS (the screenshot folder),
// VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD, VEXUL_E2E_NAME (the store's new name), VEXUL_E2E_DRIVER.
// Every wait ends on what it waits for, bounded by the driver's script time-out; nothing here
// waits for a fixed time.
import { drive } from "./webdriver_session.mjs";

const exe = process.env.VEXUL_E2E_EXE;
const shots = process.env.VEXUL_E2E_SHOTS;
const email = process.env.VEXUL_E2E_EMAIL;
const password = process.env.VEXUL_E2E_PASSWORD;
const store_name = process.env.VEXUL_E2E_NAME;
const driver_program = process.env.VEXUL_E2E_DRIVER ?? "WebKitWebDriver";

const report = { steps: [] };

const OFFLINE = `Object.defineProperty(navigator, "onLine", { configurable: true, get: () => false });
window.dispatchEvent(new Event("offline"));
return navigator.onLine;`;
const FORM_SHOWN = `
const submit = [...document.querySelectorAll("button")].find((b) => b.textContent === "Entrar");
return submit && !submit.disabled ? true : null;
`;
const HOME = `return document.body.innerText.includes("Bem-vindo ao VEXUL") ? true : null;`;
// The header's count of tickets with a new answer and its red mark, once the count is there.
const UNREAD = `
const badge = document.querySelector(".shell-badge");
if (!badge) return null;
const mark = document.querySelector('[aria-label="Resposta de suporte não lida"]');
return { badge: badge.getAttribute("aria-label"), mark: mark !== null };
`;
const NOTIFICATIONS = `
const items = [...document.querySelectorAll(".shell-notification")].map((b) => b.innerText.replace(/\\s+/g, " ").trim());
return items.length > 0 ? items : null;
`;
// The open conversation: its messages, with the images drawn (decoded, of their own size).
const CONVERSATION = `
const list = document.querySelector('[aria-label="Mensagens do chamado"]');
if (!list) return null;
const messages = [...list.querySelectorAll(":scope > li")].map((li) => li.innerText.replace(/\\s+/g, " ").trim());
const images = [...list.querySelectorAll("img")].map((img) => ({ width: img.naturalWidth, complete: img.complete }));
if (!messages.some((m) => m.includes(args)) || images.some((i) => !i.complete)) return null;
return { messages, images, links: list.querySelectorAll("a").length };
`;
// The header without the unread count and the list without a "Nova" mark: the answer was seen.
const SEEN = `
const list = document.querySelector('[aria-label="Meus chamados"]');
if (!list || document.querySelector(".shell-badge") || list.querySelector(".support-new")) return null;
return { mark: document.querySelector('[aria-label="Resposta de suporte não lida"]') !== null };
`;
// The line `args.text` shown, or a refusal inside `args.within`: whichever comes first, with the
// refusals there.
const NOTICE = `
const area = document.querySelector(args.within);
if (!area) return null;
const shown = [...document.querySelectorAll("p, div, span")].some((e) => e.children.length === 0 && e.textContent === args.text);
const alerts = [...area.querySelectorAll('[role="alert"]')].map((a) => a.textContent).filter((t) => t !== "");
return shown || alerts.length > 0 ? { shown, alerts } : null;
`;
const TICKETS = `
const list = document.querySelector('[aria-label="Meus chamados"]');
const heading = list?.querySelector("h3")?.textContent ?? "";
if (heading !== args) return null;
return [...list.querySelectorAll("li")].map((li) => li.innerText.replace(/\\s+/g, " ").trim());
`;
const FIELD_VALUE = `
const label = [...document.querySelectorAll("label")].find((l) => l.textContent === args);
const input = label && document.getElementById(label.htmlFor);
return input && input.value !== "" ? input.value : null;
`;
const SENT = `
const save = [...document.querySelectorAll("button")].find((b) => b.textContent === "Enviar chamado");
return save && !save.disabled ? true : null;
`;

async function sign_in(page) {
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
}

async function scenario(page) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await sign_in(page);
  report.home = await page.wait_for("home", HOME);

  report.unread = await page.wait_for("unread answer in the header", UNREAD);
  await page.click(`//button[@aria-label="Notificações"]`);
  report.notifications = await page.wait_for("notifications", NOTIFICATIONS);
  report.notifications_shot = await page.screenshot("support-notifications");
  await page.click(`//button[contains(concat(" ", @class, " "), " shell-notification ")]`);
  report.conversation = await page.wait_for("conversation", CONVERSATION, "Reinicie a impressora");
  report.conversation_shot = await page.screenshot("support-conversation");
  report.seen = await page.wait_for("answer seen", SEEN);

  await page.press("Novo chamado");
  await page.type_into("Assunto", "Gaveta não abre");
  const description = await page.find(`//textarea[@id="support-description"]`);
  await page.client.elementSendKeys(description, "A gaveta não abre ao fechar a venda.");
  await page.wait_for("ticket ready to send", SENT);
  await page.press("Enviar chamado");
  report.ticket_saved = await page.wait_for("ticket kept", NOTICE, {
    text: "Chamado salvo neste computador. O envio aguarda confirmação da Central.",
    within: "body",
  });
  report.tickets = await page.wait_for("two tickets", TICKETS, "Meus chamados (2)");
  report.tickets_shot = await page.screenshot("support-new-ticket");

  await page.click(`//a[normalize-space()="Configurações"]`);
  report.stored_name = await page.wait_for("store form", FIELD_VALUE, "Nome fantasia");
  await page.type_into("Nome fantasia", store_name);
  await page.press("Salvar dados da loja");
  report.profile_saved = await page.wait_for("store profile kept", NOTICE, {
    text: "Dados salvos neste computador. Serão sincronizados automaticamente ao reconectar.",
    within: 'form[aria-label="Dados da Loja"]',
  });
  report.profile_shot = await page.screenshot("settings-store-profile");
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
