// The files the catalogue and purchase-list exports write, read back: the sheet, its widths and
// typed cells, the catalogue's columns (and that a catalogue read back maps itself for import),
// and the purchase PDF's pages.
import { read, utils } from "@e965/xlsx";
import { jsPDF } from "jspdf";
import { describe, expect, it } from "vitest";
import { guess_mapping } from "../catalog_import/fields";
import { plan_import, type CatalogProduct } from "../catalog_import/planner";
import { read_import_file } from "../catalog_import/read_file";
import { catalog_workbook } from "./catalog_rows";
import { purchase_pdf_bytes, purchase_pdf_pages, purchase_workbook } from "./purchase_list";
import { workbook_bytes } from "./workbook";

const BRAND = "b0000000-0000-4000-8000-000000000001";
const products: CatalogProduct[] = [
  {
    id: "a0000000-0000-4000-8000-000000000001",
    internal_code: "P1",
    external_sku: "",
    name: "CAFÉ",
    barcode: "789",
    brand_id: BRAND,
    category_id: null,
    supplier_id: null,
    supplier_code: "F1",
    stock_quantity: 2.5,
    price_cents: 1250,
    cost_cents: 800,
    storage_location: "A1",
    unit: "kg",
    minimum_quantity: 1,
    notes: "",
    status: "active",
    admin_revision: 3,
  },
  {
    id: "a0000000-0000-4000-8000-000000000002",
    internal_code: "P2",
    name: "APAGADO",
    deleted: true,
  },
  {
    id: "a0000000-0000-4000-8000-000000000003",
    internal_code: "P3",
    name: "FORA",
    ux_deleted: true,
  },
];
const directories = [
  { key: `brand:${BRAND}`, revision: 2, document: { name: "Acme", deleted: true } },
];

describe("catalogue export", () => {
  it("writes one typed sheet with its widths, and the file maps itself on import", async () => {
    const bytes = workbook_bytes(catalog_workbook(products, directories));
    expect([bytes[0], bytes[1]]).toEqual([0x50, 0x4b]);
    const book = read(bytes, { type: "array", cellStyles: true });
    expect(book.SheetNames).toEqual(["Catálogo"]);
    const sheet = book.Sheets["Catálogo"];
    expect(sheet["!cols"]?.map((c) => c.wch)).toEqual([20, 20, 65, ...Array(13).fill(20)]);
    const rows = utils.sheet_to_json<unknown[]>(sheet, { header: 1 });
    expect(rows).toEqual([
      [
        "Código VEXUL",
        "SKU",
        "Produto",
        "Código de barras",
        "Marca",
        "Categoria",
        "Fornecedor",
        "Cod.Fornc.",
        "Qtd. estoque",
        "Preço de venda",
        "Valor de custo",
        "Local estoque",
        "Unidade",
        "Estoque mínimo",
        "Observações",
        "Situação",
      ],
      ["P1", "P1", "CAFÉ", "789", "Acme", "", "", "F1", 2.5, 12.5, 8, "A1", "kg", 1, "", "Ativo"],
    ]);

    const [read_back] = read_import_file(bytes, "catalogo-produtos.xlsx", "utf-8");
    const mapping = guess_mapping(read_back.rows[0]);
    expect(mapping).toEqual([
      "ignore",
      "sku",
      "name",
      "barcode",
      "brand",
      "category",
      "supplier",
      "supplierCode",
      "stock",
      "price",
      "ignore",
      "location",
      "unit",
      "minimum",
      "notes",
      "status",
    ]);
    const plan = await plan_import(
      {
        file: "catalogo-produtos.xlsx",
        sheet: read_back,
        header: 0,
        mapping,
        policy: "update",
        stockPolicy: "keep",
        decimal: ",",
        products,
        directories: [],
      },
      () => {},
      async () => {},
    );
    // Its SKU column holds the internal code where the product had no SKU: the same product.
    expect([plan.rows[0].action, plan.rows[0].id, plan.rows[0].reason]).toEqual([
      "update",
      products[0].id,
      "",
    ]);
  });
});

describe("purchase list", () => {
  const row = (n: number, product = `PRODUTO ${n}`) => ({
    code: `F${n}`,
    product,
    brand: "MARCA",
    quantity: n / 2,
  });

  it("writes its sheet with its four columns and widths", () => {
    const book = read(workbook_bytes(purchase_workbook([row(3)])), {
      type: "array",
      cellStyles: true,
    });
    const sheet = book.Sheets["Lista de compra"];
    expect(sheet["!cols"]?.map((c) => c.wch)).toEqual([14, 75, 18, 14]);
    expect(utils.sheet_to_json<unknown[]>(sheet, { header: 1 })).toEqual([
      ["Cod.Fornc.", "Produto", "Marca", "Quantidade"],
      ["F3", "PRODUTO 3", "MARCA", 1.5],
    ]);
  });

  it("fills the first PDF page with 30 one-line rows and repeats the head on the next", () => {
    const pdf = new jsPDF({ unit: "mm", format: "a4" });
    const wrap = (text: string, width: number, size: number, bold: boolean) => {
      pdf.setFont("helvetica", bold ? "bold" : "normal").setFontSize(size);
      return pdf.splitTextToSize(text, width) as string[];
    };
    const rows = Array.from({ length: 31 }, (_, i) => row(i + 1));
    const pages = purchase_pdf_pages(rows, "Todos os fornecedores", wrap);
    expect(pages.map((p) => p.rows)).toEqual([30, 1]);
    expect(pages[1].texts.slice(0, 6).map((t) => [t.text[0], t.y])).toEqual([
      ["Lista de compra", 14],
      ["Todos os fornecedores", 22],
      ["Cod.Fornc.", 31],
      ["Produto", 31],
      ["Marca", 31],
      ["Quantidade", 31],
    ]);
    expect(pages[0].texts[6]).toMatchObject({ x: 12, y: 36, bold: false });

    const long = purchase_pdf_pages([row(1, "X".repeat(180))], "Fornecedor", wrap)[0];
    const name = long.texts.find((t) => t.x === 38 && !t.bold)!;
    expect(name.text.length).toBeGreaterThan(1);
    expect(long.rules[0].y).toBe(36 + 4 * name.text.length + 4 - 3);
    const bytes = purchase_pdf_bytes(rows, "Todos os fornecedores");
    expect(new TextDecoder().decode(bytes.slice(0, 5))).toBe("%PDF-");
  });
});
