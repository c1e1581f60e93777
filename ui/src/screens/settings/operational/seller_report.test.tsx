// The seller report's "Baixar PDF" and "Imprimir": what leaves through the export command, read
// back by pdftotext, and what the print section holds.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, describe, expect, it, vi } from "vitest";
import { install_fake_native, remove_fake_native } from "../../../test/fake_native";
import { WAIT } from "../../../test/timing";
import { PRINT_SECTION_ID } from "../../../domain/reports/print_section";
import type { OperationalRecord, SaleView } from "./model";
import { SellerReport } from "./sellers_area";

const STORE = "11111111-1111-4111-8111-111111111111";
const folder = mkdtempSync(join(tmpdir(), "vexul-seller-report-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));
afterEach(() => {
  cleanup();
  remove_fake_native();
  vi.restoreAllMocks();
  document.getElementById(PRINT_SECTION_ID)?.remove();
});

const seller = (id: string, name: string, code: string): OperationalRecord => ({
  kind: "seller",
  id,
  revision: 1,
  document: { name, code, commission_bps: 500, active: true },
});
const BRUNO = seller("5e110000-0000-4000-8000-000000000001", "Bruno", "V7");
const CLARA = seller("5e110000-0000-4000-8000-000000000002", "Clara", "V9");

const sale = (
  n: number,
  seller_id: string,
  total_cents: number,
  over: Partial<SaleView> = {},
): SaleView => ({
  id: `5a1e0000-0000-4000-8000-${String(n).padStart(12, "0")}`,
  occurred_at: "2026-03-10T15:00:00.000Z",
  status: "completed",
  sync_status: "synced",
  sync_error: null,
  total_cents,
  seller_id,
  seller_commission_bps: 500,
  ...over,
});

const SALES = [
  sale(1, BRUNO.id, 10_000),
  sale(2, BRUNO.id, 20_000),
  sale(3, CLARA.id, 5_000),
  // Outside the period and cancelled: neither counts.
  sale(4, CLARA.id, 99_900, { occurred_at: "2026-04-02T15:00:00.000Z" }),
  sale(5, BRUNO.id, 77_700, { status: "cancelled" }),
];

function show(chosen: string | null = null) {
  const saved: { name: string; bytes: number[] }[] = [];
  const fake = install_fake_native({
    export_file: ({ name, bytes }) => {
      saved.push({ name, bytes });
      return `/tmp/${name}`;
    },
  });
  render(
    <SellerReport
      store={STORE}
      company="Ferragens São João"
      now={() => new Date("2026-03-15T13:30:00.000Z")}
      sellers={[CLARA, BRUNO]}
      sales={SALES}
      period={{ from: "2026-03-01", to: "2026-03-31" }}
      chosen={chosen}
    />,
  );
  return { fake, saved };
}

const pdf_text = (bytes: number[]) => {
  const file = join(folder, "vendedores.pdf");
  writeFileSync(file, Uint8Array.from(bytes));
  return execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" });
};

// Writing the PDFs and reading them back is real work, bounded for a busy machine.
describe("seller report exports", { timeout: 120_000 }, () => {
  it("downloads the report as its named PDF with code column, total and the five notes", async () => {
    const { fake, saved } = show();
    fireEvent.click(screen.getByRole("button", { name: "Baixar PDF" }));
    await waitFor(() => expect(saved).toHaveLength(1), WAIT);
    expect(fake.calls[0]).toMatchObject({ command: "export_file", args: { store: STORE } });
    expect(saved[0].name).toBe("relatorio-vendedores-desempenho.pdf");
    const text = pdf_text(saved[0].bytes);
    for (const line of [
      "Ferragens São João",
      "Vendedores — desempenho",
      "Período: 01/03/2026 a 31/03/2026",
      "Total vendido líquido",
      "Filtro de vendedor: Todos",
      "Escopo: dados disponíveis neste terminal",
      "Base de comissão:",
      "Vendas pendentes entram uma vez",
      "Cancelamentos e estados de devolução/estorno",
    ]) {
      expect(text).toContain(line);
    }
    // Bruno first (larger net), with his code, two sales, R$ 300,00 net, R$ 150,00 ticket and 5%.
    expect(text).toMatch(/Bruno\s+V7\s+2\s+R\$\s300,00\s+R\$\s150,00\s+R\$\s15,00/);
    expect(text).toMatch(/Clara\s+V9\s+1\s+R\$\s50,00/);
    expect(text.indexOf("Bruno")).toBeLessThan(text.indexOf("Clara"));
    expect(text).toMatch(/Total vendido: R\$\s350,00/);
  });

  it("names the chosen seller in the filter note and shows a refusal of the export", async () => {
    const { fake, saved } = show(CLARA.id);
    fake.handlers.export_file = () => {
      throw "Destino inválido";
    };
    fireEvent.click(screen.getByRole("button", { name: "Baixar PDF" }));
    expect(await screen.findByText("Destino inválido", {}, WAIT)).toBeTruthy();
    expect(saved).toEqual([]);
    fake.handlers.export_file = ({ name, bytes }) => {
      saved.push({ name, bytes });
      return null;
    };
    fireEvent.click(screen.getByRole("button", { name: "Baixar PDF" }));
    await waitFor(() => expect(saved).toHaveLength(1), WAIT);
    const text = pdf_text(saved[0].bytes);
    expect(text).toContain("Filtro de vendedor: Clara");
    expect(text).not.toContain("Bruno");
  });

  it("prints the same table as text and takes the section away afterwards", () => {
    let printed: HTMLElement | undefined;
    const print = vi.spyOn(window, "print").mockImplementation(() => {
      printed = document.getElementById(PRINT_SECTION_ID)?.cloneNode(true) as HTMLElement;
    });
    show();
    fireEvent.click(screen.getByRole("button", { name: "Imprimir" }));
    expect(print).toHaveBeenCalledTimes(1);
    expect(printed?.textContent).toContain("Vendedores — desempenho");
    expect(printed?.textContent).toContain("Comissão estimada");
    expect(printed?.textContent).toMatch(/Total vendido: R\$\s350,00/);
    expect(
      [...printed!.querySelectorAll("tbody tr")].map((tr) => tr.firstChild?.textContent),
    ).toEqual(["Bruno", "Clara"]);
    window.dispatchEvent(new Event("afterprint"));
    expect(document.getElementById(PRINT_SECTION_ID)).toBeNull();
  });
});
