// @vitest-environment node
// Planning lines against a small catalogue: which action each line gets and why, the document,
// stock and links it carries, and the limits of a plan.
import { describe, expect, it } from "vitest";
import { guess_mapping, type PolicyKey, type StockPolicyKey } from "./fields";
import {
  plan_import,
  recorded_plan,
  type CatalogProduct,
  type DirectoryEntry,
  type PlanInput,
} from "./planner";
import type { CellValue } from "./text";

const ACME = "b0000000-0000-4000-8000-000000000001";
const DIST_1 = "50000000-0000-4000-8000-000000000001";
const DIST_2 = "50000000-0000-4000-8000-000000000002";

const product = (n: number, extra: Partial<CatalogProduct>): CatalogProduct => ({
  id: `a0000000-0000-4000-8000-00000000000${n}`,
  internal_code: `P${n}`,
  admin_revision: 4,
  ux_deleted: false,
  stock_quantity: 2.5,
  name: `PRODUTO ${n}`,
  barcode: null as unknown as string,
  external_sku: "",
  storage_location: "",
  category_id: null,
  supplier_id: null,
  supplier_code: "",
  brand_id: ACME,
  unit: "un",
  cost_cents: 100,
  price_cents: 250,
  minimum_quantity: 0,
  notes: null as unknown as string,
  status: "active",
  deleted: false,
  ...extra,
});

const PRODUCTS = [
  product(1, { external_sku: "ab-1", barcode: "7890000000001" }),
  product(2, { barcode: "7890000000002", status: "inactive" }),
  product(3, { name: "CAIXA DE SOM" }),
];
const DIRECTORIES: DirectoryEntry[] = [
  { key: `brand:${ACME}`, revision: 1, document: { name: "Acme", deleted: false } },
  { key: `supplier:${DIST_1}`, revision: 1, document: { name: "Dist", deleted: false } },
  { key: `supplier:${DIST_2}`, revision: 1, document: { name: "DIST", deleted: false } },
  { key: "brand:b0000000-0000-4000-8000-000000000009", document: { name: "Velha", deleted: true } },
];

const HEADER = [
  "SKU",
  "Descrição",
  "EAN",
  "Preço",
  "Qtd",
  "Marca",
  "Fornecedor",
  "Unidade",
  "Situação",
];

async function plan(
  lines: CellValue[][],
  options: { policy?: PolicyKey; stockPolicy?: StockPolicyKey; header?: CellValue[] } = {},
) {
  const header = options.header ?? HEADER;
  const rows = [header, ...lines];
  const input: PlanInput = {
    file: "produtos.xlsx",
    sheet: {
      name: "A",
      rows,
      display: rows.map((r) => r.map((c) => (c === null ? "" : String(c)))),
    },
    header: 0,
    mapping: guess_mapping(header),
    policy: options.policy ?? "review",
    stockPolicy: options.stockPolicy ?? "balance",
    decimal: ",",
    products: PRODUCTS,
    directories: DIRECTORIES,
  };
  return plan_import(
    input,
    () => {},
    async () => {},
  );
}

const line = (values: Partial<Record<(typeof HEADER)[number], CellValue>>): CellValue[] =>
  HEADER.map((h) => values[h] ?? null);

describe("plan_import", () => {
  it.each([
    ["a new product", line({ SKU: "n-1", Descrição: "café" }), "review", "create", ""],
    ["no name", line({ SKU: "n-1" }), "review", "error", "Produto / Descrição vazio."],
    [
      "an existing SKU under review",
      line({ SKU: "AB-1", Descrição: "x" }),
      "review",
      "error",
      "Produto existente: selecione Ignorar existente ou Atualizar existente após revisão.",
    ],
    [
      "an existing SKU ignored",
      line({ SKU: " ab-1 ", Descrição: "x" }),
      "ignore",
      "skip",
      "Produto existente ignorado.",
    ],
    ["an existing SKU updated", line({ SKU: "ab-1", Descrição: "x" }), "update", "update", ""],
    ["an internal code", line({ SKU: "p3", Descrição: "x" }), "update", "update", ""],
    [
      "an inactive product",
      line({ EAN: "7890000000002", Descrição: "x" }),
      "update",
      "error",
      "Produto existente está inativo/excluído; revisão necessária.",
    ],
    [
      "SKU and barcode of two products",
      line({ SKU: "ab-1", EAN: "7890000000002", Descrição: "x" }),
      "update",
      "error",
      "SKU e código de barras apontam para produtos diferentes ou ambíguos.",
    ],
    [
      "an SKU that is another product's barcode",
      line({ SKU: "7890000000001", Descrição: "x" }),
      "review",
      "create",
      "",
    ],
    [
      "a name only, taken",
      line({ Descrição: "caixa  de som" }),
      "update",
      "error",
      "Possível existente pelo nome. Informe SKU/código de barras para atualizar com segurança.",
    ],
    [
      "a name only, taken, ignored",
      line({ Descrição: "caixa de som" }),
      "ignore",
      "skip",
      "Possível existente pelo nome; ignorado sem alterar.",
    ],
    [
      "a 17-digit EAN as a number",
      line({ EAN: 12345678901234567, Descrição: "x" }),
      "review",
      "error",
      "Código numérico perdeu precisão no Excel; exporte-o como texto no sistema de origem.",
    ],
    [
      "a bad price",
      line({ SKU: "n", Descrição: "x", Preço: "1234.56" }),
      "review",
      "error",
      "Separadores inválidos; confira vírgula/ponto",
    ],
    ["a unit", line({ SKU: "n", Descrição: "x", Unidade: "caixa" }), "review", "create", ""],
    [
      "a bad unit",
      line({ SKU: "n", Descrição: "x", Unidade: "dúzia" }),
      "review",
      "error",
      "Unidade não reconhecida.",
    ],
    [
      "a bad status",
      line({ SKU: "n", Descrição: "x", Situação: "talvez" }),
      "review",
      "error",
      "Situação não reconhecida.",
    ],
    [
      "too much stock",
      line({ SKU: "n", Descrição: "x", Qtd: 100_000_000_000 }),
      "review",
      "error",
      "Estoque acima do limite.",
    ],
    [
      "two suppliers of one name",
      line({ SKU: "n", Descrição: "x", Fornecedor: "dist" }),
      "review",
      "error",
      "Há cadastros relacionados com nomes equivalentes; revise antes de importar.",
    ],
    [
      "a related name too long",
      line({ SKU: "n", Descrição: "x", Marca: "m".repeat(181) }),
      "review",
      "error",
      "Nome de cadastro relacionado muito longo.",
    ],
    [
      "a name too long",
      line({ SKU: "n", Descrição: "x".repeat(181) }),
      "review",
      "error",
      "Dados de produto inválidos",
    ],
  ] as const)("%s: %s %j", async (_label, cells, policy, action, reason) => {
    const [row] = (await plan([[...cells]], { policy })).rows;
    expect([row.action, row.reason]).toEqual([action, reason]);
  });

  it("repeats inside the file fail every line that shares them", async () => {
    const { rows } = await plan([
      line({ EAN: "111", Descrição: "a" }),
      line({ EAN: " 111 ", Descrição: "b" }),
      line({ Descrição: "sem código" }),
      line({ Descrição: "SEM  CÓDIGO" }),
      line({ SKU: "z", Descrição: "sem código" }),
      // One line's SKU as another's barcode, or as a name, repeats nothing.
      line({ SKU: "222", Descrição: "c" }),
      line({ EAN: "222", Descrição: "d" }),
      line({ SKU: "e", Descrição: "222" }),
    ]);
    expect(rows.map((r) => [r.row, r.action, r.reason])).toEqual([
      [2, "error", "SKU ou código de barras repetido dentro do arquivo."],
      [3, "error", "SKU ou código de barras repetido dentro do arquivo."],
      [4, "error", "Produtos sem identificador com nomes repetidos no arquivo."],
      [5, "error", "Produtos sem identificador com nomes repetidos no arquivo."],
      [6, "create", ""],
      [7, "create", ""],
      [8, "create", ""],
      [9, "create", ""],
    ]);
  });

  it("reads each line below a lower header with its own shown code and its sheet line number", async () => {
    const header = ["SKU", "Nome"];
    // Codes shown with leading zeros by the sheet's format: a line read with another line's
    // display takes that line's code, or the bare number.
    const rows: CellValue[][] = [["Catálogo"], header, [101, "primeiro"], [], [102, "segundo"]];
    const display = [["Catálogo"], header, ["000101", "primeiro"], [], ["000102", "segundo"]];
    const { rows: planned } = await plan_import(
      {
        file: "produtos.xlsx",
        sheet: { name: "A", rows, display },
        header: 1,
        mapping: guess_mapping(header),
        policy: "review",
        stockPolicy: "balance",
        decimal: ",",
        products: PRODUCTS,
        directories: DIRECTORIES,
      },
      () => {},
      async () => {},
    );
    expect(planned.map((r) => [r.row, r.document.external_sku])).toEqual([
      [3, "000101"],
      [5, "000102"],
    ]);
  });

  it("builds the document, the stock and the links of a line", async () => {
    const { rows, newRelated } = await plan(
      [
        line({
          SKU: " n-1 ",
          Descrição: "café  torrado",
          EAN: 7891234567890,
          Preço: "R$ 1.234,5",
          Qtd: "2,5",
          Marca: " acme ",
          Fornecedor: "Novo Forn",
          Unidade: "KG",
        }),
        line({ SKU: "ab-1", Descrição: "renomeado", Marca: "", Fornecedor: "Só Ignorado" }),
      ],
      { policy: "update" },
    );
    const [created, updated] = rows;
    expect(created.action).toBe("create");
    expect(created.document).toMatchObject({
      name: "CAFÉ TORRADO",
      external_sku: "n-1",
      barcode: "7891234567890",
      price_cents: 123450,
      cost_cents: 0,
      unit: "kg",
      brand_id: ACME,
      supplier_id: null,
      stock_quantity: 0,
    });
    expect([created.target, created.available, created.revision, created.stock_policy]).toEqual([
      2500,
      0,
      0,
      "balance",
    ]);
    expect(created.related).toEqual({ brand: "ACME", supplier: "NOVO FORN" });
    expect(created.warnings).toEqual([
      "Custo não mapeado: zero.",
      "Estoque mínimo não mapeado: zero.",
      "Categoria não mapeado: vínculo existente preservado.",
    ]);

    expect(updated.id).toBe(PRODUCTS[0].id);
    expect([updated.revision, updated.available, updated.target]).toEqual([4, 2500, 0]);
    expect(updated.document).toMatchObject({
      name: "RENOMEADO",
      brand_id: null,
      barcode: "",
      notes: "",
      price_cents: 0,
    });
    expect(updated.related.brand).toBe("");
    expect(updated.warnings).toContain("Marca vazio: sem vínculo.");
    expect(newRelated).toEqual({ brand: [], category: [], supplier: ["NOVO FORN", "SÓ IGNORADO"] });
  });

  it("links each line by its own related names, however often a name repeats", async () => {
    // The same names across lines in other case and blanks, names that differ only by an accent,
    // and one text as a registered brand and as a new supplier.
    const names: [CellValue, CellValue][] = [
      ["Acme", "Novo Forn"],
      [" ACME ", "NOVO  FORN"],
      ["acme", "Nóvo Forn"],
      ["Ácme", "acme"],
      ["Acme", " novo forn "],
    ];
    const { rows, newRelated } = await plan(
      names.map(([Marca, Fornecedor], n) =>
        line({ SKU: `r-${n}`, Descrição: "x", Marca, Fornecedor }),
      ),
    );
    expect(rows.map((r) => [r.related, r.document.brand_id, r.document.supplier_id])).toEqual([
      [{ brand: "ACME", supplier: "NOVO FORN" }, ACME, null],
      [{ brand: "ACME", supplier: "NOVO FORN" }, ACME, null],
      [{ brand: "ACME", supplier: "NÓVO FORN" }, ACME, null],
      [{ brand: "ÁCME", supplier: "ACME" }, null, null],
      [{ brand: "ACME", supplier: "NOVO FORN" }, ACME, null],
    ]);
    expect(newRelated).toEqual({
      brand: ["ÁCME"],
      category: [],
      supplier: ["ACME", "NOVO FORN", "NÓVO FORN"],
    });
  });

  it("keeps an existing stock when no column holds it, and lists no name of a skipped line", async () => {
    const header = ["SKU", "Nome", "Marca"];
    const { rows, newRelated } = await plan(
      [
        ["ab-1", "x", "Marca nova"],
        ["n-2", "y", "Outra marca"],
      ],
      {
        policy: "ignore",
        header,
      },
    );
    expect(rows[0].action).toBe("skip");
    expect([rows[1].target, rows[1].stock_policy]).toEqual([0, "keep"]);
    expect(newRelated.brand).toEqual(["OUTRA MARCA"]);
    const [kept] = (await plan([["ab-1", "x", ""]], { policy: "update", header })).rows;
    expect([kept.action, kept.available, kept.target, kept.stock_policy]).toEqual([
      "update",
      2500,
      2500,
      "keep",
    ]);
  });

  // Planning 50,000 lines takes seconds on a loaded machine: these two get a wide time limit.
  const lines = (n: number) =>
    Array.from({ length: n }, (_, i) => line({ SKU: `s${i}`, Descrição: "x" }));

  it("takes 50,000 product lines; blank lines are not products", async () => {
    const accepted = await plan([...lines(50_000), [], line({})]);
    expect(accepted.rows.length).toBe(50_000);
    expect(accepted.rows[49_999].row).toBe(50_001);
    // Every line warns of the columns left unmapped, yet the recorded plan stays within a job's
    // 32 MB and keeps everything but those preview texts.
    expect(accepted.rows[0].warnings).toContain("Custo não mapeado: zero.");
    const recorded = recorded_plan(accepted);
    expect(new TextEncoder().encode(JSON.stringify(recorded)).length).toBeLessThanOrEqual(
      33_554_432,
    );
    expect(recorded.rows[7]).toEqual((({ warnings: _, ...rest }) => rest)(accepted.rows[7]));
    expect(recorded.rows.some((r) => "warnings" in r)).toBe(false);
  }, 180_000);

  it("refuses one line more than 50,000, a file without products and no name column", async () => {
    await expect(plan(lines(50_001))).rejects.toThrow("Limite de 50.000 produtos.");
    await expect(plan([[], line({})])).rejects.toThrow("Nenhuma linha de produto encontrada.");
    await expect(plan([line({ Descrição: "x" })], { header: ["SKU", "Preço"] })).rejects.toThrow(
      "Mapeie Produto / Descrição.",
    );
  }, 180_000);
});
