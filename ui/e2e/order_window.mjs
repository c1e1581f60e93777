// A seller at the real windows of a test build, through WebKit's own WebDriver: signed in (the
// window forced offline, so the offline access of the store's file answers), F4 opens the order
// window, one product is found by name and the order is saved with F1; the window ends once it is
// saved. One JSON line with what was read, checked by the test that starts this (tests/app), which
// looks at what the printer received.
//
// Environment: VEXUL_E2E_EXE (the program), VEXUL_E2E_SHOTS (the screenshot folder),
// VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD, VEXUL_E2E_DRIVER. Every wait ends on what it waits for,
// bounded by the driver's script time-out; nothing here waits for a fixed time.
import {
  CAN_FINALISE,
  EDITOR_READY,
  FORM_SHOWN,
  HOME,
  LINES_AND_PRODUCT,
  OFFLINE,
  PRODUCT_FOCUSED,
  type_quantity,
  RESULTS,
  gone_handle,
  new_handle,
} from "./pdv_steps.mjs";
import { KEY, drive, ending_window } from "./webdriver_session.mjs";
import { client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();

const report = { steps: [] };

async function scenario(page) {
  report.offline = await page.client.executeScript(OFFLINE, []);
  await page.wait_for("sign-in form", FORM_SHOWN);
  await page.type_into("E-mail", email);
  await page.type_into("Senha", password);
  await page.press("Entrar");
  report.home = await page.wait_for("home", HOME);
  const main = await page.client.getWindowHandle();

  await page.keys(KEY.F4);
  const opened = await new_handle(page, [main], "order window");
  await page.client.switchToWindow(opened.handle);
  report.ready = await page.wait_for("order window ready", EDITOR_READY);
  await page.wait_for("product field focused", PRODUCT_FOCUSED);
  await page.keys("parafuso");
  report.listed = await page.wait_for("results by name", RESULTS);
  await page.keys(KEY.enter);
  await type_quantity(page, "quantity focused", "2");
  await page.keys(KEY.enter);
  report.lines = await page.wait_for("the line", LINES_AND_PRODUCT, 1);
  await page.wait_for("can save", CAN_FINALISE, "F1 — SALVAR PEDIDO");
  // Saved, the order window ends.
  await ending_window(page.keys(KEY.F1));
  await page.client.switchToWindow(main);
  report.after_close = (await gone_handle(page, opened.handle)).length;
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
