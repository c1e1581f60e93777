#!/usr/bin/env node
// The reports screen drawn in the real window of a test build, through WebKit's own WebDriver: an
// administrator signed in offline on a shop of 50,000 sales (bench/reports_window_road writes its
// data folder) clicks "Relatórios", and the time runs in the page from the click to the second
// animation frame after the dashboard holds its metrics and its five charts with their marks
// (what the page was about to draw is drawn), so it holds the native read, the answer's way
// through the channel, its parse, the figures and the drawing. The floor, in the same run and
// start for start: the same screen of the same shop with no sales. Beside each time: the peak
// resident memory of the program's own process (VmHWM) and of the whole process tree's largest
// web process once drawn. Each figure is a median and p95 over the runs with its ratio to the
// floor. Never run by the test command; run it on an X display (xvfb-run) and under
// `taskset -c 0,1` for the two-core figures.
//
//   node bench/reports_window_bench.mjs [--exe build/test/vexul]
//        [--road build/test/bench/reports_window_road] [--runs 5] [--sales 50000]

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { drive, program_pid } from "../ui/e2e/webdriver_session.mjs";
import { FORM_SHOWN, HOME, OFFLINE } from "../ui/e2e/client_steps.mjs";
import { option_reader, quantile } from "./bench_cli.mjs";

const args = process.argv.slice(2);
const option = option_reader(args);
const exe = path.resolve(option("exe", "build/test/vexul"));
const road = path.resolve(
  option("road", path.join(path.dirname(exe), "bench", "reports_window_road")),
);
const runs = Number(option("runs", "5"));
const sales = Number(option("sales", "50000"));
const driver_program = process.env.VEXUL_E2E_DRIVER ?? "WebKitWebDriver";


// In the page: the click, then every change of the page until the dashboard is drawn (or the
// screen's failure line shows), then two animation frames; the time from the click.
const TIMED_OPEN = `
const done = arguments[arguments.length - 1];
const link = document.evaluate('//nav//*[self::a or self::button][normalize-space()="Relatórios"]', document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
if (!link) { done({ error: "no Relatórios link" }); return; }
const marks = ".recharts-bar-rectangle, .recharts-line-curve, .recharts-line-dot, .recharts-line-dots circle";
const seen = () => {
  const failure = document.querySelector('section[aria-label="Relatórios"] .kit-failure');
  if (failure) return { error: failure.textContent };
  const board = document.querySelector('section[aria-label="Dashboard gerencial"]');
  if (!board) return null;
  const charts = [...board.querySelectorAll("figure.reports-chart")];
  // A chart is drawn when its surface holds its data's marks, or it says it has none.
  const drawn = charts.filter((f) => f.querySelector(".reports-chart-empty") || (f.querySelector("svg.recharts-surface") && f.querySelector(marks)));
  if (charts.length < 5 || drawn.length < charts.length) return null;
  const metrics = Object.fromEntries([...board.querySelectorAll(".reports-metric")].map((m) => [m.querySelector("dt").textContent, m.querySelector("dd").textContent.replace(/\\u00a0/g, " ")]));
  return { metrics };
};
const start = performance.now();
const observer = new MutationObserver(() => {
  const value = seen();
  if (!value) return;
  observer.disconnect();
  requestAnimationFrame(() => requestAnimationFrame(() => done({ ...value, ms: performance.now() - start })));
});
observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
link.click();
`;

function status_mib(pid, name) {
  try {
    const line = fs
      .readFileSync(`/proc/${pid}/status`, "utf8")
      .split("\n")
      .find((l) => l.startsWith(`${name}:`));
    return line ? Number(line.split(/\s+/)[1]) / 1024 : null;
  } catch {
    return null;
  }
}

// The processes below `root` (WebKit's web and network processes are the program's children).
function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      out.push(child);
      walk(child);
    }
  };
  walk(root);
  return out;
}

async function open_reports(home) {
  process.env.LOCALAPPDATA = home;
  process.env.XDG_CONFIG_HOME = path.join(home, "roaming");
  const report = { steps: [] };
  let seen = null;
  await drive({
    exe,
    shots: home,
    driver_program,
    report,
    scenario: async (page, driver_pid) => {
      await page.client.executeScript(OFFLINE, []);
      await page.wait_for("sign-in form", FORM_SHOWN);
      await page.type_into("E-mail", "ana@loja.com");
      await page.type_into("Senha", "senha-da-ana");
      await page.press("Entrar");
      await page.wait_for("home", HOME);
      seen = await page.client.executeAsyncScript(TIMED_OPEN, []);
      const pid = program_pid(driver_pid, exe);
      if (pid && seen) {
        seen.program_peak_mib = status_mib(pid, "VmHWM");
        seen.web_peak_mib = Math.max(
          0,
          ...descendants(pid).map((child) => status_mib(child, "VmHWM") ?? 0),
        );
      }
    },
  });
  if (!report.ok || !seen || seen.error)
    throw new Error(
      `the reports screen was not drawn: ${JSON.stringify({ seen, report })}`,
    );
  return seen;
}

const base = fs.mkdtempSync(path.join(os.tmpdir(), "vexul-reports-window-"));
const homes = { [`${sales} sales`]: sales, "no sales (floor)": 0 };
const folders = {};
for (const [name, count] of Object.entries(homes)) {
  const home = path.join(base, count === 0 ? "empty" : "history");
  const made = spawnSync(
    road,
    [path.join(home, "br.com.vexul.desktop"), String(count)],
    {
      stdio: "inherit",
    },
  );
  if (made.status !== 0) throw new Error(`${road} failed for ${name}`);
  folders[name] = home;
}

const figures = Object.fromEntries(
  Object.keys(homes).map((name) => [name, []]),
);
try {
  // The two shops take turns, so that a busy moment of the machine falls on both alike.
  for (let run = 0; run < runs; ++run) {
    for (const name of Object.keys(homes)) {
      const seen = await open_reports(folders[name]);
      figures[name].push(seen);
      process.stderr.write(
        `run ${run + 1} ${name}: ${seen.ms.toFixed(0)} ms\n`,
      );
    }
  }
} finally {
  fs.rmSync(base, { recursive: true, force: true });
}

const floor = quantile(
  figures["no sales (floor)"].map((f) => f.ms),
  0.5,
);
console.log(
  `reports screen drawn, ${runs} runs; load average ${os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ")}`,
);
for (const [name, list] of Object.entries(figures)) {
  const ms = list.map((f) => f.ms);
  const median = quantile(ms, 0.5);
  console.log(
    `  ${name.padEnd(18)} median ${median.toFixed(0).padStart(6)} ms  p95 ${quantile(
      ms,
      0.95,
    )
      .toFixed(0)
      .padStart(6)} ms  ${(median / floor).toFixed(2).padStart(6)} x floor  ` +
      `program peak ${quantile(
        list.map((f) => f.program_peak_mib ?? 0),
        0.5,
      ).toFixed(0)} MiB  web process peak ${quantile(
        list.map((f) => f.web_peak_mib ?? 0),
        0.5,
      ).toFixed(0)} MiB`,
  );
  console.log(`    metrics: ${JSON.stringify(list.at(-1).metrics)}`);
}
