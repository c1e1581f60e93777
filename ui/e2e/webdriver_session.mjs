// What the WebDriver clients of the real window share: starting WebKit's own WebDriver on a free
// port with a session on the test build, waits that end on the page's own changes (never on a
// timer), screenshots of the frame last drawn, finding elements by their visible labels, and key
// presses sent as WebDriver actions, as a keyboard would.
import { spawn } from "node:child_process";
import {
  appendFileSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import WebDriver from "webdriver";
import { WAIT_MS, wait_script } from "./page_wait.mjs";

export { WAIT_MS };

export function free_port() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const element_key = "element-6066-11e4-a52e-4f735466cecf";
export const xpath_text = (text) => `"${text.replace(/"/g, "")}"`;

const FRAMES_SCRIPT = `
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
`;

const A_FIELD_FOCUSED = `
const focused = document.activeElement;
return focused && (focused.tagName === "INPUT" || focused.tagName === "TEXTAREA") ? true : null;
`;

// WebDriver's key codes for the keys a cashier presses besides text.
export const KEY = {
  enter: "\uE007",
  tab: "\uE004",
  escape: "\uE00C",
  backspace: "\uE003",
  delete: "\uE017",
  F1: "\uE031",
  F2: "\uE032",
  F3: "\uE033",
  F4: "\uE034",
};

// Each step is also written to the error output as it starts, and to the file VEXUL_E2E_TRACE
// names if any (to follow a run live): a run that hangs shows where.
function step(report, text) {
  report.steps.push(text);
  process.stderr.write(`e2e: ${text}\n`);
  if (process.env.VEXUL_E2E_TRACE) appendFileSync(process.env.VEXUL_E2E_TRACE, `${text}\n`);
}

// One client's steps and findings, printed as one JSON line at the end.
export class Driven {
  constructor(client, report, shots) {
    this.client = client;
    this.report = report;
    this.shots = shots;
  }

  step(text) {
    step(this.report, text);
  }

  async wait_for(name, body, args = null) {
    step(this.report, `wait: ${name}`);
    let seen;
    try {
      seen = await this.client.executeAsyncScript(wait_script(body), [args]);
    } catch (error) {
      // WebKit's driver at times fails to read back a script's answer on a busy machine; a wait
      // only reads the page, so it is asked once more.
      if (!/Could not parse script result/.test(String(error))) throw error;
      step(this.report, `wait again: ${name}`);
      seen = await this.client.executeAsyncScript(wait_script(body), [args]);
    }
    if (seen && typeof seen === "object" && "gave_up" in seen)
      throw new Error(`gave up waiting: ${name} (the page showed: ${seen.shown ?? ""})`);
    return seen;
  }

  // Two animation frames later: what the page was about to draw is drawn.
  async settled() {
    await this.client.executeAsyncScript(FRAMES_SCRIPT, []);
  }

  async screenshot(name) {
    await this.settled();
    const png = Buffer.from(await this.client.takeScreenshot(), "base64");
    const file = join(this.shots, `${name}.png`);
    writeFileSync(file, png);
    step(this.report, `screenshot: ${name}`);
    return file;
  }

  async find(xpath) {
    const found = await this.client.findElement("xpath", xpath);
    if (!found || !found[element_key]) throw new Error(`not found: ${xpath}`);
    return found[element_key];
  }

  // The field of that label emptied and `text` typed into it, all as keys. What it held is deleted
  // key by key on both sides of the caret, not by WebDriver's clear: that empties the field from a
  // script, unseen by the page's own state of the field, and any draw of the page before the first
  // key typed puts the old text back, in front of the new (an e-mail typed after a sign-out became
  // the e-mail twice, which the form then refused to send).
  async type_into(label, text) {
    const input = await this.find(field(label));
    const held = await this.client.executeScript("return arguments[0].value.length;", [
      { [element_key]: input },
    ]);
    const keys = `${KEY.backspace.repeat(held)}${KEY.delete.repeat(held)}${text}`;
    if (keys) await this.client.elementSendKeys(input, keys);
  }

  // The button of that text, inside `within` (an XPath) when given.
  async press(text, within = "") {
    await this.client.elementClick(await this.find(`${within}${button(text)}`));
  }

  async click(xpath) {
    await this.client.elementClick(await this.find(xpath));
  }

  // Keys pressed and released one after the other on whatever has the focus, as a keyboard
  // sends them; a key of KEY or any character.
  async keys(...pressed) {
    const names = Object.fromEntries(Object.entries(KEY).map(([name, code]) => [code, name]));
    step(this.report, `keys: ${pressed.map((k) => names[k] ?? JSON.stringify(k)).join(" ")}`);
    await this.send_keys(pressed.flatMap((k) => (Object.values(KEY).includes(k) ? [k] : [...k])));
  }

  // Each key of `sequence` pressed and released, in one action.
  async send_keys(sequence) {
    const actions = sequence.flatMap((key) => [
      { type: "keyDown", value: key },
      { type: "keyUp", value: key },
    ]);
    await this.client.performActions([{ type: "key", id: "keyboard", actions }]);
    await this.client.releaseActions();
  }

  // What the focused field holds replaced by `text`, as keys. The field is first let draw what it
  // shows while focused (a money field turns "R$ 0,00" into "0,00" as it takes the focus); its text
  // is then deleted key by key on both sides of the caret, not selected: a window without the
  // system's focus (Xvfb has no window manager to give it) at times puts a selection back to a
  // caret after the text, and the keys typed would join what was there.
  async retype(text) {
    await this.wait_for("a field focused", A_FIELD_FOCUSED);
    await this.settled();
    const length = await this.client.executeScript(
      "return document.activeElement.value.length;",
      [],
    );
    step(this.report, `keys: ${length} characters deleted`);
    await this.send_keys([...Array(length).fill(KEY.backspace), ...Array(length).fill(KEY.delete)]);
    await this.keys(text);
  }
}

// A step that ends its window (the key or the click that saves and closes it): the window is often
// gone before the step's answer, which then says so.
export async function ending_window(step) {
  try {
    await step;
  } catch (error) {
    if (!/no such window/.test(String(error))) throw error;
  }
}

export const field = (label) => `//input[@id=//label[normalize-space()=${xpath_text(label)}]/@for]`;
export const button = (text) => `//button[normalize-space()=${xpath_text(text)}]`;

// The program the driver started: its child running `exe`, found in /proc.
export function program_pid(driver_pid, exe) {
  const wanted = realpathSync(exe);
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === driver_pid && readlinkSync(`/proc/${entry}/exe`) === wanted)
        return Number(entry);
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return null;
}

// Starts the driver and a session on the program, runs `scenario(driven, driver_pid)`, and ends
// both, filling `report` (`ok` once the scenario went through). A scenario that answers
// { killed: true } ended the program itself: its session is not asked to end. The program's own
// variables (data folder, cloud) pass through the driver to it.
export async function drive({ exe, shots, driver_program, report, scenario }) {
  const port = await free_port();
  // Its own process group, so that its end takes the program it started along. The program's
  // web process paints on the CPU: a driven view is composited (screenshots need it), and WebKit
  // then paints its tiles on GL threads of its own, which over the virtual display's software GL
  // at times crash the web process (a segfault in Mesa's swrast driver on a SkiaGPUWorker
  // thread), and WebKit ends the session with the page. Compositing stays on either way.
  const driver = spawn(driver_program, [`--port=${port}`], {
    stdio: ["ignore", "inherit", "inherit"],
    detached: true,
    env: { ...process.env, WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" },
  });
  const driver_ended = new Promise((resolve) =>
    driver.once("exit", (code, signal) => {
      step(report, `driver ended: ${signal ?? code}`);
      resolve();
    }),
  );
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
    step(report, "session");
    await client.setTimeouts(10_000, 120_000, WAIT_MS);
    const outcome = await scenario(new Driven(client, report, shots), driver.pid);
    if (outcome?.killed) client = null;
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
    // An ended session has closed the program: the driver alone is ended. After a failure the
    // program may still run, and goes with the driver's whole process group.
    try {
      process.kill(report.ok ? driver.pid : -driver.pid, "SIGTERM");
    } catch {
      // Already gone.
    }
    await driver_ended;
  }
  return report.ok === true;
}
