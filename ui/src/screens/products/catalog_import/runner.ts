// Running an import: the plan begun under the wizard's job id, then its chunks from offset 0, each
// after the answer of the one before. Chunks the backend already applied answer their stored
// results, so a resumed run shows the whole import's totals and goes on where it stopped. A pause
// takes effect after the chunk in flight.
import { csv_text, type CellValue } from "../../../domain/catalog_import/text";

export const COUNTERS = [
  "created",
  "updated",
  "ignored",
  "errors",
  "brands",
  "categories",
  "suppliers",
] as const;
export type Counter = (typeof COUNTERS)[number];
export type Totals = Record<Counter, number>;

export interface ResultRow {
  row: unknown;
  product: unknown;
  status: "created" | "updated" | "ignored" | "errors";
  message: string;
}

export interface ChunkResult extends Totals {
  rows: ResultRow[];
  next: number;
  total: number;
}

export const empty_totals = (): Totals => ({
  created: 0,
  updated: 0,
  ignored: 0,
  errors: 0,
  brands: 0,
  categories: 0,
  suppliers: 0,
});

export const PAUSED_TEXT =
  "Importação pausada. Os lotes concluídos foram preservados. Use Retomar para continuar.";
export const DONE_TEXT =
  "Importação concluída. Os registros foram gravados localmente e entram na sincronização existente.";
export const failed_text = (failure: string) =>
  `${failure}. O lote pode ser retomado com o mesmo identificador; não altere o plano desta tentativa.`;
export const restore_point_text = (path: string) => `Ponto de restauração local: ${path}`;
export const progress_text = (processed: number, total: number) =>
  `${processed} / ${total} linhas processadas`;

const INVALID_ANSWER = "Resposta de importação inválida";

// A chunk's answer as the run uses it; one that would not move the run forward is refused.
export function read_chunk_result(value: unknown, offset: number, total: number): ChunkResult {
  const answer = (value ?? {}) as Record<string, unknown>;
  const whole = (v: unknown) => Number.isSafeInteger(v) && (v as number) >= 0;
  if (!COUNTERS.every((c) => whole(answer[c])) || !Array.isArray(answer.rows))
    throw new Error(INVALID_ANSWER);
  if (!whole(answer.next) || (answer.next as number) <= offset || (answer.next as number) > total)
    throw new Error(INVALID_ANSWER);
  return answer as unknown as ChunkResult;
}

export interface ImportCalls {
  begin(): Promise<{ backup: string }>;
  chunk(offset: number): Promise<unknown>;
}

export interface RunHooks {
  started(backup: string): void;
  progressed(processed: number, total: number, totals: Totals, rows: ResultRow[]): void;
  pause_requested(): boolean;
  yield_turn?: () => Promise<void>;
}

export type RunOutcome = "done" | "paused";

export async function run_import(
  total: number,
  calls: ImportCalls,
  hooks: RunHooks,
): Promise<RunOutcome> {
  const turn = hooks.yield_turn ?? (() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  const begun = await calls.begin();
  hooks.started(begun.backup);
  const totals = empty_totals();
  const rows: ResultRow[] = [];
  let offset = 0;
  while (offset < total) {
    const result = read_chunk_result(await calls.chunk(offset), offset, total);
    for (const counter of COUNTERS) totals[counter] += result[counter];
    rows.push(...result.rows);
    offset = result.next;
    hooks.progressed(offset, total, { ...totals }, rows);
    await turn();
    if (offset < total && hooks.pause_requested()) return "paused";
  }
  return "done";
}

// The rows reported as refused or skipped, for "erros-importacao.csv".
export function error_report(rows: readonly ResultRow[]): string {
  const cell = (value: unknown): CellValue =>
    value === null || value === undefined
      ? ""
      : typeof value === "object"
        ? JSON.stringify(value)
        : String(value);
  return csv_text([
    ["Linha", "Produto", "Situação", "Motivo"],
    ...rows
      .filter((r) => r.status === "errors" || r.status === "ignored")
      .map((r) => [
        cell(r.row),
        cell(r.product),
        r.status === "errors" ? "Erro" : "Ignorado",
        r.message,
      ]),
  ]);
}
