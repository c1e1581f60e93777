// What the wizard reads: a file's sheets through the import worker, the saved mappings and
// previous jobs of the operator, and the catalogue to plan against. Every answer is checked
// before use.
import { call_worker } from "../../../kit/worker_call";
import { invoke_command } from "../../../native/channel";
import type { CatalogProduct, DirectoryEntry } from "../../../domain/catalog_import/planner";
import type { CsvEncoding, ImportSheet } from "../../../domain/catalog_import/read_file";

export type ReadFile = (
  bytes: ArrayBuffer,
  name: string,
  encoding: CsvEncoding,
) => Promise<ImportSheet[]>;

const INVALID_READ = "Leitura do arquivo inválida";

function is_text_rows(value: unknown): value is string[][] {
  return (
    Array.isArray(value) &&
    value.every((row) => Array.isArray(row) && row.every((c) => typeof c === "string"))
  );
}
function is_cell(value: unknown): boolean {
  return value === null || ["string", "number", "boolean"].includes(typeof value);
}

export function check_sheets(answer: unknown): ImportSheet[] {
  const message = (answer ?? {}) as { sheets?: unknown; error?: unknown };
  if (typeof message.error === "string") throw new Error(message.error);
  if (!Array.isArray(message.sheets)) throw new Error(INVALID_READ);
  for (const sheet of message.sheets as Partial<ImportSheet>[]) {
    if (
      typeof sheet?.name !== "string" ||
      !Array.isArray(sheet.rows) ||
      !sheet.rows.every((row) => Array.isArray(row) && row.every(is_cell)) ||
      !is_text_rows(sheet.display)
    )
      throw new Error(INVALID_READ);
  }
  return message.sheets as ImportSheet[];
}

// The file read off the interface thread; its bytes are handed over, not copied.
export const read_in_worker: ReadFile = (bytes, name, encoding) =>
  call_worker(
    new Worker(new URL("./import-worker.ts", import.meta.url), {
      type: "module",
      name: "import-worker",
    }),
    { bytes, name, encoding },
    [bytes],
    check_sheets,
  );

export interface SavedMapping {
  name: string;
  document: unknown;
}
export interface PreviousJob {
  id: string;
  plan: unknown;
  backup: string;
  date: string;
}

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export async function read_mappings(
  store: string,
  save?: { name: string; document: unknown },
): Promise<SavedMapping[]> {
  const answer = await invoke_command(
    "catalog_import_mapping",
    save ? { store, ...save } : { store },
  );
  return list(answer).filter(
    (m): m is SavedMapping => typeof (m as SavedMapping)?.name === "string",
  );
}

export async function read_previous_jobs(store: string): Promise<PreviousJob[]> {
  const answer = await invoke_command("catalog_import_jobs", { store });
  return list(answer).filter(
    (j): j is PreviousJob =>
      typeof (j as PreviousJob)?.id === "string" && typeof (j as PreviousJob)?.date === "string",
  );
}

export interface Catalogue {
  products: CatalogProduct[];
  directories: DirectoryEntry[];
}

export async function read_catalogue(store: string): Promise<Catalogue> {
  const answer = (await invoke_command("ux_read", { store })) as {
    products?: unknown;
    directories?: unknown;
  };
  const products = list(answer?.products).filter(
    (p): p is CatalogProduct => typeof (p as CatalogProduct)?.id === "string",
  );
  const directories = list(answer?.directories).filter(
    (d): d is DirectoryEntry => typeof (d as DirectoryEntry)?.key === "string",
  );
  return { products, directories };
}
