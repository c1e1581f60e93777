#!/usr/bin/env node
// The interface's half of the reports screen at 50,000 sales, run in Node over an answer of
// `reports_read` written by bench/reports_read_bench (VEXUL_REPORTS_ANSWER=<file>): the page's own
// parse of the answer (the floor: what the channel costs before any screen code runs), the
// snapshot read from it, the dashboard's figures (its first tab, "Mês atual") with its metrics and
// charts, and one detailed report built from them. Each is a median and p95 over the runs with
// its ratio to the floor measured in the same run, and the heap after the screen's data is made.
// This is V8, not the window's JavaScriptCore, and it does not lay out or paint: the figures are
// the screen code's own share of the time to the screen drawn, not that time.
//
//   node bench/reports_screen_bench.mjs <answer.json> [--runs 9] [--today 2026-12-28]
//
// Run it with --expose-gc for the heap figure to be taken after a collection.

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { option_reader, quantile } from "./bench_cli.mjs";

const args = process.argv.slice(2);
const option = option_reader(args);
const file = args.find(
  (a, i) => !a.startsWith("--") && (i === 0 || !args[i - 1].startsWith("--")),
);
if (!file) {
  console.error(
    "usage: node bench/reports_screen_bench.mjs <answer.json> [--runs 9] [--today YYYY-MM-DD]",
  );
  process.exit(2);
}
const runs = Number(option("runs", "9"));
const today = option("today", "2026-12-28");

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../ui");
process.chdir(ui);
const { createServer } = await import(
  path.join(ui, "node_modules/vite/dist/node/index.js")
);
const server = await createServer({
  root: ui,
  configFile: false,
  logLevel: "error",
  server: { middlewareMode: true, hmr: false },
  appType: "custom",
  define: { __VEXUL_CLOUD__: "{}", __VEXUL_VENDOR_WEB__: '""' },
});
const load = (module) => server.ssrLoadModule(module);
const { read_snapshot } = await load("/src/domain/reports/snapshot.ts");
const { sales_figures } = await load("/src/domain/reports/figures.ts");
const { preset_period } = await load("/src/domain/reports/period.ts");
const { dashboard_metrics, dashboard_charts } = await load(
  "/src/screens/reports/dashboard.tsx",
);
const { REPORT_GROUPS } = await load("/src/screens/reports/catalog.ts");

const text = fs.readFileSync(file, "utf8");
const period = preset_period("month", today);
const filter = {
  ...period,
  product: "",
  client: "",
  terminal: "",
  operator: "",
};
const first_report = REPORT_GROUPS[0].reports[0];

const steps = {
  "parse (floor)": () => JSON.parse(text),
  "parse + snapshot": () => read_snapshot(JSON.parse(text)),
  "parse + snapshot + dashboard": () => {
    const snapshot = read_snapshot(JSON.parse(text));
    const figures = sales_figures(snapshot, filter);
    return [dashboard_metrics(figures), dashboard_charts(figures, "")];
  },
  [`parse + snapshot + "${first_report.title}"`]: () => {
    const snapshot = read_snapshot(JSON.parse(text));
    const figures = sales_figures(snapshot, filter);
    return first_report.build({ snapshot, filter, figures });
  },
};

const times = Object.fromEntries(Object.keys(steps).map((name) => [name, []]));
// The steps take turns, so that a busy moment of the machine falls on all of them alike.
for (let run = 0; run < runs; ++run) {
  for (const [name, step] of Object.entries(steps)) {
    globalThis.gc?.();
    const start = performance.now();
    step();
    times[name].push(performance.now() - start);
  }
}

globalThis.gc?.();
const before = process.memoryUsage().heapUsed;
const kept = steps["parse + snapshot + dashboard"]();
const snapshot = read_snapshot(JSON.parse(text));
globalThis.gc?.();
const after = process.memoryUsage().heapUsed;

const answer = JSON.parse(text);
console.log(
  `answer ${(text.length / 1048576).toFixed(1)} MB, ${answer.sales?.length ?? 0} sales, ` +
    `${answer.products?.length ?? 0} products; period ${period.from}..${period.to}; ${runs} runs`,
);
const floor = times["parse (floor)"].slice().sort((a, b) => a - b);
const floor_median = quantile(floor, 0.5);
for (const [name, list] of Object.entries(times)) {
  const sorted = list.slice().sort((a, b) => a - b);
  const median = quantile(sorted, 0.5);
  console.log(
    `  ${name.padEnd(48)} median ${median.toFixed(1).padStart(8)} ms  p95 ${quantile(
      sorted,
      0.95,
    )
      .toFixed(1)
      .padStart(
        8,
      )} ms  ${(median / floor_median).toFixed(2).padStart(6)} x floor`,
  );
}
console.log(
  `  heap held by the snapshot and its figures: ${((after - before) / 1048576).toFixed(1)} MB` +
    (globalThis.gc ? "" : " (without --expose-gc: not collected first)"),
);
void kept;
void snapshot;
await server.close();
