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
// pages among every process that maps them), each split by process (the program, WebKit's web and
// network processes) and by kind of mapping (anonymous, the GL stack, WebKit's libraries, other
// libraries, other files); and the tree's resident pages counted once ("alone": its PSS if nothing
// outside it mapped the same libraries; read from the page maps, so run it as root). Each figure is a median over the runs, with its p95 and its ratio to the
// floor measured in the same run, start for start: bench/bare_webview, one GTK window of the main
// window's size with one WebKitGTK view loading a one-line page, to its load, drawn uncomposited
// as the program's windows are (like for like); the composited floor, WebKit's default, is shown
// beside it for memory. The page's own phases from its navigation's start (its response, its
// script run, its load, its first screen) come from the probe's performance figures. The load average and the CPUs allowed are printed with the figures. Never
// run by the test command; run it under `taskset -c 0,1` for the two-core figures.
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
import { option_reader } from "./bench_cli.mjs";

const args = process.argv.slice(2);
const option = option_reader(args);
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
  return sorted[
    Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)
  ];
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

// What a mapping holds: the process's own heap and anonymous pages, the GL stack (Mesa's drivers and
// the LLVM they link), WebKit's and JavaScriptCore's libraries, the other libraries, other files.
function mappingKind(name) {
  if (
    name === "" ||
    name.startsWith("[heap]") ||
    name.startsWith("[stack") ||
    name.startsWith("[anon")
  )
    return "anonymous";
  if (
    /libLLVM|\/dri\/|libgallium|libEGL|libGLX|libGL\.|libglapi|libgbm|\/dev\/dri/.test(
      name,
    )
  )
    return "GL";
  if (/libwebkit|libjavascriptcore/i.test(name)) return "WebKit";
  if (name.startsWith("[")) return "anonymous";
  if (/\.so(\.|$)/.test(name)) return "libraries";
  return "files";
}
const kinds = ["anonymous", "GL", "WebKit", "libraries", "files"];

// PSS and private pages (USS) of one process, in KiB, in all and by kind of mapping.
function memoryKiB(pid) {
  const sum = {
    pss: 0,
    uss: 0,
    kinds: Object.fromEntries(kinds.map((k) => [k, { pss: 0, uss: 0 }])),
    ranges: [],
  };
  let text;
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return sum;
  }
  let kind = "files";
  let range = null;
  for (const line of text.split("\n")) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      kind = mappingKind(head[3].trim());
      range = [parseInt(head[1], 16), parseInt(head[2], 16)];
      continue;
    }
    if (range && /^Rss:\s+[1-9]/.test(line)) sum.ranges.push(range);
    const field = line.match(/^(Pss|Private_Clean|Private_Dirty):\s+(\d+) kB/);
    if (!field) continue;
    const key = field[1] === "Pss" ? "pss" : "uss";
    sum[key] += Number(field[2]);
    sum.kinds[kind][key] += Number(field[2]);
  }
  return sum;
}

// The role of a process of the tree: the program (or the floor), WebKit's web or network process.
function roleOf(pid) {
  try {
    const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    if (name.startsWith("WebKitWebProces")) return "web";
    if (name.startsWith("WebKitNetworkPr")) return "network";
  } catch {
    // gone meanwhile
  }
  return "ui";
}
const roles = ["ui", "web", "network"];

// The physical pages resident in `ranges` of `pid` (a set shared by the calls), from its page map;
// the bench runs as root to read the frame numbers.
const pageSize = 4096;
function addResidentPages(pid, ranges, pages) {
  let fd;
  try {
    fd = fs.openSync(`/proc/${pid}/pagemap`, "r");
  } catch {
    return;
  }
  try {
    for (const [start, end] of ranges) {
      for (let at = start; at < end; at += 8192 * pageSize) {
        const count = Math.min(8192, (end - at) / pageSize);
        const buffer = Buffer.alloc(count * 8);
        const read = fs.readSync(
          fd,
          buffer,
          0,
          buffer.length,
          (at / pageSize) * 8,
        );
        for (let i = 0; i + 8 <= read; i += 8) {
          const entry = buffer.readBigUInt64LE(i);
          if (entry >> 63n) pages.add(entry & ((1n << 55n) - 1n));
        }
      }
    }
  } catch {
    // gone meanwhile
  } finally {
    fs.closeSync(fd);
  }
}

// The tree's PSS and USS in MiB, with each role's and each kind of mapping's share, and its
// resident pages counted once ("alone"): what its PSS would be if no program outside it mapped
// the same libraries, which other engineers' web views on a shared machine do.
function treeMemoryMiB(pids) {
  const sum = { pss: 0, uss: 0, parts: {} };
  const pages = new Set();
  const add = (key, one) => {
    sum.parts[key] ??= { pss: 0, uss: 0 };
    sum.parts[key].pss += one.pss / 1024;
    sum.parts[key].uss += one.uss / 1024;
  };
  for (const pid of pids) {
    const one = memoryKiB(pid);
    sum.pss += one.pss / 1024;
    sum.uss += one.uss / 1024;
    add(roleOf(pid), one);
    for (const kind of kinds) add(`${roleOf(pid)} ${kind}`, one.kinds[kind]);
    addResidentPages(pid, one.ranges, pages);
  }
  sum.alone = pages.size === 0 ? null : (pages.size * pageSize) / 1048576;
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
  const logFile = path.join(
    localAppData,
    "br.com.vexul.desktop",
    "logs",
    "startup.log",
  );
  const before = fs.existsSync(logFile)
    ? fs.readFileSync(logFile, "utf8").length
    : 0;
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
  let page = null;
  while (screenMs === null) {
    const elapsed = Number(process.hrtime.bigint() - started) / 1e6;
    if (elapsed > loadTimeoutMs) break;
    if (fs.existsSync(logFile)) {
      const text = fs.readFileSync(logFile, "utf8").slice(before);
      if (loadedMs === null && text.includes("main: page event=Finished"))
        loadedMs = elapsed;
      const shown = text.match(/test: first screen (\{.*\})/);
      if (shown) {
        screenMs = elapsed;
        screenCpuMs = cpuMs(processTree(child.pid));
        page = JSON.parse(shown[1]).page ?? null;
      } else if (text.includes("test: first screen failed")) break;
    }
    if (screenMs === null) await sleep(2);
  }
  const waited = Number(process.hrtime.bigint() - started) / 1e6;
  if (waited < settleMs) await sleep(settleMs - waited);
  const tree = processTree(child.pid);
  const { pss, uss, alone, parts } = treeMemoryMiB(tree);
  killTree(processTree(child.pid));
  await new Promise((resolve) =>
    child.exitCode !== null ? resolve() : child.on("exit", resolve),
  );
  return {
    loadedMs,
    screenMs,
    cpuMs: screenCpuMs,
    page,
    pss,
    uss,
    alone,
    parts,
    processes: tree.length,
  };
}

// The floor: a bare web view (`mode`: composited or uncomposited) to the load of a one-line page,
// and its tree's memory after `settleMs`.
async function floorOnce(display, dataFolder, mode) {
  const started = process.hrtime.bigint();
  const child = spawn(floorExe, [dataFolder, mode], {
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
  const { pss, uss, alone, parts } = treeMemoryMiB(tree);
  killTree(processTree(child.pid));
  await new Promise((resolve) =>
    child.exitCode !== null ? resolve() : child.on("exit", resolve),
  );
  return {
    loadedMs,
    screenMs: loadedMs,
    cpuMs: loadedCpuMs,
    pss,
    uss,
    alone,
    parts,
    processes: tree.length,
  };
}

// `floor` is the like-for-like floor (uncomposited, as the program's own windows); `composited`,
// WebKit's default, is shown beside it for memory.
function report(name, list, floor, composited) {
  const times = (key) => list.map((r) => r[key]).filter((v) => v !== null);
  const loads = times("loadedMs");
  const screens = times("screenMs");
  const cpu = times("cpuMs");
  const pss = list.map((r) => r.pss);
  const uss = list.map((r) => r.uss);
  const alone = list.map((r) => r.alone).filter((v) => v !== null);
  const ratio = (value, base) =>
    floor ? ` (${(value / base).toFixed(2)} x floor)` : "";
  const both = (value, key) =>
    composited
      ? ` (${(value / floor[key]).toFixed(2)} x floor, ${(value / composited[key]).toFixed(2)} x composited floor)`
      : ratio(value, floor?.[key]);
  if (screens.length < list.length)
    console.log(
      `  ${name}: ${list.length - screens.length} starts never drew a screen`,
    );
  const figures = {
    load: median(loads),
    screen: median(screens),
    cpu: median(cpu),
    pss: median(pss),
    uss: median(uss),
    alone: alone.length ? median(alone) : null,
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
  // The page's own phases, from its navigation's start (the probe's performance figures).
  const phases = list.map((r) => r.page).filter(Boolean);
  if (phases.length) {
    const phase = (key) =>
      median(phases.map((p) => p[key]).filter((v) => v !== undefined));
    console.log(
      `    in the page, from its navigation: its response ${phase("response")} ms, its script run ${phase("content_loaded")} ms, its load ${phase("load")} ms, its first screen ${phase("screen")} ms (medians)`,
    );
  }
  console.log(
    `    CPU of the tree, to the ${floor ? "first screen" : "load"}  median ${figures.cpu.toFixed(0)} ms${ratio(figures.cpu, floor?.cpu)}, p95 ${p95(cpu).toFixed(0)} ms`,
  );
  console.log(
    `    PSS at ${settleMs / 1000} s          median ${figures.pss.toFixed(1)} MiB${both(figures.pss, "pss")}, p95 ${p95(pss).toFixed(1)} MiB`,
  );
  console.log(
    `    private (USS) at ${settleMs / 1000} s median ${figures.uss.toFixed(1)} MiB${both(figures.uss, "uss")}, p95 ${p95(uss).toFixed(1)} MiB`,
  );
  if (figures.alone !== null) {
    console.log(
      `    resident, alone, at ${settleMs / 1000} s median ${figures.alone.toFixed(1)} MiB${both(figures.alone, "alone")}, p95 ${p95(alone).toFixed(1)} MiB`,
    );
  }
  // Where it sits: each process's median, and within it each kind of mapping of 1 MiB or more.
  for (const role of roles) {
    const part = (key) => list.map((r) => r.parts[key] ?? { pss: 0, uss: 0 });
    const whole = part(role);
    if (whole.every((p) => p.pss === 0)) continue;
    const shares = kinds
      .map((kind) => {
        const one = part(`${role} ${kind}`);
        const m = {
          pss: median(one.map((p) => p.pss)),
          uss: median(one.map((p) => p.uss)),
        };
        return m.pss >= 1
          ? `${kind} ${m.pss.toFixed(1)}/${m.uss.toFixed(1)}`
          : null;
      })
      .filter(Boolean)
      .join(", ");
    console.log(
      `      ${role} process PSS/USS ${median(whole.map((p) => p.pss)).toFixed(1)}/${median(whole.map((p) => p.uss)).toFixed(1)} MiB: ${shares}`,
    );
  }
  return figures;
}

async function main() {
  for (const file of [exe, floorExe])
    if (!fs.existsSync(file)) throw new Error(`${file} does not exist`);
  const { server, display } = startXvfb();
  await sleep(500);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "vexul-startup-"));
  const loadBefore = os.loadavg()[0].toFixed(2);
  const results = { existing: [], first: [], floor: [], composited: [] };
  try {
    const existing = path.join(scratch, "existing");
    fs.mkdirSync(existing);
    await startOnce(display, existing); // makes the folder: every later start finds it
    for (let run = 0; run < runs; ++run) {
      const floorFolder = (mode) =>
        fs.mkdtempSync(path.join(scratch, `floor-${mode}-`));
      results.floor.push(
        await floorOnce(display, floorFolder("uncomposited"), "uncomposited"),
      );
      results.composited.push(
        await floorOnce(display, floorFolder("composited"), "composited"),
      );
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
  console.log(
    "  (PSS/USS by process and kind of mapping, in MiB, each a median of the runs)",
  );
  const composited = report(
    "floor: a bare web view, one-line page, composited",
    results.composited,
    null,
  );
  const floor = report(
    "floor: the same, uncomposited (as the program's windows)",
    results.floor,
    null,
  );
  report("existing data folder", results.existing, floor, composited);
  report("first start (new data folder)", results.first, floor, composited);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
