// What the WebDriver clients of the support page share: the sign-in form, the waits on the store
// form, the new-ticket form, the ticket list and the conversation, and a new ticket typed in (with
// an image file picked when one is given).
import { FORM_SHOWN, HOME } from "./client_steps.mjs";

export { FORM_SHOWN, HOME };

// The open conversation once it holds `args`: its messages, the images drawn (decoded, of their
// own size) and the links.
export const CONVERSATION = `
const list = document.querySelector('[aria-label="Mensagens do chamado"]');
if (!list) return null;
const messages = [...list.querySelectorAll(":scope > li")].map((li) => li.innerText.replace(/\\s+/g, " ").trim());
const images = [...list.querySelectorAll("img")].map((img) => ({ width: img.naturalWidth, complete: img.complete }));
if (!messages.some((m) => m.includes(args)) || images.some((i) => !i.complete)) return null;
return { messages, images, links: list.querySelectorAll("a").length };
`;
// The header without the unread count and the list without a "Nova" mark: the answer was seen.
export const SEEN = `
const list = document.querySelector('[aria-label="Meus chamados"]');
if (!list || document.querySelector(".shell-badge") || list.querySelector(".support-new")) return null;
return { mark: document.querySelector('[aria-label="Resposta de suporte não lida"]') !== null };
`;
// The line `args.text` shown, or a refusal inside `args.within`: whichever comes first, with the
// refusals there.
export const NOTICE = `
const area = document.querySelector(args.within);
if (!area) return null;
const shown = [...document.querySelectorAll("p, div, span")].some((e) => e.children.length === 0 && e.textContent === args.text);
const alerts = [...area.querySelectorAll('[role="alert"]')].map((a) => a.textContent).filter((t) => t !== "");
return shown || alerts.length > 0 ? { shown, alerts } : null;
`;
// The entries of the ticket list once its heading reads `args`.
export const TICKETS = `
const list = document.querySelector('[aria-label="Meus chamados"]');
const heading = list?.querySelector("h3")?.textContent ?? "";
if (heading !== args) return null;
return [...list.querySelectorAll("li")].map((li) => li.innerText.replace(/\\s+/g, " ").trim());
`;
// A field's value once it can be typed into: the form shows the session's store name before its
// read answers, disabled until then, and a clear sent to it then is lost.
export const FIELD_VALUE = `
const label = [...document.querySelectorAll("label")].find((l) => l.textContent === args);
const input = label && document.getElementById(label.htmlFor);
return input && input.value !== "" && !input.matches(":disabled") ? input.value : null;
`;
const SENT = `
const save = [...document.querySelectorAll("button")].find((b) => b.textContent === "Enviar chamado");
return save && !save.disabled ? true : null;
`;
// The names of the images picked in the new-ticket form, once they are read.
const PICKED = `
const picked = [...document.querySelectorAll(".support-picked li span")].map((s) => s.textContent);
return picked.length > 0 ? picked : null;
`;

const TICKET_FORM = `
return document.querySelector('textarea#support-description') &&
  [...document.querySelectorAll("label")].some((l) => l.textContent.trim() === "Assunto") ? true : null;
`;

// The support screen once its ticket list is read: until then its height changes as the list
// draws, and in a centred dialog a button pressed then moves out from under the click.
const LIST_READ = `
const screen = document.querySelector(".support-screen");
const list = screen?.querySelector('[aria-label="Meus chamados"]');
return list && list.querySelector("h3") && !screen.querySelector('[aria-busy="true"]') ? true : null;
`;

export async function sign_in(page, email, password) {
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
}

// "Novo chamado" filled and sent; with `image` (a file's path) that file is picked first. Answers
// the names of the images picked.
export async function new_ticket(page, { subject, description, image = null }) {
  await page.wait_for("ticket list read", LIST_READ);
  await page.settled();
  await page.press("Novo chamado");
  // The form's dialog draws after the press has returned.
  await page.wait_for("new ticket form", TICKET_FORM);
  await page.type_into("Assunto", subject);
  const text = await page.find(`//textarea[@id="support-description"]`);
  await page.client.elementSendKeys(text, description);
  let picked = [];
  if (image) {
    const input = await page.find(`//input[@type="file" and @aria-label="Imagens opcionais"]`);
    await page.client.elementSendKeys(input, image);
    picked = await page.wait_for("image picked", PICKED);
  }
  await page.wait_for("ticket ready to send", SENT);
  await page.press("Enviar chamado");
  return picked;
}
