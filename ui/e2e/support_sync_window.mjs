// An administrator at the real main window of a test build, through WebKit's own WebDriver, signed
// in online against the loopback cloud: the store's name saved under "Configurações" is delivered
// by the window's own sync runs until the form says "Cadastro sincronizado com a Central."; under
// "Suporte" a ticket with an image and then a second one are opened, the runs submit both, the
// support team answers the first, and the list marks it "Nova" while the second stays open; the
// first, opened, shows the answer and loses the mark. Screenshots of the synced form, of the list
// with the mark and of the answered conversation; one JSON line with what was read, checked by the
// test that starts this (tests/app).
//
// Environment: VEXUL_E2E_EXE (the program), VEXUL_E2E_SHOTS (the screenshot folder),
// VEXUL_E2E_EMAIL, VEXUL_E2E_PASSWORD, VEXUL_E2E_NAME (the store's new name), VEXUL_E2E_IMAGE (a
// PNG file to attach), VEXUL_E2E_DRIVER. Every wait ends on what it waits for, bounded by the
// driver's script time-out; nothing here waits for a fixed time.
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
import { drive, field } from "./webdriver_session.mjs";
import { client_env } from "./client_steps.mjs";

const { exe, shots, email, password, driver_program } = client_env();
const store_name = process.env.VEXUL_E2E_NAME;
const image = process.env.VEXUL_E2E_IMAGE;

const report = { steps: [] };

// The list once an entry is marked "Nova" and the header counts it: the subjects so marked, the
// subject of the open one and the header's count.
const MARKED = `
const list = document.querySelector('[aria-label="Meus chamados"]');
if (!list) return null;
const entries = [...list.querySelectorAll(".support-entry")];
const marked = entries.filter((e) => e.querySelector(".support-new")).map((e) => e.querySelector("strong").textContent);
const badge = document.querySelector(".shell-badge");
if (marked.length === 0 || !badge) return null;
const current = entries.find((e) => e.getAttribute("aria-current") === "true");
return {
  marked,
  current: current ? current.querySelector("strong").textContent : null,
  badge: badge.getAttribute("aria-label"),
};
`;
const entry = (subject) =>
  `//button[contains(concat(" ", @class, " "), " support-entry ")][strong[normalize-space()="${subject}"]]`;

async function scenario(page) {
  await sign_in(page, email, password);
  report.home = await page.wait_for("home", HOME);

  await page.click(`//a[normalize-space()="Configurações"]`);
  report.stored_name = await page.wait_for("store form", FIELD_VALUE, "Nome fantasia");
  // The runs' follow-up may refill an untouched form at any time: the name is replaced by keys
  // typed over the selected text, so the first key already makes it an edit.
  await page.click(field("Nome fantasia"));
  await page.retype(store_name);
  await page.press("Salvar dados da loja");
  report.profile_synced = await page.wait_for("store profile synced", NOTICE, {
    text: "Cadastro sincronizado com a Central.",
    within: 'form[aria-label="Dados da Loja"]',
  });
  report.profile_shot = await page.screenshot("support-sync-profile");

  await page.press("Suporte");
  report.picked = await new_ticket(page, {
    subject: "Gaveta não abre",
    description: "A gaveta não abre ao fechar a venda.",
    image,
  });
  await page.wait_for("first ticket listed", TICKETS, "Meus chamados (1)");
  await new_ticket(page, {
    subject: "Troca de bobina",
    description: "Qual bobina serve na impressora?",
  });
  await page.wait_for("second ticket listed", TICKETS, "Meus chamados (2)");
  report.marked = await page.wait_for("answer marked new", MARKED);
  report.marked_shot = await page.screenshot("support-sync-new-answer");

  await page.click(entry("Gaveta não abre"));
  report.conversation = await page.wait_for(
    "answered conversation",
    CONVERSATION,
    "Confira o cabo da gaveta.",
  );
  report.conversation_shot = await page.screenshot("support-sync-conversation");
  report.seen = await page.wait_for("answer seen", SEEN);
}

await drive({ exe, shots, driver_program, report, scenario });
process.stdout.write(`${JSON.stringify(report)}\n`);
process.exitCode = report.ok ? 0 : 1;
