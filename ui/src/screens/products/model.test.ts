// The Produtos rules that need no window: the store markup price, the stock texts, the list's
// search, sort and page, the clone copy, the directory choices and the missing-products rows.
import { describe, expect, it } from "vitest";
import {
  CLONE_REFUSED,
  clone_document,
  markup_percent,
  next_sort,
  order_total,
  page_of,
  purchase_quantity,
  purchase_rows,
  row_matches,
  row_total_cents,
  save_document,
  select_choices,
  stock_target,
  stock_text,
  stock_text_target,
  store_markup_of,
  store_markup_price,
  suggested_purchase_quantity,
  visible_rows,
  form_document,
  missing_candidates,
  type ProductRow,
  type MissingRow,
} from "./model";

const row = (id: string, fields: Partial<ProductRow> = {}): ProductRow => ({
  id,
  name: `produto ${id}`,
  status: "active",
  ...fields,
});
const CATEGORY = "00000000-0000-4000-8000-000000000071";
const no_names = { brands: new Map<string, string>(), suppliers: new Map<string, string>() };
const ids = (rows: readonly ProductRow[]) => rows.map((r) => r.id);

describe("store markup price", () => {
  it.each([
    [1000, 2550, 1255],
    [0, 2550, 0],
    [1, 5000, 2], // 1.5 cents: half a cent rounds up
    [3, 1666, 3], // 3.4998 cents
    [99_999_999_999, 0, 99_999_999_999],
    [1000, 100_000, 11_000],
  ])("cost %i at %i basis points gives %i", (cost, markup, price) => {
    expect(store_markup_price(cost, markup)).toBe(price);
  });

  it.each([
    [99_999_999_999, 1, "Preço calculado acima do limite"],
    [-1, 0, "Custo/markup inválido"],
    [10.5, 0, "Custo/markup inválido"],
    [1000, -1, "Custo/markup inválido"],
    [1000, 100_001, "Custo/markup inválido"],
    [1000, 2.5, "Custo/markup inválido"],
  ])("cost %s at %s basis points is refused with %s", (cost, markup, text) => {
    expect(() => store_markup_price(cost, markup)).toThrow(text);
  });

  it("reads the markup of the pricing entry and writes it as a pt-BR percentage", () => {
    const answer = (document: unknown) => ({
      settings: { revision: 1, document: { markup_basis_points: 9 } },
      pricing: { revision: 2, document },
    });
    expect(store_markup_of(answer({ markup_basis_points: 2550 }))).toBe(2550);
    expect(store_markup_of(answer({ markup_basis_points: "2550" }))).toBe(0);
    expect(store_markup_of(answer(null))).toBe(0);
    expect(store_markup_of({})).toBe(0);
    expect(store_markup_of(null)).toBe(0);
    expect(markup_percent(2550)).toBe("25,5");
    expect(markup_percent(1)).toBe("0,01");
  });
});

describe("stock texts", () => {
  it.each([
    ["-2", -2000],
    ["1,5", 1500],
    ["1.5", 1500],
    [" 0,001 ", 1],
    ["12", 12_000],
  ])("%s is sent as %i thousandths", (text, target) => {
    expect(stock_text_target(text)).toBe(target);
  });

  it.each(["1,2345", "", "1,", ",5", "1e3", "--1", "1.000,5", "dois"])("%s is refused", (text) => {
    expect(() => stock_text_target(text)).toThrow("Informe estoque com até três casas decimais.");
  });

  it("refuses a stock whose thousandths are past the safe integers", () => {
    expect(() => stock_text_target("9007199254740993")).toThrow("Estoque inválido.");
  });

  it("writes thousandths with a comma and turns the main form's units into thousandths", () => {
    expect([stock_text(5000), stock_text(-250), stock_text(1234)]).toEqual(["5", "-0,25", "1,234"]);
    expect(stock_target(1.5)).toBe(1500);
    expect(stock_target(0.1 + 0.2)).toBe(300);
    expect(() => stock_target(1.2345)).toThrow("Estoque inválido. Use até três casas decimais.");
    expect(() => stock_target(Number.NaN)).toThrow(
      "Estoque inválido. Use até três casas decimais.",
    );
  });
});

describe("the list", () => {
  it("searches names, codes and places without accents or case", () => {
    const product = row("1", {
      name: "Pão de Açúcar",
      internal_code: "P-77",
      barcode: "789100",
      supplier_code: "FX-1",
      storage_location: "Prateleira B",
    });
    for (const term of ["pao de acucar", "AÇÚ", "p-77", "7891", "fx-1", "prateleira b", "  "])
      expect(row_matches(product, term)).toBe(true);
    expect(row_matches(product, "caneta")).toBe(false);
  });

  it("sorts by the chosen column, then by name and id, and leaves deleted products out", () => {
    const rows = [
      row("c", { name: "Caderno", price_cents: 500, stock_quantity: 2 }),
      row("a", { name: "abacaxi", price_cents: 500, stock_quantity: 9, no_stock_control: true }),
      row("b", { name: "Borracha", price_cents: 100, stock_quantity: 1 }),
      row("d", { name: "Apagado", deleted: true }),
      row("e", { name: "Sumido", ux_deleted: true }),
    ];
    expect(ids(visible_rows(rows, "", { key: "name", descending: false }, no_names))).toEqual([
      "a",
      "b",
      "c",
    ]);
    expect(ids(visible_rows(rows, "", { key: "price", descending: false }, no_names))).toEqual([
      "b",
      "a",
      "c",
    ]);
    expect(ids(visible_rows(rows, "", { key: "price", descending: true }, no_names))).toEqual([
      "a",
      "c",
      "b",
    ]);
    // Products without stock control come after the counted ones.
    expect(ids(visible_rows(rows, "", { key: "stock", descending: false }, no_names))).toEqual([
      "b",
      "c",
      "a",
    ]);
    const brands = new Map([
      ["m1", "Zeta"],
      ["m2", "alfa"],
    ]);
    const branded = [
      row("x", { name: "X", brand_id: "m1" }),
      row("y", { name: "Y", brand_id: "m2" }),
    ];
    expect(
      ids(visible_rows(branded, "", { key: "brand", descending: false }, { ...no_names, brands })),
    ).toEqual(["y", "x"]);
  });

  it("turns the sorted column around and starts any other column ascending", () => {
    expect(next_sort({ key: "name", descending: false }, "name")).toEqual({
      key: "name",
      descending: true,
    });
    expect(next_sort({ key: "name", descending: true }, "name")).toEqual({
      key: "name",
      descending: false,
    });
    expect(next_sort({ key: "name", descending: true }, "price")).toEqual({
      key: "price",
      descending: false,
    });
  });

  it("finds the page of the selected row, page 1 when it is not shown", () => {
    const rows = Array.from({ length: 61 }, (_, n) => row(String(n)));
    expect(page_of(rows, "0", 30)).toBe(1);
    expect(page_of(rows, "29", 30)).toBe(1);
    expect(page_of(rows, "30", 30)).toBe(2);
    expect(page_of(rows, "60", 30)).toBe(3);
    expect(page_of(rows, "nenhum", 30)).toBe(1);
    expect(page_of(rows, null, 30)).toBe(1);
  });
});

describe("documents", () => {
  it("sends the checked form without its stock, marking a new product", () => {
    const form = form_document(
      { name: "Caneta", barcode: null, notes: null, price_cents: 100 },
      2500,
    );
    expect(form.stock_quantity).toBe(2.5);
    expect([form.barcode, form.notes]).toEqual(["", ""]);
    const sent = save_document(form, true);
    expect(sent).not.toHaveProperty("stock_quantity");
    expect(sent._creating).toBe(true);
    expect(save_document(form, false)).not.toHaveProperty("_creating");
  });

  it("clones a product without its identity, codes, place or stock", () => {
    const copy = clone_document(
      row("p1", {
        name: "Caneta",
        internal_code: "P-1",
        admin_revision: 4,
        external_sku: "SKU",
        barcode: "789",
        storage_location: "A1",
        stock_quantity: 7,
        price_cents: 250,
        supplier_code: "F-9",
        category_id: CATEGORY,
      }),
    );
    expect(copy).toMatchObject({
      name: "Caneta",
      price_cents: 250,
      supplier_code: "F-9",
      category_id: CATEGORY,
      external_sku: "",
      barcode: "",
      storage_location: "",
      stock_quantity: 0,
      deleted: false,
    });
    for (const gone of ["id", "internal_code", "admin_revision"])
      expect(copy).not.toHaveProperty(gone);
    expect(() => clone_document(row("p2", { name: "" }))).toThrow(CLONE_REFUSED);
  });

  it("offers the entries not deleted and a deleted current one disabled", () => {
    const entries = [
      { id: "1", name: "Ativo", deleted: false },
      { id: "2", name: "Velho", deleted: true },
      { id: "3", name: "Outro velho", deleted: true },
    ];
    expect(select_choices(entries, "2", "Não informado", " (excluído)")).toEqual([
      { value: "", label: "Não informado" },
      { value: "1", label: "Ativo" },
      { value: "2", label: "Velho (excluído)", disabled: true },
    ]);
    expect(select_choices(entries, null, "Não informada").map((c) => c.value)).toEqual(["", "1"]);
  });
});

describe("missing products", () => {
  it("suggests what brings the stock back to its minimum", () => {
    expect(
      suggested_purchase_quantity(row("1", { minimum_quantity: 5, stock_quantity: 1.5 })),
    ).toBe(3.5);
    expect(suggested_purchase_quantity(row("1", { minimum_quantity: 1, stock_quantity: 4 }))).toBe(
      0,
    );
    expect(
      suggested_purchase_quantity(row("1", { minimum_quantity: 0.3, stock_quantity: 0.1 })),
    ).toBe(0.2);
  });

  it.each([
    ["2,5", 2.5],
    ["2.5", 2.5],
    ["", 0],
    ["3", 3],
    ["2,5555", null],
    ["-1", null],
    ["abc", null],
    ["100000000000", null],
  ])("a typed quantity %s is taken as %s", (text, quantity) => {
    expect(purchase_quantity(text)).toBe(quantity);
  });

  it("keeps only active counted products of the filters", () => {
    const rows = [
      row("low", { minimum_quantity: 5, stock_quantity: 1, supplier_id: "s1", name: "Lápis" }),
      row("empty", { minimum_quantity: 0, stock_quantity: 0, supplier_id: "s2" }),
      row("full", { minimum_quantity: 1, stock_quantity: 9, supplier_id: "s1" }),
      row("free", { minimum_quantity: 5, stock_quantity: 0, no_stock_control: true }),
      row("off", { minimum_quantity: 5, stock_quantity: 0, status: "inactive" }),
    ];
    const filter = (stock: "low" | "empty" | "all", supplier = "", search = "") =>
      ids(missing_candidates(rows, { stock, supplier, search }));
    expect(filter("low")).toEqual(["low", "empty"]);
    expect(filter("empty")).toEqual(["empty"]);
    expect(filter("all")).toEqual(["low", "empty", "full"]);
    expect(filter("all", "s1")).toEqual(["low", "full"]);
    expect(filter("all", "", "lápis")).toEqual(["low"]);
  });

  it("totals the rows, refusing a total past the safe integers, and lists only what is bought", () => {
    expect(row_total_cents(2.5, 333)).toBe(833);
    expect(row_total_cents(99_999_999_999, 99_999_999_999)).toBeNull();
    const rows: MissingRow[] = [
      {
        product: row("1", { name: "Lápis", supplier_code: "F1", brand_id: "b" }),
        quantity: 2,
        total_cents: 200,
      },
      { product: row("2", { name: "Régua" }), quantity: 0, total_cents: 0 },
    ];
    expect(order_total(rows)).toEqual({ total: 200, row_error: false });
    expect(order_total([...rows, { product: row("3"), quantity: 1, total_cents: null }])).toEqual({
      total: null,
      row_error: true,
    });
    expect(purchase_rows(rows, new Map([["b", "Faber"]]))).toEqual([
      { code: "F1", product: "Lápis", brand: "Faber", quantity: 2 },
    ]);
  });
});
