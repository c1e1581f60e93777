// The report PDF as the real writer makes it, read back by rendering: poppler's pdfinfo for the
// pages' size, pdftotext for what each page says, pdftoppm for a page drawn.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { report_pdf, winansi_text, type PdfHead } from "./report_pdf";
import type { ReportTable } from "./table";

const folder = mkdtempSync(join(tmpdir(), "vexul-report-pdf-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const head: PdfHead = {
  company: "Ferragens São João",
  from: "2026-03-01",
  to: "2026-03-31",
  product: "",
  emitted: "15/03/2026, 10:30",
  last_sync: "2026-03-14T10:00:00.000Z",
};

function table(columns: number, rows: number, extra: Partial<ReportTable> = {}): ReportTable {
  return {
    title: "Movimentações de estoque",
    headers: Array.from({ length: columns }, (_, i) => `Coluna ${i + 1}`),
    rows: Array.from({ length: rows }, (_, r) =>
      Array.from({ length: columns }, (_, c) => `L${r + 1}C${c + 1} ação`),
    ),
    totals: ["Valor do estoque: R$ 10,00"],
    notes: ["Avaliação de estoque: saldo atual × custo unitário cadastrado."],
    ...extra,
  };
}

async function written(name: string, report: ReportTable): Promise<string> {
  const file = join(folder, name);
  writeFileSync(file, await report_pdf(report, head));
  return file;
}

const poppler = (tool: string, args: string[]) => execFileSync(tool, args, { encoding: "latin1" });
const page_text = (file: string, page: number) =>
  execFileSync("pdftotext", ["-layout", "-f", String(page), "-l", String(page), file, "-"], {
    encoding: "utf8",
  });
const page_count = (file: string) => Number(/Pages:\s+(\d+)/.exec(poppler("pdfinfo", [file]))![1]);
const page_size = (file: string) =>
  /Page size:\s+([\d.]+) x ([\d.]+)/
    .exec(poppler("pdfinfo", [file]))!
    .slice(1)
    .map(Number);

// Each test writes whole PDFs and runs poppler on them: real work, bounded for a busy machine.
const RENDERING = { timeout: 120_000 };

describe("report PDF", RENDERING, () => {
  it("lies in landscape above five columns and stands upright with five", async () => {
    const wide = await written("wide.pdf", table(6, 3));
    const narrow = await written("narrow.pdf", table(5, 3));
    expect(readFileSync(wide).subarray(0, 5).toString("latin1")).toBe("%PDF-");
    const [w, h] = page_size(wide);
    expect(w).toBeGreaterThan(h);
    expect(Math.round(w)).toBe(842);
    const [nw, nh] = page_size(narrow);
    expect(Math.round(nw)).toBe(595);
    expect(Math.round(nh)).toBe(842);
  });

  it("repeats the head on every page and numbers the pages", async () => {
    const file = await written("long.pdf", table(6, 120));
    const pages = page_count(file);
    expect(pages).toBeGreaterThan(2);
    for (let page = 1; page <= pages; page += 1) {
      const text = page_text(file, page);
      expect(text).toContain("Ferragens São João");
      expect(text).toContain("Movimentações de estoque");
      expect(text).toContain("Período: 01/03/2026 a 31/03/2026 | Produto: Todos");
      expect(text).toContain("Emitido: 15/03/2026, 10:30 | Dados disponíveis neste terminal");
      expect(text).toContain("Última sincronização do catálogo: 2026-03-14T10:00:00.000Z");
      expect(text).toContain("Coluna 6");
      expect(text).toMatch(new RegExp(`VEXUL Zaduza Duzivuzed[\\s\\S]*${page} / ${pages}`));
    }
    // Every row once, in order, and the totals and notes after the last one.
    const all = Array.from({ length: pages }, (_, i) => page_text(file, i + 1)).join("\n");
    const firsts = [...all.matchAll(/L(\d+)C1 ação/g)].map((m) => Number(m[1]));
    expect(firsts).toEqual(Array.from({ length: 120 }, (_, i) => i + 1));
    expect(all.indexOf("Valor do estoque: R$ 10,00")).toBeGreaterThan(all.indexOf("L120C1"));
    expect(page_text(file, pages)).toContain("saldo atual × custo unitário cadastrado.");
    const png = join(folder, "page");
    execFileSync("pdftoppm", ["-png", "-r", "40", "-f", "1", "-l", "1", file, png]);
    const drawn = [`${png}-1.png`, `${png}-01.png`, `${png}-001.png`].find(existsSync);
    expect(drawn).toBeTruthy();
    expect(readFileSync(drawn!).subarray(1, 4).toString("latin1")).toBe("PNG");
  });

  it("splits a row taller than a page into chunks with the head between them", async () => {
    const cell = Array.from({ length: 80 }, (_, i) => `parte ${i + 1}`).join("\n");
    const file = await written("tall.pdf", table(2, 1, { rows: [[cell, "curta"]] }));
    // Too tall for the room left under the head, so it starts on a new page, then goes on.
    expect(page_count(file)).toBe(3);
    expect(page_text(file, 1)).not.toContain("parte");
    const second = page_text(file, 2);
    const third = page_text(file, 3);
    expect(second).toMatch(/parte 1\b[\s\S]*curta/);
    expect(second).not.toContain("parte 80");
    expect(third).toContain("parte 80");
    expect(third).toContain("Ferragens São João");
    const parts = [...(second + third).matchAll(/parte (\d+)/g)].map((m) => Number(m[1]));
    expect(parts).toEqual(Array.from({ length: 80 }, (_, i) => i + 1));
  });

  it("writes accents and WinAnsi punctuation exactly and anything else as ?", async () => {
    expect(winansi_text("Ação — “ok” € ✓ 日本")).toBe("Ação — “ok” € ? ??");
    const file = await written(
      "accents.pdf",
      table(2, 1, { title: "Vendedores — desempenho", rows: [["Pão de açúcar ✓", "Ñandú • 5€"]] }),
    );
    const text = page_text(file, 1);
    expect(text).toContain("Vendedores — desempenho");
    expect(text).toContain("Pão de açúcar ?");
    expect(text).toContain("Ñandú • 5€");
  });
});
