// Building a workbook in the export worker: the request goes in, the file's bytes come back
// transferred, and they must be a zip container before they are used.
import { call_worker } from "../../kit/worker_call";
import type { WorkbookRequest } from "./workbook";

export type BuildWorkbook = (request: WorkbookRequest) => Promise<Uint8Array>;

export function check_workbook(answer: unknown): Uint8Array {
  const message = (answer ?? {}) as { bytes?: unknown; error?: unknown };
  if (typeof message.error === "string") throw new Error(message.error);
  const bytes = message.bytes;
  if (!(bytes instanceof Uint8Array) || bytes.length < 2 || bytes[0] !== 0x50 || bytes[1] !== 0x4b)
    throw new Error("Excel inválido");
  return bytes;
}

export const workbook_in_worker: BuildWorkbook = (request) =>
  call_worker(
    new Worker(new URL("./catalog-export-worker.ts", import.meta.url), {
      type: "module",
      name: "catalog-export-worker",
    }),
    request,
    [],
    check_workbook,
  );
