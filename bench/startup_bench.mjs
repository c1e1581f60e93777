#!/usr/bin/env node
// Start-up and idle memory of the real program under Xvfb, started again and again:
// - "existing data folder": a folder made by an earlier start (its databases there already);
// - "first start": a new, empty data folder each time;
// two times from the start of the process: to the main page's load event (the startup log's
// "main: page event=Finished") and to its first screen drawn (the test build's "test: first
// screen" line: the root holds a screen and nothing in it is loading; the screens load after the
// page's own script, so this is the time the goals speak of); the CPU time the process tree has
// used by then (steadier than the time on a busy machine); and the memory of the whole tree (the
// program and its web view's processes) 6 s after the start: PSS, which the goal names, and the
// private pages (USS), which other programs on the machine do not move (PSS shares a library's
// pages among every process that maps them). Each figure is a median over the runs, with its p95
// and its ratio to the floor measured in the same run, start for start: bench/bare_webview, one
// GTK window of the main window's size with one WebKitGTK view loading a one-line page, to its
// load. The load average and the CPUs allowed are printed with the figures. Never run by the test
// command; run it under `taskset -c 0,1` for the two-core figures.
//
//   node bench/startup_bench.mjs [--exe build/test/vexul] [--floor build/test/bench/bare_webview]
//                                [--runs 9] [--settle 6000]
//
// It needs a test build (VEXUL_TEST_BUILD) for the first-screen line; VEXUL_TEST_STAY_OPEN keeps
// that build running after its probe.

import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const exe = path.resolve(option("exe", "build/test/vexul"));
const floorExe = path.resolve(
  option("floor", path.join(path.dirname(exe), "bench", "bare_webview")),
);
const runs = Number(option("runs", "9"));
const settleMs = Number(option("settle", "6000"));
const loadTimeoutMs = 30000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length % 2
    ? sorted[(sorted.length - 1) / 2]
    : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
};
const p95 = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)];
};

function startXvfb() {
  for (let display = 91; display < 140; ++display) {
    if (fs.existsSync(`/tmp/.X${display}-lock`)) continue;
    const server = spawn(
      "Xvfb",
      [`:${display}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
      {
        stdio: "ignore",
      },
    );
    return { server, display: `:${display}` };
  }
  throw new Error("no free display");
}

// Every process whose parent chain leads to `root`, root included.
function processTree(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parents.set(Number(entry), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (tree.includes(parent) && !tree.includes(pid)) {
        tree.push(pid);
        grew = true;
      }
    }
  }
  return tree;
}

function memoryKiB(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) =>
      Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
    return { pss: field("Pss"), uss: field("Private_Clean") + field("Private_Dirty") };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

function treeMemoryMiB(pids) {
  const sum = { pss: 0, uss: 0 };
  for (const pid of pids) {
    const one = memoryKiB(pid);
    sum.pss += one.pss / 1024;
    sum.uss += one.uss / 1024;
  }
  return sum;
}

// The CPU time the processes have used so far, in milliseconds (their user and system time).
const ticksPerSecond = Number(
  spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim() || 100,
);
function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return (ticks * 1000) / ticksPerSecond;
}

function killTree(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
}

// One start: milliseconds to the main page's load and to its first screen, and the tree's PSS in
// MiB after `settleMs`.
async function startOnce(display, localAppData) {
  const logFile = path.join(localAppData, "br.com.vexul.desktop", "logs", "startup.log");
  const before = fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8").length : 0;
  const started = process.hrtime.bigint();
  const child = spawn(exe, [], {
    stdio: "ignore",
    env: {
      ...process.env,
      DISPLAY: display,
      LOCALAPPDATA: localAppData,
      XDG_CONFIG_HOME: path.join(localAppData, "roaming"),
      VEXUL_TEST_STAY_OPEN: "1",
      VEXUL_TEST_FIRST_SCREEN: "1",
    },
  });
  let loadedMs = null;
  let screenMs = null;
  let screenCpuMs = null;
  while (screenMs === null) {
    const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
    if (elapsed > loadTimeoutMs) break;
    if (fs.existsSync(logFile)) {
      const text = fs.readFileSync(logFile, "utf8").slice(before);
      if (loadedMs === null && text.includes("main: page event=Finished")) loadedMs = elapsed;
      if (text.includes("test: first screen {")) {
        screenMs = elapsed;
        screenCpuMs = cpuMs(processTree(child.pid));
      } else if (text.includes("test: first screen failed")) break;
    }
    if (screenMs === null) await sleep(2);
  }
  const waited = Number(process.hrtime.bigint() - started) / 1e6;
  if (waited < settleMs) await sleep(settleMs - waited);
  const tree = processTree(child.pid);
  const { pss, uss } = treeMemoryMiB(tree);
  killTree(processTree(child.pid));
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on("exit", resolve)));
  return { loadedMs, screenMs, cpuMs: screenCpuMs, pss, uss, processes: tree.length };
}

// The floor: a bare web view to the load of a one-line page, and its tree's PSS after `settleMs`.
async function floorOnce(display, dataFolder) {
  const started = process.hrtime.bigint();
  const child = spawn(floorExe, [dataFolder], {
    stdio: ["ignore", "pipe", "ignore"],
    env: { ...process.env, DISPLAY: display },
  });
  let loadedCpuMs = null;
  const loadedMs = await new Promise((resolve) => {
    let seen = "";
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      if (seen.includes("loaded")) {
        loadedCpuMs = cpuMs(processTree(child.pid));
        resolve(Number(process.hrtime.bigint() - started) / 1e6);
      }
    });
    child.on("exit", () => resolve(null));
    setTimeout(() => resolve(null), loadTimeoutMs);
  });
  const waited = Number(process.hrtime.bigint() - started) / 1e6;
  if (waited < settleMs) await sleep(settleMs - waited);
  const tree = processTree(child.pid);
  const { pss, uss } = treeMemoryMiB(tree);
  killTree(processTree(child.pid));
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on("exit", resolve)));
  return { loadedMs, screenMs: loadedMs, cpuMs: loadedCpuMs, pss, uss, processes: tree.length };
}

function report(name, list, floor) {
  const times = (key) => list.map((r) => r[key]).filter((v) => v !== null);
  const loads = times("loadedMs");
  const screens = times("screenMs");
  const cpu = times("cpuMs");
  const pss = list.map((r) => r.pss);
  const uss = list.map((r) => r.uss);
  const ratio = (value, base) => (floor ? ` (${(value / base).toFixed(2)} x floor)` : "");
  if (screens.length < list.length)
    console.log(`  ${name}: ${list.length - screens.length} starts never drew a screen`);
  const figures = {
    load: median(loads),
    screen: median(screens),
    cpu: median(cpu),
    pss: median(pss),
    uss: median(uss),
  };
  console.log(`  ${name} (${median(list.map((r) => r.processes))} processes)`);
  console.log(
    `    to the page's load   median ${figures.load.toFixed(0)} ms${ratio(figures.load, floor?.load)}, p95 ${p95(loads).toFixed(0)} ms`,
  );
  if (floor) {
    console.log(
      `    to the first screen  median ${figures.screen.toFixed(0)} ms${ratio(figures.screen, floor.screen)}, p95 ${p95(screens).toFixed(0)} ms`,
    );
  }
  console.log(
    `    CPU of the tree, to the ${floor ? "first screen" : "load"}  median ${figures.cpu.toFixed(0)} ms${ratio(figures.cpu, floor?.cpu)}, p95 ${p95(cpu).toFixed(0)} ms`,
  );
  console.log(
    `    PSS at ${settleMs / 1000} s          median ${figures.pss.toFixed(1)} MiB${ratio(figures.pss, floor?.pss)}, p95 ${p95(pss).toFixed(1)} MiB`,
  );
  console.log(
    `    private (USS) at ${settleMs / 1000} s median ${figures.uss.toFixed(1)} MiB${ratio(figures.uss, floor?.uss)}, p95 ${p95(uss).toFixed(1)} MiB`,
  );
  return figures;
}

async function main() {
  for (const file of [exe, floorExe])
    if (!fs.existsSync(file)) throw new Error(`${file} does not exist`);
  const { server, display } = startXvfb();
  await sleep(500);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "vexul-startup-"));
  const loadBefore = os.loadavg()[0].toFixed(2);
  const results = { existing: [], first: [], floor: [] };
  try {
    const existing = path.join(scratch, "existing");
    fs.mkdirSync(existing);
    await startOnce(display, existing); // makes the folder: every later start finds it
    for (let run = 0; run < runs; ++run) {
      results.floor.push(await floorOnce(display, fs.mkdtempSync(path.join(scratch, "floor-"))));
      results.existing.push(await startOnce(display, existing));
      const fresh = path.join(scratch, `first-${run}`);
      fs.mkdirSync(fresh);
      results.first.push(await startOnce(display, fresh));
    }
  } finally {
    server.kill("SIGKILL");
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  const affinity = spawnSync("taskset", ["-pc", String(process.pid)], {
    encoding: "utf8",
  }).stdout.trim();
  console.log(
    `${exe}, ${runs} runs, load average ${loadBefore} at the start, ` +
      `${os
        .loadavg()
        .map((l) => l.toFixed(2))
        .join(" ")} at the end; ${affinity}`,
  );
  const floor = report("floor: a bare web view, one-line page", results.floor, null);
  report("existing data folder", results.existing, floor);
  report("first start (new data folder)", results.first, floor);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
