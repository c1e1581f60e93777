// The chunk loop of an import against a stand-in backend that stores chunks as the real one does:
// pause after a chunk, resume from offset 0 with the stored ones answered again, and the report.
import { describe, expect, it } from "vitest";
import { error_report, run_import, type ChunkResult, type ResultRow } from "./runner";

// A backend of `total` rows: every fifth row an error, stored chunks replayed, applied rows counted.
function backend(total: number) {
  const stored = new Map<number, ChunkResult>();
  let applied = 0;
  const chunk = async (offset: number): Promise<ChunkResult> => {
    const kept = stored.get(offset);
    if (kept) return kept;
    if (offset !== stored.size * 100) throw "Processe os lotes em ordem";
    const next = Math.min(offset + 100, total);
    const rows: ResultRow[] = [];
    for (let n = offset; n < next; n++) {
      applied++;
      rows.push({
        row: n + 2,
        product: `P${n}`,
        status: n % 5 ? "created" : "errors",
        message: n % 5 ? "" : "Linha inválida",
      });
    }
    const result = {
      created: rows.filter((r) => r.status === "created").length,
      updated: 0,
      ignored: 0,
      errors: rows.filter((r) => r.status === "errors").length,
      brands: offset === 0 ? 1 : 0,
      categories: 0,
      suppliers: 0,
      rows,
      next,
      total,
    };
    stored.set(offset, result);
    return result;
  };
  return {
    chunk,
    applied: () => applied,
    begin: async () => ({ backup: "/dados/catalog-backups/x.sqlite" }),
  };
}

describe("run_import", () => {
  it("pauses after the chunk in flight and resumes with the whole import's totals", async () => {
    const shop = backend(250);
    const seen: number[] = [];
    let totals = {};
    let pause = true;
    const hooks = {
      started: () => {},
      progressed: (processed: number, _total: number, t: object) => {
        seen.push(processed);
        totals = t;
      },
      pause_requested: () => pause,
      yield_turn: async () => {},
    };
    expect(await run_import(250, shop, hooks)).toBe("paused");
    expect(seen).toEqual([100]);
    expect(shop.applied()).toBe(100);

    pause = false;
    expect(await run_import(250, shop, hooks)).toBe("done");
    expect(seen).toEqual([100, 100, 200, 250]);
    expect(shop.applied()).toBe(250);
    expect(totals).toEqual({
      created: 200,
      updated: 0,
      ignored: 0,
      errors: 50,
      brands: 1,
      categories: 0,
      suppliers: 0,
    });
  });

  it.each([
    ["a next that does not move", { next: 0 }],
    ["a next past the plan", { next: 300 }],
    ["a counter that is no count", { errors: -1 }],
  ])("stops on %s", async (_label, bad) => {
    const shop = backend(250);
    const calls = {
      begin: shop.begin,
      chunk: async (offset: number) => ({ ...(await shop.chunk(offset)), ...bad }),
    };
    await expect(
      run_import(250, calls, {
        started: () => {},
        progressed: () => {},
        pause_requested: () => false,
        yield_turn: async () => {},
      }),
    ).rejects.toThrow("Resposta de importação inválida");
  });

  it("reports the refused and skipped rows, and only the header without any", () => {
    const rows: ResultRow[] = [
      { row: 2, product: "CAFÉ", status: "created", message: "" },
      { row: 3, product: "=HYPERLINK()", status: "errors", message: 'SKU "X"' },
      { row: 4, product: null, status: "ignored", message: "Existente ignorado" },
    ];
    expect(error_report(rows)).toBe(
      '\ufeff"Linha";"Produto";"Situação";"Motivo"\r\n"3";"\'=HYPERLINK()";"Erro";"SKU ""X"""\r\n"4";"";"Ignorado";"Existente ignorado"',
    );
    expect(error_report(rows.slice(0, 1))).toBe('\ufeff"Linha";"Produto";"Situação";"Motivo"');
  });
});
