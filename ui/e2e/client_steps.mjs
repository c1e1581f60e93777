// What every WebDriver client of the main window shares: the settings the test that starts it
// gives (the program, the screenshots' folder, the account, the driver) and the conditions read
// in the main window on the way to its home page.

export function client_env() {
  return {
    exe: process.env.VEXUL_E2E_EXE,
    shots: process.env.VEXUL_E2E_SHOTS,
    email: process.env.VEXUL_E2E_EMAIL,
    password: process.env.VEXUL_E2E_PASSWORD,
    driver_program: process.env.VEXUL_E2E_DRIVER ?? "WebKitWebDriver",
  };
}

export const OFFLINE = `Object.defineProperty(navigator, "onLine", { configurable: true, get: () => false });
window.dispatchEvent(new Event("offline"));
return navigator.onLine;`;

export const FORM_SHOWN = `
const submit = [...document.querySelectorAll("button")].find((b) => b.textContent === "Entrar");
return submit && !submit.disabled ? true : null;
`;

export const HOME = `return document.body.innerText.includes("Bem-vindo ao VEXUL") ? true : null;`;

// The button of text `args`, once it can be pressed.
export const BUTTON_READY = `
const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === args);
return b && !b.disabled ? true : null;
`;
