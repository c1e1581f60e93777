// What the WebDriver clients of the sale and order windows share: the conditions read in the main
// window and in a PDV window, and the waits on window handles.
import { WAIT_MS } from "./webdriver_session.mjs";
import { FORM_SHOWN, HOME, OFFLINE } from "./client_steps.mjs";

export { FORM_SHOWN, HOME, OFFLINE };

// Shared by the conditions read in a sale window.
export const PDV = `
const product = document.querySelector('input[placeholder="Digite o nome ou código do produto..."]');
const lines = [...document.querySelectorAll(".pdv-lines tbody tr[data-line]")].map((r) => r.innerText.replace(/\\s+/g, " ").trim());
const total = document.querySelector('[data-testid="pdv-total"]')?.textContent ?? null;
const focused = document.activeElement;
`;

export const EDITOR_READY = `${PDV}
return document.querySelector(".pdv[data-ready]") && product && !product.disabled
  ? { title: document.querySelector(".pdv")?.getAttribute("aria-label") ?? "" } : null;
`;

export const PRODUCT_FOCUSED = `${PDV}
return focused === product ? true : null;
`;

export const RESULTS = `
const names = [...document.querySelectorAll(".pdv-result strong")].map((s) => s.textContent);
return names.length > 0 ? names : null;
`;

export const QUANTITY_FOCUSED = `return document.activeElement?.closest(".pdv-quantity-field") ? true : null;`;

// A quantity typed into "Qtd." once it has the focus, over its text. The field takes the focus with
// its text selected, but a window without the system's focus (Xvfb has no window manager to give
// it) at times has that selection put back to a caret after the text, and the typed digit would
// join the "1" there: the text is deleted first, as keys.
export async function type_quantity(page, name, quantity) {
  await page.wait_for(name, QUANTITY_FOCUSED);
  await page.retype(quantity);
}

// `args` lines on the table and the focus back in the product field.
export const LINES_AND_PRODUCT = `${PDV}
return lines.length === args && focused === product ? { lines, total } : null;
`;

// Finalising waits for the draft of the last change to be saved.
export const CAN_FINALISE = `
const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === args);
return button && !button.disabled && !document.body.innerText.includes("Salvando…") ? true : null;
`;

// Looks again, a few times a second, until `look` answers something, up to the wait bound.
export async function until(page, name, look) {
  page.step(`wait: ${name}`);
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    const seen = await look();
    if (seen) return seen;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`gave up waiting: ${name}`);
}

// A window handle the session did not have before, once the program has made it.
export async function new_handle(page, before, name) {
  return until(page, name, async () => {
    const handles = await page.client.getWindowHandles();
    const fresh = handles.find((h) => !before.includes(h));
    return fresh ? { handle: fresh, handles } : null;
  });
}

export async function gone_handle(page, handle) {
  return until(page, "sale window closed", async () => {
    const handles = await page.client.getWindowHandles();
    return handles.includes(handle) ? null : handles;
  });
}

// Signed in at the main window with the window forced offline, so that the offline access of the
// store's file answers; `report.offline` keeps what forcing it answered.
export async function sign_in_offline(page, report, email, password) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  await page.wait_for("home", HOME);
}
