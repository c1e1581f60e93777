// A 50,000-row catalogue import end to end, as a shop runs it, each step in the process that runs
// it in the product:
// - the interface half under Node with the import worker's own code
//   (ui/scripts/catalog_import_bench.mjs --road): the XLSX file read, the plan made against a
//   catalogue of 10,000 products, the begin's message text made as the bridge makes it;
// - the native half through the real assembly (catalog_import_road run): that message posted (the
//   plan checked and recorded, the store copied), then the 500 chunks in order.
// The store is made beforehand by a process of its own and copied for every repetition, so each
// process's peak memory is its own work. Each repetition runs in new processes; the report gives the
// median of each step, of the total and of each process's peak, with each step's ratio to its
// process's floor (under Node one plain pass over the file's bytes and the read rows; natively one
// plain scan of the cached documents) and the load average.
//
//   node bench/catalog_import_road.mjs [repetitions]      (3 by default)
//   VEXUL_IMPORT_ROAD=path/to/catalog_import_road         (default build/test/bench/...)
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { randomUUID } from "node:crypto";

const root = new URL("..", import.meta.url).pathname;
const native =
  process.env.VEXUL_IMPORT_ROAD ??
  join(root, "build/test/bench/catalog_import_road");
const repetitions = Number(process.argv[2] ?? 3);
const json_line = (text) => JSON.parse(text.trim().split("\n").at(-1));
const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const work = mkdtempSync(join(tmpdir(), "catalog-import-road-"));
const store = join(work, "store");
const runs = [];
const loads = [loadavg()[0]];
try {
  execFileSync(native, ["make", store], {
    stdio: ["ignore", "inherit", "inherit"],
  });
  for (let r = 0; r < repetitions; r += 1) {
    const folder = join(work, `run-${r}`);
    cpSync(store, folder, { recursive: true });
    const job = randomUUID();
    const ui = json_line(
      execFileSync(
        process.execPath,
        [
          join(root, "ui/scripts/catalog_import_bench.mjs"),
          "--road",
          folder,
          job,
        ],
        {
          cwd: join(root, "ui"),
          encoding: "utf8",
          stdio: ["ignore", "pipe", "inherit"],
        },
      ),
    );
    const engine = json_line(
      execFileSync(
        native,
        ["run", folder, join(folder, "begin.message"), job],
        {
          encoding: "utf8",
          stdio: ["ignore", "pipe", "inherit"],
          maxBuffer: 1 << 20,
        },
      ),
    );
    if (engine.created !== 50_000 || engine.chunk_count !== 500)
      throw new Error(
        `created ${engine.created} products in ${engine.chunk_count} chunks`,
      );
    rmSync(folder, { recursive: true });
    const total =
      ui.read_ms + ui.plan_ms + ui.text_ms + engine.begin_ms + engine.chunks_ms;
    runs.push({ ...ui, ...engine, total_ms: total });
    loads.push(loadavg()[0]);
    console.log(
      `  repetition ${r + 1}: ${(total / 1000).toFixed(1)} s in all, ` +
        `interface ${ui.peak_mib.toFixed(0)} MiB, native ${Math.max(engine.begin_peak_mib, engine.chunks_peak_mib).toFixed(0)} MiB`,
    );
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const m = (key) => median(runs.map((run) => run[key]));
const ui_floor = m("floor_ms");
const native_floor = m("scan_floor_ms");
console.log(
  `50,000 rows into a store of 10,000 products, ${repetitions} repetitions, load ${loads.map((l) => l.toFixed(1)).join(" ")}`,
);
const row = (name, ms, floor, where) =>
  console.log(
    `  ${name.padEnd(22)} median ${ms.toFixed(1).padStart(9)} ms  ${(ms / floor).toFixed(1).padStart(9)} x the ${where} floor`,
  );
console.log(
  `  floor (interface)      median ${ui_floor.toFixed(3).padStart(9)} ms`,
);
console.log(
  `  floor (native)         median ${native_floor.toFixed(3).padStart(9)} ms`,
);
row("read the file", m("read_ms"), ui_floor, "interface");
row("plan", m("plan_ms"), ui_floor, "interface");
row("begin message text", m("text_ms"), ui_floor, "interface");
row("begin with its copy", m("begin_ms"), native_floor, "native");
row("500 chunks", m("chunks_ms"), native_floor, "native");
console.log(
  `    chunk median ${m("chunk_median_ms").toFixed(1)} ms, longest ${m("chunk_longest_ms").toFixed(1)} ms (the longest gate hold)`,
);
row("in all", m("total_ms"), native_floor, "native");
console.log(
  `  begin message ${(m("message_bytes") / 1024 / 1024).toFixed(1)} MiB`,
);
console.log(
  `  peak memory, interface process: ${m("peak_mib").toFixed(0)} MiB ` +
    `(${(m("peak_mib") / m("loaded_peak_mib")).toFixed(2)} x its ${m("loaded_peak_mib").toFixed(0)} MiB with its code and file loaded)`,
);
console.log(
  `  peak memory, native process: ${m("signed_in_peak_mib").toFixed(0)} MiB signed in, ` +
    `${m("begin_peak_mib").toFixed(0)} MiB over the begin, ${m("chunks_peak_mib").toFixed(0)} MiB over the chunks`,
);
