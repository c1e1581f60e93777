// An administrator at the real main window of a test build, through WebKit's own WebDriver:
// signed in (the window forced offline, so the offline access of the store's file answers),
// "Produtos", "Novo Produto": the description and the price typed, a JPEG picture chosen (drawn
// on the page's canvas, encoded as WebP by the native side), "Salvar produto"; the product found
// by the list's search, opened with "Editar", its description changed and saved again, and found
// by its new name. Screenshots of each step; one JSON line with what was seen, checked by the
// test that starts this (tests/app).
//
// Environment: VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_DRIVER, VEXUL_E2E_PICTURE (the JPEG file). Every wait ends on what it waits for,
// bounded by the driver's script time-out.
import { FORM_SHOWN, HOME, OFFLINE } from "./pdv_steps.mjs";
import { KEY, drive } from "./webdriver_session.mjs";
import { client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const picture = process.env.VEXUL_E2E_PICTURE;

const report = { steps: [] };

const DIALOG = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === args);
if (!dialog) return null;
const button = [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Salvar produto");
return button && !button.disabled ? true : null;
`;
const DIALOG_GONE = `
return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.querySelector("h2")?.textContent === args) ? null : true;
`;
const LIST_SHOWN = `return document.querySelector('[aria-label="Lista de produtos"]') ? true : null;`;
// The picture the page shows once the native side answered, or the block's refusal.
const IMAGE_READY = `
const image = document.querySelector('img[alt="Imagem 1"]');
if (image && image.complete && image.naturalWidth > 0) return { src: image.src.slice(0, 23), width: image.naturalWidth, height: image.naturalHeight };
const refusal = document.querySelector(".products-images [role=alert]");
return refusal ? { refusal: refusal.textContent } : null;
`;
// The list's rows, once exactly those of `args` (their first cell texts) show.
const ROWS = `
const list = document.querySelector('[aria-label="Lista de produtos"]');
if (!list) return null;
const rows = [...list.querySelectorAll("tbody tr")].map((r) => r.innerText.replace(/\\s+/g, " ").trim());
return rows.length === 1 && rows[0].includes(args) ? rows : null;
`;

const within_dialog = (title) => `//*[@role="dialog"][.//h2[normalize-space()="${title}"]]`;

// The field clicked, what it holds selected and typed over, as a keyboard does; then Tab, so that
// a money field takes the typed value as it loses the focus.
async function type_in_dialog(page, title, label, text) {
  await page.click(
    `${within_dialog(title)}//input[@id=//label[normalize-space()="${label}"]/@for]`,
  );
  await page.retype(text);
  await page.keys(KEY.tab);
}

// Typed over what the box holds, as a keyboard does: a cleared value fires no input event, so a
// render of the list reloading meanwhile would put the old search back before the keys arrive.
async function search(page, text, expected) {
  await page.click(`//input[@aria-label="Pesquisar por nome, código ou código de barras..."]`);
  await page.retype(text);
  return page.wait_for(`found: ${expected}`, ROWS, expected);
}

async function scenario(page) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  await page.wait_for("home", HOME);

  await page.click(`//nav//*[self::a or self::button][normalize-space()="Produtos"]`);
  await page.wait_for("product list", LIST_SHOWN);
  await page.click(
    `//nav[@aria-label="Módulos de produtos"]//button[normalize-space()="Novo Produto"]`,
  );
  await page.wait_for("new product form", DIALOG, "Novo produto");
  await type_in_dialog(page, "Novo produto", "Produto", "caneta azul");
  await type_in_dialog(page, "Novo produto", "Preço (R$)", "12,50");
  const file = await page.find(
    `${within_dialog("Novo produto")}//input[@aria-label="Carregar imagem"]`,
  );
  await page.client.elementSendKeys(file, picture);
  report.image = await page.wait_for("picture prepared", IMAGE_READY);
  if (report.image.refusal) throw new Error(`the picture was refused: ${report.image.refusal}`);
  report.new_shot = await page.screenshot("products-webdriver-new");
  await page.press("Salvar produto", within_dialog("Novo produto"));
  await page.wait_for("new product saved", DIALOG_GONE, "Novo produto");

  report.created = await search(page, "caneta", "CANETA AZUL");
  report.list_shot = await page.screenshot("products-webdriver-found");

  await page.click(`//button[@aria-label="Editar CANETA AZUL"]`);
  await page.wait_for("edit form", DIALOG, "Editar produto");
  await type_in_dialog(page, "Editar produto", "Produto", "caneta azul ponta fina");
  report.edit_shot = await page.screenshot("products-webdriver-edit");
  await page.press("Salvar produto", within_dialog("Editar produto"));
  await page.wait_for("edit saved", DIALOG_GONE, "Editar produto");

  report.edited = await search(page, "fina", "CANETA AZUL PONTA FINA");
  report.edited_shot = await page.screenshot("products-webdriver-edited");
}

// A failed step leaves a screenshot of what the window showed.
async function scenario_shown(page) {
  try {
    await scenario(page);
  } catch (error) {
    report.failed_shot = await page.screenshot("products-webdriver-failed").catch(() => null);
    throw error;
  }
}

await drive({ exe, shots, driver_program, report, scenario: scenario_shown });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
