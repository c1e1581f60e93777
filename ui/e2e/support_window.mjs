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
import {
  CONVERSATION,
  FIELD_VALUE,
  HOME,
  NOTICE,
  SEEN,
  TICKETS,
  new_ticket,
  sign_in,
} from "./support_steps.mjs";
import { drive } from "./webdriver_session.mjs";
import { OFFLINE, client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const store_name = process.env.VEXUL_E2E_NAME;

const report = { steps: [] };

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

async function scenario(page) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await sign_in(page, email, password);
  report.home = await page.wait_for("home", HOME);

  report.unread = await page.wait_for("unread answer in the header", UNREAD);
  await page.click(`//button[@aria-label="Notificações"]`);
  report.notifications = await page.wait_for("notifications", NOTIFICATIONS);
  report.notifications_shot = await page.screenshot("support-notifications");
  await page.click(`//button[contains(concat(" ", @class, " "), " shell-notification ")]`);
  report.conversation = await page.wait_for("conversation", CONVERSATION, "Reinicie a impressora");
  report.conversation_shot = await page.screenshot("support-conversation");
  report.seen = await page.wait_for("answer seen", SEEN);

  await new_ticket(page, {
    subject: "Gaveta não abre",
    description: "A gaveta não abre ao fechar a venda.",
  });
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
