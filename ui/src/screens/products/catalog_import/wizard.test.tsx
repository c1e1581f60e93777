// The wizard as an administrator uses it, against a stand-in backend: a CSV chosen, its columns
// guessed, the preview, the confirmation and the run in chunks with its report; and the export.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { install_fake_native } from "../../../test/fake_native";
import { CatalogTools } from "../catalog_tools";
import { read_import_file } from "../../../domain/catalog_import/read_file";

afterEach(() => {
  cleanup();
  delete (window as { __VEXUL__?: unknown }).__VEXUL__;
});

const read_file = async (bytes: ArrayBuffer, name: string, encoding: "utf-8" | "windows-1252") =>
  read_import_file(new Uint8Array(bytes), name, encoding);

function csv(lines: number): File {
  const rows = ["Código;Descrição;Preço;Marca"];
  for (let n = 1; n <= lines; n++) rows.push(`C${n};Produto ${n};1,50;${n === 3 ? "" : "Acme"}`);
  rows.push("C1;Repetido;1;Acme");
  return new File([rows.join("\n")], "produtos.csv", { type: "text/csv" });
}

function shop() {
  const begun: unknown[] = [];
  const offsets: number[] = [];
  const saved: [string, string][] = [];
  const fake = install_fake_native({
    catalog_import_mapping: () => [],
    catalog_import_jobs: () => [],
    ux_read: () => ({ products: [], directories: [] }),
    catalog_import_begin: (args) => {
      begun.push(args.plan);
      return { backup: "/dados/catalog-backups/copia.sqlite", job: args.job };
    },
    catalog_import_chunk: (args) => {
      offsets.push(args.offset);
      const plan = begun[0] as {
        rows: { row: number; action: string; reason: string; document: { name: string } }[];
      };
      const rows = plan.rows.slice(args.offset, args.offset + 100).map((r) => ({
        row: r.row,
        product: r.document.name,
        status: r.action === "create" ? "created" : "errors",
        message: r.action === "create" ? "" : r.reason,
      }));
      const count = (status: string) => rows.filter((r) => r.status === status).length;
      const next = Math.min(args.offset + 100, plan.rows.length);
      return {
        created: count("created"),
        updated: 0,
        ignored: 0,
        errors: count("errors"),
        brands: args.offset ? 0 : 1,
        categories: 0,
        suppliers: 0,
        rows,
        next,
        total: plan.rows.length,
      };
    },
  });
  const save_file = async (name: string, bytes: Uint8Array) => {
    saved.push([name, new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes)]);
    return true;
  };
  return { fake, begun, offsets, saved, save_file };
}

describe("catalogue import wizard", () => {
  it("takes a file through the five steps and reports what was refused", async () => {
    const backend = shop();
    render(<CatalogTools store="loja" admin save_file={backend.save_file} read_file={read_file} />);
    fireEvent.click(screen.getByRole("button", { name: "↓ Importar produtos" }));
    expect(screen.getByRole("dialog").textContent).toContain("Importar produtos — Etapa 1 de 5");

    fireEvent.change(screen.getByLabelText("Selecionar arquivo de produtos"), {
      target: { files: [csv(150)] },
    });
    await screen.findByText("Importar produtos — Etapa 2 de 5");
    expect((screen.getByLabelText("Mapear coluna 1") as HTMLSelectElement).value).toBe("sku");
    expect((screen.getByLabelText("Mapear coluna 2") as HTMLSelectElement).value).toBe("name");
    expect((screen.getByLabelText("Mapear coluna 4") as HTMLSelectElement).value).toBe("brand");

    fireEvent.click(screen.getByRole("button", { name: "Analisar e ver prévia" }));
    await screen.findByText("Importar produtos — Etapa 3 de 5");
    expect(screen.getByText("151 encontrados")).toBeTruthy();
    expect(screen.getByText("149 prontos")).toBeTruthy();
    expect(screen.getByText("2 com erro")).toBeTruthy();
    expect(screen.getByText("Novas marcas: ACME")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Ir para confirmação" }));

    const confirm = screen.getByRole("button", { name: "Confirmar importação de 149 produtos" });
    expect(confirm).toHaveProperty("disabled", true);
    fireEvent.click(
      screen.getByLabelText("Conferi os dados, duplicidades e a política de estoque."),
    );
    fireEvent.click(confirm);
    await screen.findByText(
      "Importação concluída. Os registros foram gravados localmente e entram na sincronização existente.",
    );
    expect(screen.getByText("Importar produtos — Etapa 5 de 5")).toBeTruthy();
    expect(
      screen.getByText("Ponto de restauração local: /dados/catalog-backups/copia.sqlite"),
    ).toBeTruthy();
    expect(screen.getByText("151 / 151 linhas processadas")).toBeTruthy();
    expect(screen.getByText("149 produtos criados")).toBeTruthy();
    expect(screen.getByText("1 marcas criadas")).toBeTruthy();
    expect(backend.offsets).toEqual([0, 100]);

    fireEvent.click(screen.getByRole("button", { name: "Baixar relatório de erros/rejeições" }));
    await waitFor(() => expect(backend.saved.length).toBe(1));
    const [name, text] = backend.saved[0];
    expect(name).toBe("erros-importacao.csv");
    expect(text.split("\r\n")).toEqual([
      '\ufeff"Linha";"Produto";"Situação";"Motivo"',
      '"2";"PRODUTO 1";"Erro";"SKU ou código de barras repetido dentro do arquivo."',
      '"152";"REPETIDO";"Erro";"SKU ou código de barras repetido dentro do arquivo."',
    ]);

    fireEvent.click(screen.getByText("Fechar", { selector: "button" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe(
      "Importação concluída. Os registros foram gravados localmente e entram na sincronização existente.",
    );
  });

  it("refuses a file too large at once, and shows a worker's refusal", async () => {
    shop();
    render(<CatalogTools store="loja" admin save_file={async () => true} read_file={read_file} />);
    fireEvent.click(screen.getByRole("button", { name: "↓ Importar produtos" }));
    const field = screen.getByLabelText("Selecionar arquivo de produtos");
    const big = new File(["x"], "grande.csv");
    Object.defineProperty(big, "size", { value: 33_554_433 });
    fireEvent.change(field, { target: { files: [big] } });
    expect((await screen.findByRole("alert")).textContent).toBe("Arquivo acima de 32 MB.");
    fireEvent.change(field, { target: { files: [new File(["a;b"], "lista.ods")] } });
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe(
        "Arquivos aceitos: Excel .xls, Excel .xlsx e CSV .csv.",
      ),
    );
  });

  it("exports the catalogue, and says so when the operator cancels", async () => {
    shop();
    let answer = true;
    const files: string[] = [];
    const save_file = async (name: string) => {
      files.push(name);
      return answer;
    };
    render(
      <CatalogTools
        store="loja"
        admin={false}
        save_file={save_file}
        build_workbook={async () => new Uint8Array([0x50, 0x4b])}
      />,
    );
    expect(screen.queryByRole("button", { name: "↓ Importar produtos" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "↑ Exportar produtos" }));
    expect((await screen.findByRole("status")).textContent).toBe("Catálogo exportado.");
    answer = false;
    fireEvent.click(screen.getByRole("button", { name: "↑ Exportar produtos" }));
    await waitFor(() =>
      expect(screen.getByRole("status").textContent).toBe("Exportação cancelada."),
    );
    expect(files).toEqual(["catalogo-produtos.xlsx", "catalogo-produtos.xlsx"]);
  });
});
