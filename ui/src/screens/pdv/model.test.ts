import { describe, expect, it } from "vitest";
import { line_subtotal_cents, multiply_divide_round } from "../../kit/money";
import {
  add_reading,
  build_document,
  change_line,
  configured_custom_fields,
  default_custom_fields,
  is_line,
  percent_hundredths,
  percent_of,
  PRICE_BELOW_DISCOUNT,
  quantity_valid,
  rapid_key_action,
  totals,
  window_key_action,
  type Payment,
  type PdvLine,
  type SaleProduct,
  type Unit,
} from "./model";

const product = (over: Partial<SaleProduct> = {}): SaleProduct => ({
  id: "0a000001-0000-4000-8000-000000000001",
  name: "Parafuso",
  code: "P1",
  barcode: "",
  unit: "un",
  priceCents: 1000,
  stock: 10,
  storageLocation: "",
  brand: "",
  images: [],
  noStockControl: false,
  ...over,
});
const line = (quantity: number, price: number, over: Partial<PdvLine> = {}): PdvLine => ({
  id: crypto.randomUUID(),
  product: product({ priceCents: price, unit: over.product?.unit ?? "kg" }),
  quantity,
  discountCents: 0,
  note: "",
  priceEdited: false,
  discountMode: "money",
  discountPercent: "",
  ...over,
});
const pay = (
  method: Payment["method"],
  amountCents: number,
  tenderedCents = amountCents,
): Payment => ({
  method,
  amountCents,
  tenderedCents,
});

describe("the custom fields of the store's settings", () => {
  const defaults = ["CAMPO EDITÁVEL 01", "CAMPO EDITÁVEL 02", "TELEFONE"];
  it.each<[string, unknown, string[]]>([
    ["no settings", null, defaults],
    ["a document without fields", { document: {} }, defaults],
    ["fields that are no list", { document: { fields: { field1: "X" } } }, defaults],
    [
      "labels by key, in any order, trimmed",
      {
        document: {
          fields: [
            { key: "field2", label: " KM " },
            { key: "field1", label: "PLACA" },
          ],
        },
      },
      ["PLACA", "KM", "TELEFONE"],
    ],
    [
      "a blank or non-text label keeps the default; the phone is always TELEFONE",
      {
        document: {
          fields: [
            { key: "field1", label: "   " },
            { key: "field2", label: 7 },
            { key: "field3", label: "Celular" },
            null,
          ],
        },
      },
      defaults,
    ],
  ])("%s", (_, settings, labels) => {
    const fields = configured_custom_fields(settings);
    expect(fields.map((f) => f.label)).toEqual(labels);
    expect(fields.map((f) => f.kind)).toEqual(["text", "text", "phone"]);
    expect(fields.map((f) => f.key)).toEqual(["field1", "field2", "field3"]);
  });
});

describe("quantities", () => {
  it.each<[string, number, Unit, boolean]>([
    ["a whole unit", 3, "un", true],
    ["1.5 of a unit product", 1.5, "un", false],
    ["1.5 kg", 1.5, "kg", true],
    ["0.0005 kg has four decimals", 0.0005, "kg", false],
    ["0.001 kg", 0.001, "kg", true],
    ["zero", 0, "kg", false],
    ["the most", 99999, "un", true],
    ["past the most", 99999.001, "kg", false],
    ["not finite", Number.POSITIVE_INFINITY, "kg", false],
  ])("%s", (_name, quantity, unit, valid) => {
    expect(quantity_valid(quantity, unit)).toBe(valid);
  });
});

describe("line and total arithmetic in exact integers", () => {
  it.each<[string, number, number, number | null]>([
    ["3 × R$ 3,33", 3000, 333, 999],
    ["0.333 kg at R$ 10,00", 333, 1000, 333],
    ["0.009 kg at R$ 15,00 rounds half up, not 13", 9, 1500, 14],
    ["a price past 2^53 / 1000 still exact", 1000, 9_007_199_254_740, 9_007_199_254_740],
    ["a product past 2^53 is no amount", 2000, Number.MAX_SAFE_INTEGER, null],
    ["a price that is no safe integer", 1000, 2 ** 53, null],
    ["a negative factor", -1000, 100, null],
  ])("%s", (_name, milliunits, price, subtotal) => {
    expect(line_subtotal_cents(milliunits, price)).toBe(subtotal);
  });

  it("percent discounts and their hundredths", () => {
    const cases: Array<[string, number | null]> = [
      ["12,5", 1250],
      ["12.50", 1250],
      ["7", 700],
      ["100,00", 10000],
      ["100,01", null],
      ["1,234", null],
      ["-1", null],
      ["", null],
    ];
    for (const [typed, hundredths] of cases)
      expect(percent_hundredths(typed), typed).toBe(hundredths);
    // 12,5 % of R$ 10,01: (1001 × 1250 + 5000) div 10000.
    expect(percent_of(1001, 1250)).toBe(125);
    expect(multiply_divide_round(Number.MAX_SAFE_INTEGER, 10000, 10000)).toBe(
      Number.MAX_SAFE_INTEGER,
    );
  });

  it("a line change keeps the discount within the subtotal", () => {
    const discounted = line(2, 1000, { discountCents: 1500 });
    const fewer = change_line(discounted, { quantity: 1 });
    expect(is_line(fewer) && fewer.discountCents).toBe(1000);
    expect(change_line(discounted, { priceCents: 500 })).toEqual({ refused: PRICE_BELOW_DISCOUNT });
    const percent = change_line(line(1, 1001), { discountPercent: "12,5" });
    expect(is_line(percent) && percent.discountCents).toBe(125);
    const more = is_line(percent) ? change_line(percent, { quantity: 2 }) : percent;
    expect(is_line(more) && more.discountCents).toBe(250);
    const switched = is_line(more) ? change_line(more, { discountMode: "money" }) : more;
    expect(is_line(switched) && [switched.discountCents, switched.discountPercent]).toEqual([
      0,
      "0",
    ]);
    expect(change_line(line(1, 100), { discountCents: 101 })).toEqual({ refused: null });
    expect(
      change_line(line(1, 100, { product: product({ unit: "un" }) }), { quantity: 1.5 }),
    ).toEqual({
      refused: null,
    });
  });

  it("totals: items, discounts and a total discount beyond the subtotal", () => {
    const lines = [line(3, 333), line(0.333, 1000, { discountCents: 33 })];
    expect(totals(lines, 100)).toEqual({
      subtotal: 1332,
      itemDiscounts: 33,
      documentSubtotal: 1299,
      itemCount: 3.333,
      total: 1199,
    });
    expect(totals(lines, 1300).total).toBeNull();
    expect(totals([line(2, Number.MAX_SAFE_INTEGER)], 0).total).toBeNull();
  });
});

describe("rapid readings", () => {
  it("the same code three times is one line of three; a line with a discount gets a new line", () => {
    const p = product();
    let lines: PdvLine[] = [];
    for (let i = 0; i < 3; i++) {
      const next = add_reading(lines, p);
      if (typeof next === "string") throw new Error(next);
      lines = next;
    }
    expect(lines.map((l) => l.quantity)).toEqual([3]);
    lines = [{ ...lines[0], discountCents: 10 }];
    const next = add_reading(lines, p);
    expect(typeof next !== "string" && next.map((l) => l.quantity)).toEqual([3, 1]);
    expect(add_reading([{ ...lines[0], quantity: 99999, discountCents: 0 }], p)).toBe(
      "Quantidade fora do limite permitido.",
    );
  });
});

describe("the document sent", () => {
  it("keeps its keys in order, upper-cases free text and leaves custom fields out when off", () => {
    const input = {
      lines: [
        line(1.5, 1000, {
          note: "  perto  da porta ",
          product: product({ unit: "kg", brand: "Ciser" }),
        }),
      ],
      payments: [pay("pix", 1500)],
      totalDiscountCents: 0,
      customFieldsOn: true,
      customerId: null,
      customFields: default_custom_fields().map((f, i) =>
        i === 0 ? { ...f, value: "cg 160" } : f,
      ),
      note: "entregar https://loja.com.br a@b.com",
      customer: "joão",
      motorcycle: "",
      plate: "",
      sellerId: null,
      uppercase: true,
    };
    const doc = build_document(input);
    expect(Object.keys(doc)).toEqual([
      "customer_id",
      "custom_fields",
      "items",
      "payments",
      "notes",
      "customer",
      "motorcycle",
      "plate",
      "status",
      "total_cents",
      "converted_sale_id",
      "cancellation_reason",
      "seller_id",
    ]);
    expect(doc.notes).toBe("ENTREGAR https://loja.com.br a@b.com");
    expect(doc.customer).toBe("JOÃO");
    const item = (doc.items as Array<Record<string, unknown>>)[0];
    expect(item.quantity_milliunits).toBe(1500);
    expect(item.notes).toBe("PERTO  DA PORTA");
    expect(item.brand).toBe("Ciser");
    expect((doc.custom_fields as Array<{ value: string }>)[0].value).toBe("CG 160");
    const off = build_document({
      ...input,
      customFieldsOn: false,
      uppercase: false,
      totalDiscountCents: 5,
    });
    expect(Object.keys(off).slice(0, 2)).toEqual(["total_discount_cents", "items"]);
    expect(off.customer).toBe("joão");
  });
});

describe("keys", () => {
  it.each<[string, "sale" | "order" | "edit" | "rapid", string, string | null]>([
    ["F1 finalises a sale", "sale", "F1", "finalise"],
    ["F11 saves a sale as an order", "sale", "F11", "save"],
    ["Escape discards", "sale", "Escape", "discard"],
    ["F1 saves an order", "order", "F1", "save"],
    ["F2 finalises an order as a sale", "order", "F2", "finalise"],
    ["F11 is nothing for an order", "order", "F11", null],
    ["an edit has no window keys", "edit", "F1", null],
  ])("%s", (_name, mode, key, action) => {
    expect(window_key_action(mode, key)).toBe(action);
  });

  it("rapid mode: the dialog's keys and the screen's", () => {
    expect(rapid_key_action("F2", true, true)).toEqual({ kind: "method", method: "pix" });
    expect(rapid_key_action("F10", true, true)).toEqual({ kind: "method", method: "mixed" });
    expect(rapid_key_action("F9", true, true)).toEqual({ kind: "confirm" });
    expect(rapid_key_action("Escape", true, true)).toEqual({ kind: "close-dialog" });
    expect(rapid_key_action("F2", false, true)).toEqual({ kind: "focus", target: "last-quantity" });
    expect(rapid_key_action("F8", false, true)).toEqual({ kind: "finalise" });
    expect(rapid_key_action("F8", false, false)).toBeNull();
  });
});
