// The interface half of a 50,000-row catalogue import, under Node with the import worker's own
// code: an XLSX file of 50,000 products read as the worker reads it, its columns guessed and the
// plan made against a catalogue of 10,000 products, the plan then written as the text the begin
// sends. Every column is mapped and has a value, since each unmapped or empty one adds a warning
// to every row of the plan and the begin takes at most 32 MiB of it. A child process bundles the
// worker's modules (with Vite, which the measuring process never loads) and makes the file, so the
// peak memory is the reading and planning process's own. Five repetitions; the median of each
// step, its ratio to the floor (one plain pass over the file's bytes and the read rows, summing
// them) and the process's peak memory with its ratio to the peak once the code and file are
// loaded. The text is the message the bridge posts for the begin: the plan as it is recorded, in
// its call.
//
//   node scripts/catalog_import_bench.mjs [repetitions]
//   node scripts/catalog_import_bench.mjs --road FOLDER JOB
//     one repetition for bench/catalog_import_road.mjs: the begin's message for JOB is written to
//     FOLDER/begin.message and the figures to standard output as one JSON line.
import { resourceUsage } from "node:process";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const ROWS = 50_000;
const EXISTING = 10_000;
const making = process.argv[2] === "--make" ? process.argv[3] : null;
const road =
  process.argv[2] === "--road" ? { folder: process.argv[3], job: process.argv[4] } : null;
const repetitions = road ? 1 : Number(process.argv[2] ?? 5);
const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const root = new URL("..", import.meta.url).pathname;
const MODULES = {
  read_import_file: "src/domain/catalog_import/read_file.ts",
  guess_mapping: "src/domain/catalog_import/fields.ts",
  plan_import: "src/domain/catalog_import/planner.ts",
  recorded_plan: "src/domain/catalog_import/planner.ts",
  workbook_bytes: "src/domain/catalog_export/workbook.ts",
};

// The child: the modules bundled into `folder`/bench.mjs, then the file written with them.
async function make(folder) {
  const { build } = await import("vite");
  const entry = join(folder, "entry.ts");
  writeFileSync(
    entry,
    Object.entries(MODULES)
      .map(([name, path]) => `export { ${name} } from ${JSON.stringify(join(root, path))};`)
      .join("\n"),
  );
  await build({
    configFile: false,
    root,
    logLevel: "error",
    build: {
      ssr: entry,
      outDir: folder,
      emptyOutDir: false,
      minify: false,
      rollupOptions: { output: { entryFileNames: "bench.mjs" } },
    },
    ssr: { noExternal: true },
  });
  const { workbook_bytes } = await import(pathToFileURL(join(folder, "bench.mjs")).href);
  return workbook_bytes;
}

const headers = [
  "SKU",
  "Descrição",
  "EAN",
  "Preço",
  "Custo",
  "Qtd",
  "Marca",
  "Categoria",
  "Fornecedor",
  "Estoque mínimo",
  "Unidade",
];
const rows = [];
for (let n = 0; making !== null && n < ROWS; n += 1) {
  rows.push([
    `IMP-${n}`,
    `Produto importado ${n}`,
    String(7_800_000_000_000 + n),
    `${(n % 900) + 1},90`,
    `${(n % 400) + 1},10`,
    n % 50,
    n % 2 === 0 ? "Boa Vista" : "",
    ["Mercearia", "Limpeza", "Bebidas"][n % 3],
    "Distribuidora Sul",
    n % 5,
    "UN",
  ]);
}
if (making !== null) {
  const workbook_bytes = await make(making);
  writeFileSync(
    join(making, "produtos.xlsx"),
    workbook_bytes({ sheet: "Produtos", headers, rows, widths: headers.map(() => 16) }),
  );
  process.exit(0);
}
const folder = mkdtempSync(join(tmpdir(), "catalog-import-"));
const made = spawnSync(process.execPath, [process.argv[1], "--make", folder], { stdio: "inherit" });
if (made.status !== 0) throw new Error("the file was not made");
const { read_import_file, guess_mapping, plan_import, recorded_plan } = await import(
  pathToFileURL(join(folder, "bench.mjs")).href
);
const bytes = new Uint8Array(readFileSync(join(folder, "produtos.xlsx")));
rmSync(folder, { recursive: true });
const products = [];
for (let n = 0; n < EXISTING; n += 1) {
  products.push({
    id: `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`,
    internal_code: `P${n}`,
    name: `PRODUTO DA LOJA ${n}`,
    external_sku: `LOJA-${n}`,
    barcode: String(7_890_000_000_000 + n),
    admin_revision: 1,
    stock_quantity: 10,
    status: "active",
    deleted: false,
  });
}
const directories = [
  {
    key: "brand:b0000000-0000-4000-8000-000000000001",
    revision: 1,
    document: { name: "Boa Vista", deleted: false },
  },
];

// The memory floor: the process with the worker's code, the file's bytes and the catalogue loaded.
const loaded_mib = resourceUsage().maxRSS / 1024;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const times = { floor: [], read: [], plan: [], text: [] };
let plan_bytes = 0;
let created = 0;
let message = "";
for (let r = 0; r < repetitions; r += 1) {
  let started = performance.now();
  const sheets = read_import_file(bytes, "produtos.xlsx", "utf-8");
  times.read.push(performance.now() - started);

  started = performance.now();
  let sum = 0;
  for (let i = 0; i < bytes.length; i += 1) sum += bytes[i];
  for (const row of sheets[0].rows) for (const cell of row) sum += String(cell ?? "").length;
  times.floor.push(performance.now() - started);
  if (sum < 0) throw new Error("unreachable");

  started = performance.now();
  const plan = await plan_import(
    {
      file: "produtos.xlsx",
      sheet: sheets[0],
      header: 0,
      mapping: guess_mapping(sheets[0].rows[0]),
      policy: "review",
      stockPolicy: "balance",
      decimal: ",",
      products,
      directories,
    },
    () => {},
    async () => {},
  );
  times.plan.push(performance.now() - started);
  created = plan.rows.filter((row) => row.action === "create").length;

  started = performance.now();
  message = JSON.stringify({
    cmd: "catalog_import_begin",
    args: { store: STORE, job: road?.job ?? crypto.randomUUID(), plan: recorded_plan(plan) },
  });
  times.text.push(performance.now() - started);
  // Its size in UTF-8 without a second copy of the text.
  plan_bytes = Buffer.byteLength(message, "utf8");
  if (!road) message = "";
}
if (created !== ROWS) throw new Error(`the plan creates ${created} products, not ${ROWS}`);
const floor = median(times.floor);
const peak_mib = resourceUsage().maxRSS / 1024;
if (road) {
  writeFileSync(join(road.folder, "begin.message"), message);
  const figures = Object.fromEntries(Object.entries(times).map(([k, v]) => [`${k}_ms`, median(v)]));
  console.log(
    JSON.stringify({
      ...figures,
      message_bytes: plan_bytes,
      peak_mib,
      loaded_peak_mib: loaded_mib,
    }),
  );
  process.exit(0);
}
console.log(`${ROWS} rows, ${EXISTING} products in the catalogue, ${repetitions} repetitions`);
for (const [name, values] of Object.entries(times)) {
  const m = median(values);
  console.log(
    `  ${name.padEnd(6)} median ${m.toFixed(1).padStart(9)} ms  ${(m / floor).toFixed(1).padStart(7)} x floor`,
  );
}
console.log(
  `  begin message ${(plan_bytes / 1024 / 1024).toFixed(1)} MiB (the begin takes at most 32 MiB of plan)`,
);
console.log(
  `  peak memory ${peak_mib.toFixed(0)} MiB, ${(peak_mib / loaded_mib).toFixed(2)} x the ${loaded_mib.toFixed(0)} MiB of the process with its code and file loaded`,
);
