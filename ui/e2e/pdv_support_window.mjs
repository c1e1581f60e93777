// A cashier at the real windows of a test build, through WebKit's own WebDriver: signed in
// offline, F2, F3 and F4 each open their PDV window, and so do an open order and a completed sale
// (as "Editar pedido" and "Editar venda" open them, by `pdv_open`); each header's "Abrir suporte"
// opens the compact support dialog, a ticket written there is kept with the window's page, and
// "Voltar" closes the window. One JSON line with what was read, checked by the test that starts
// this (tests/app), which reads the tickets' pages from the store's file.
//
// Environment: VEXUL_E2E_EXE, VEXUL_E2E_SHOTS, VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD,
// VEXUL_E2E_DRIVER, VEXUL_E2E_ORDER (the open order's id), VEXUL_E2E_SALE (the sale's id).
import { KEY, drive, ending_window } from "./webdriver_session.mjs";
import { client_env } from "./client_steps.mjs";
import { EDITOR_READY, gone_handle, new_handle, sign_in_offline } from "./pdv_steps.mjs";
import { NOTICE, new_ticket } from "./support_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const order = process.env.VEXUL_E2E_ORDER;
const sale = process.env.VEXUL_E2E_SALE;

const report = { steps: [], windows: [] };

const SUPPORT_DIALOG = `
const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector("h2")?.textContent === "Suporte VEXUL");
return dialog ? true : null;
`;
// The header once the session gave it its support button.
const HEADER = `
const header = document.querySelector(".pdv-window-header");
const shown = header ? [...header.querySelectorAll("button, h1")].map((e) => e.textContent.trim()) : [];
return shown.includes("Abrir suporte") ? shown : null;
`;
const OPEN = `
const done = arguments[arguments.length - 1];
window.__VEXUL__.invoke("pdv_open", arguments[0]).then(() => done(true), (e) => done({ err: String(e) }));
`;

async function scenario(page) {
  await sign_in_offline(page, report, email, password);
  const main = await page.client.getWindowHandle();
  for (const [open, name] of [
    [KEY.F2, "rapid"],
    [KEY.F3, "sale"],
    [KEY.F4, "order"],
    [{ mode: "order", entity: order }, "open-order"],
    [{ mode: "edit", entity: sale }, "edit"],
  ]) {
    const out = { name };
    report.windows.push(out);
    await page.client.switchToWindow(main);
    if (typeof open === "string") await page.keys(open);
    else out.opened = await page.client.executeAsyncScript(OPEN, [open]);
    const opened = await new_handle(page, [main], `${name} window`);
    await page.client.switchToWindow(opened.handle);
    if (typeof open === "string") await page.wait_for(`${name} window ready`, EDITOR_READY);
    out.header = await page.wait_for(`${name} header`, HEADER);
    await page.press("Abrir suporte", `//header[contains(@class,"pdv-window-header")]`);
    await page.wait_for(`${name} support`, SUPPORT_DIALOG);
    out.support_shot = await page.screenshot(`pdv-support-webdriver-${name}`);
    await new_ticket(page, { subject: `Ajuda ${name}`, description: "Leitor não responde." });
    out.saved = await page.wait_for(`${name} ticket kept`, NOTICE, {
      text: "Chamado salvo neste computador. O envio aguarda confirmação da Central.",
      within: "body",
    });
    await page.click(
      `//*[@role="dialog"][.//h2[normalize-space()="Suporte VEXUL"]]//button[@aria-label="Fechar"]`,
    );
    await ending_window(page.press("Voltar", `//header[contains(@class,"pdv-window-header")]`));
    await page.client.switchToWindow(main);
    await gone_handle(page, opened.handle);
  }
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
