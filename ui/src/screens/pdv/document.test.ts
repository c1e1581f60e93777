import { describe, expect, it } from "vitest";
import {
  cloned_order,
  empty_document,
  read_head,
  reduce_document,
  type EditorAction,
  type EditorDocument,
} from "./document";
import {
  command_for,
  draft_content,
  draft_record,
  finalise_action,
  finalise_entity,
  finalise_operation,
} from "./document_records";
import type { PdvDraft } from "./drafts";
import { PRICE_BELOW_DISCOUNT, type EditorMode, type PdvLine, type SaleProduct } from "./model";

const product = (over: Partial<SaleProduct> = {}): SaleProduct => ({
  id: "0a000001-0000-4000-8000-000000000001",
  name: "PARAFUSO",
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
const line = (id: string, over: Partial<PdvLine> = {}): PdvLine => ({
  id,
  product: product(),
  quantity: 1,
  discountCents: 0,
  note: "",
  priceEdited: false,
  discountMode: "money",
  discountPercent: "",
  ...over,
});
const L1 = "1e000000-0000-4000-8000-000000000001";
const L2 = "1e000000-0000-4000-8000-000000000002";
const NEW = "1e000000-0000-4000-8000-0000000000ff";
const doc = (over: Partial<EditorDocument> = {}): EditorDocument => ({
  ...empty_document(),
  ...over,
});
const fields = (values: string[]) =>
  empty_document().customFields.map((f, i) => ({ ...f, value: values[i] }));
const labelled = (labels: string[], values = ["", "", ""]) =>
  empty_document().customFields.map((f, i) => ({ ...f, label: labels[i], value: values[i] }));
const reduce = (start: EditorDocument, ...actions: EditorAction[]) =>
  actions.reduce(reduce_document, start);

describe("the document's changes", () => {
  it.each<[string, EditorDocument, EditorAction[], Partial<EditorDocument>]>([
    [
      "a reading of a product already plain on a line grows it",
      doc({ lines: [line(L1)], message: "antes" }),
      [{ type: "reading", product: product(), id: NEW }],
      { lines: [line(L1, { quantity: 2 })], message: "" },
    ],
    [
      "a reading of a product whose line has a discount starts a line",
      doc({ lines: [line(L1, { discountCents: 100 })] }),
      [{ type: "reading", product: product(), id: NEW }],
      { lines: [line(L1, { discountCents: 100 }), line(NEW)] },
    ],
    [
      "a reading past 99999 units is refused and told",
      doc({ lines: [line(L1, { quantity: 99999 })] }),
      [{ type: "reading", product: product(), id: NEW }],
      {
        lines: [line(L1, { quantity: 99999 })],
        message: "Quantidade fora do limite permitido.",
      },
    ],
    [
      "a lower quantity lowers a money discount to the new subtotal",
      doc({ lines: [line(L1, { quantity: 3, discountCents: 2500 })] }),
      [{ type: "line changed", id: L1, change: { quantity: 2 } }],
      { lines: [line(L1, { quantity: 2, discountCents: 2000 })] },
    ],
    [
      "a price below the money discount is refused and told",
      doc({ lines: [line(L1, { discountCents: 800 })] }),
      [{ type: "line changed", id: L1, change: { priceCents: 500 } }],
      { lines: [line(L1, { discountCents: 800 })], message: PRICE_BELOW_DISCOUNT },
    ],
    [
      "a quantity a unit product cannot take is refused without a word",
      doc({ lines: [line(L1)], message: "antes" }),
      [{ type: "line changed", id: L1, change: { quantity: 1.5 } }],
      { lines: [line(L1)], message: "antes" },
    ],
    [
      "a removed line goes, the others stay",
      doc({ lines: [line(L1), line(L2)] }),
      [{ type: "line removed", id: L1 }],
      { lines: [line(L2)] },
    ],
    [
      "a catalogue price follows a plain line and spares an edited one",
      doc({
        lines: [line(L1), line(L2, { priceEdited: true, product: product({ priceCents: 700 }) })],
      }),
      [{ type: "product changed", product: product({ priceCents: 1200, name: "NOVO" }) }],
      {
        lines: [
          line(L1, { product: product({ priceCents: 1200, name: "NOVO" }) }),
          line(L2, { priceEdited: true, product: product({ priceCents: 700, name: "NOVO" }) }),
        ],
        notice: "",
      },
    ],
    [
      "a catalogue price past the safe range of the line keeps the line's price, marked edited, and tells",
      doc({ lines: [line(L1, { quantity: 2 })] }),
      [{ type: "product changed", product: product({ priceCents: Number.MAX_SAFE_INTEGER }) }],
      {
        lines: [line(L1, { quantity: 2, priceEdited: true })],
        notice:
          "O novo preço do cadastro exige revisar o desconto. O preço e desconto desta operação foram preservados.",
      },
    ],
    [
      "a percent total discount follows the subtotal",
      doc({ lines: [line(L1, { quantity: 3 })], totalDiscountMode: "percent" }),
      [{ type: "discount committed", value: 1000 }, { type: "percent followed" }],
      { totalDiscountPercent: 1000, totalDiscountCents: 300 },
    ],
    [
      "a percent total discount stays while an attempt holds the document",
      doc({
        lines: [line(L1, { quantity: 3 })],
        totalDiscountMode: "percent",
        totalDiscountPercent: 1000,
        orderPending: true,
      }),
      [{ type: "percent followed" }],
      { totalDiscountCents: 0 },
    ],
    [
      "a money total discount is committed as cents; a new mode starts from nothing",
      doc({ totalDiscountPercent: 500 }),
      [{ type: "discount committed", value: 250 }],
      { totalDiscountCents: 250, totalDiscountPercent: 500 },
    ],
    [
      "a new discount mode starts from nothing",
      doc({ totalDiscountCents: 250, totalDiscountPercent: 500 }),
      [{ type: "discount mode", mode: "percent" }],
      { totalDiscountMode: "percent", totalDiscountCents: 0, totalDiscountPercent: 0 },
    ],
    [
      "a chosen method clears the other methods' amounts, cash also the tendered amount",
      doc({ amounts: { pix: "1,00" }, cashTendered: "20,00" }),
      [{ type: "method chosen", method: "cash" }],
      { method: "cash", amounts: {}, cashTendered: "" },
    ],
    [
      "Misto keeps the amounts typed",
      doc({ amounts: { pix: "1,00" }, cashTendered: "20,00" }),
      [{ type: "method chosen", method: "mixed" }],
      { method: "mixed", amounts: { pix: "1,00" }, cashTendered: "20,00" },
    ],
    [
      "rapid mode's method key changes the method alone",
      doc({ amounts: { pix: "1,00" }, cashTendered: "20,00" }),
      [{ type: "method set", method: "debit" }],
      { method: "debit", amounts: { pix: "1,00" }, cashTendered: "20,00" },
    ],
    [
      "replacing an edit's previous payments clears what was typed",
      doc({ amounts: { pix: "1,00" }, cashTendered: "20,00" }),
      [{ type: "previous replaced", replace: true }],
      { replacePrevious: true, amounts: {}, cashTendered: "" },
    ],
    [
      "a picked customer brings its phone's digits into the phone field",
      doc({ customer: "an" }),
      [
        {
          type: "customer picked",
          record: {
            id: "c0000000-0000-4000-8000-000000000001",
            name: "Ana",
            phone: "(11) 9888-7777",
          },
        },
      ],
      {
        customer: "Ana",
        customerId: "c0000000-0000-4000-8000-000000000001",
        customFields: empty_document().customFields.map((f) =>
          f.kind === "phone" ? { ...f, value: "1198887777" } : f,
        ),
      },
    ],
    [
      "a base document is taken once",
      doc(),
      [
        { type: "base seen", document: { notes: "primeira" } },
        { type: "base seen", document: { notes: "segunda" } },
      ],
      { ids: { ...empty_document().ids, baseDocument: { notes: "primeira" } } },
    ],
    [
      "rapid mode's next sale empties the lines and the attempt, with new ids",
      doc({
        lines: [line(L1)],
        totalDiscountCents: 100,
        method: "pix",
        amounts: { pix: "9,00" },
        pendingPayments: [{ method: "pix", amountCents: 900, tenderedCents: 900 }],
        ids: { ...empty_document().ids, saleId: L1, expectedRevision: 3 },
      }),
      [
        {
          type: "started fresh",
          ids: { saleId: L2, revisionOperation: NEW, convertedSaleId: NEW, startedAt: "agora" },
        },
      ],
      {
        lines: [],
        totalDiscountCents: 0,
        method: "cash",
        amounts: {},
        pendingPayments: null,
        ids: {
          ...empty_document().ids,
          saleId: L2,
          revisionOperation: NEW,
          convertedSaleId: NEW,
          startedAt: "agora",
          expectedRevision: 0,
        },
      },
    ],
    [
      "new field labels keep each key's value",
      doc({ customFields: fields(["A", "B", "C"]) }),
      [{ type: "fields labelled", fields: labelled(["PLACA", "KM", "TELEFONE"]) }],
      { customFields: labelled(["PLACA", "KM", "TELEFONE"], ["A", "B", "C"]) },
    ],
    ...(
      [
        ["a held payment", { pendingPayments: [] }],
        ["an order being saved", { orderPending: true }],
      ] satisfies Array<[string, Partial<EditorDocument>]>
    ).map(([name, over]): [string, EditorDocument, EditorAction[], Partial<EditorDocument>] => [
      `new field labels wait while ${name} is held`,
      doc({ ...over, customFields: fields(["A", "B", "C"]) }),
      [{ type: "fields labelled", fields: labelled(["PLACA", "KM", "TELEFONE"]) }],
      { customFields: fields(["A", "B", "C"]) },
    ]),
  ])("%s", (_, start, actions, expected) => {
    expect(reduce(start, ...actions)).toEqual({ ...start, ...expected });
  });
});

describe("a document read back", () => {
  const fields = (values: string[]) =>
    values.map((value, i) => ({ key: `field${i + 1}`, label: `L${i}`, kind: "text", value }));

  it.each<[string, Record<string, unknown>, string[]]>([
    [
      "three custom fields give their values",
      { custom_fields: fields(["a", "b", "c"]) },
      ["a", "b", "c"],
    ],
    [
      "a document before custom fields gives motorcycle and plate",
      { motorcycle: "moto", plate: "ABC" },
      ["moto", "ABC", ""],
    ],
  ])("loaded: %s", (_, document, values) => {
    const loaded = reduce(doc(), { type: "loaded", head: read_head(document) });
    expect(loaded.customFields.map((f) => f.value)).toEqual(values);
    expect(loaded.customFields.map((f) => f.label)).toEqual(
      empty_document().customFields.map((f) => f.label),
    );
  });

  it("a document loaded after the settings were read keeps their labels", () => {
    const labelled = doc({
      customFields: empty_document().customFields.map((f, i) => ({
        ...f,
        label: ["PLACA", "KM", "TELEFONE"][i],
      })),
    });
    const loaded = reduce(labelled, {
      type: "loaded",
      head: read_head({ custom_fields: fields(["a", "b", "c"]) }),
    });
    expect(loaded.customFields.map((f) => [f.label, f.value])).toEqual([
      ["PLACA", "a"],
      ["KM", "b"],
      ["TELEFONE", "c"],
    ]);
  });

  it("another revision loaded keeps the editor's field labels, and its fields when it has none", () => {
    const own = doc({
      customFields: empty_document().customFields.map((f) => ({ ...f, label: "MEU", value: "x" })),
    });
    const head = read_head({
      items: [{ id: L1, product_id: "p", quantity_milliunits: 2000, unit_price_cents: 300 }],
      notes: "entregar",
      seller_id: 7,
      total_discount_cents: "50",
      custom_fields: fields(["a", "b", "c"]),
    });
    const loaded = reduce(own, { type: "version loaded", head });
    expect(loaded.customFields.map((f) => [f.label, f.value])).toEqual([
      ["MEU", "a"],
      ["MEU", "b"],
      ["MEU", "c"],
    ]);
    expect([loaded.note, loaded.sellerId, loaded.totalDiscountCents]).toEqual([
      "entregar",
      null,
      50,
    ]);
    expect(loaded.lines.map((l) => [l.id, l.quantity, l.product.priceCents])).toEqual([
      [L1, 2, 300],
    ]);
    const bare = reduce(own, { type: "version loaded", head: read_head({}) });
    expect(bare.customFields).toBe(own.customFields);
  });

  const draft = (over: Partial<PdvDraft>): PdvDraft => ({
    version: 1,
    scope: "sale:x",
    storeId: "s",
    operatorId: "o",
    saleId: L1,
    startedAt: "antes",
    updatedAt: "antes",
    status: "draft",
    payments: null,
    pendingRefund: null,
    lines: [line(L1)],
    note: "nota",
    customer: "",
    customerId: null,
    motorcycle: "",
    plate: "",
    sellerId: null,
    ...over,
  });
  const fresh = { revisionOperation: NEW, convertedSaleId: L2 };

  it.each<[string, PdvDraft, Partial<EditorDocument>]>([
    [
      "a pending attempt kept without the upper-casing mark or custom fields is sent as first typed",
      draft({
        status: "pending",
        payments: [
          { method: "cash", amountCents: 1000, tenderedCents: 2000 },
          { method: "pix", amountCents: 250, tenderedCents: 250 },
        ],
      }),
      {
        uppercase: false,
        customFieldsOn: false,
        pendingPayments: [
          { method: "cash", amountCents: 1000, tenderedCents: 2000 },
          { method: "pix", amountCents: 250, tenderedCents: 250 },
        ],
        method: "mixed",
        amounts: { cash: "10,00", pix: "2,50" },
        cashTendered: "20,00",
      },
    ],
    [
      "a plain draft keeps upper-casing and the custom fields on",
      draft({ paymentMethod: "pix", paymentAmounts: { pix: "1,00" }, cashTendered: "5,00" }),
      {
        uppercase: true,
        customFieldsOn: true,
        pendingPayments: null,
        method: "pix",
        amounts: { pix: "1,00" },
        cashTendered: "5,00",
      },
    ],
    [
      "an order kept while being saved is still being saved",
      draft({
        status: "order-pending",
        uppercase: true,
        customFields: empty_document().customFields,
      }),
      { orderPending: true, uppercase: true, customFieldsOn: true, pendingPayments: null },
    ],
  ])("restored: %s", (_, kept, expected) => {
    const restored = reduce(doc(), { type: "restored", draft: kept, fresh });
    expect(restored).toMatchObject({ ...expected, lines: kept.lines, note: "nota" });
    expect(restored.ids).toMatchObject({ saleId: L1, startedAt: "antes", ...fresh });
  });

  it("a clone keeps the items with new ids and nothing of payments, seller, dates or cancellation", () => {
    let n = 0;
    const copy = cloned_order(
      {
        items: [{ id: L1, name: "A" }],
        payments: [{ method: "cash" }],
        seller_id: "v",
        occurred_at: "ontem",
        cancelled_at: "hoje",
        notes: "original",
        status: "cancelled",
      },
      () => `novo-${++n}`,
    );
    expect(copy).toEqual({
      items: [{ id: "novo-1", name: "A" }],
      payments: [],
      seller_id: null,
      notes: "original",
      status: "open",
      converted_sale_id: null,
      cancellation_reason: "",
    });
  });
});

describe("what the document sends", () => {
  const ids = {
    ...empty_document().ids,
    saleId: L1,
    revisionOperation: L2,
    convertedSaleId: NEW,
    expectedRevision: 4,
  };
  it.each<[EditorMode, string, string, string]>([
    ["sale", "sale", L1, L1],
    ["rapid", "sale", L1, L1],
    ["edit", "edit", L2, "entidade"],
    ["order", "convert", L2, "entidade"],
    ["quote", "quote_sale", L2, "entidade"],
  ])("%s: action %s, operation and entity", (mode, action, operation, entity) => {
    const d = doc({ ids });
    const kind = finalise_action(mode);
    expect(kind).toBe(action);
    expect(finalise_operation(d, kind)).toBe(operation);
    expect(finalise_entity(d, kind, mode === "sale" || mode === "rapid" ? null : "entidade")).toBe(
      entity,
    );
  });

  it("a conversion carries its sale's id; a refund goes with the command", () => {
    const refund = { method: "cash" as const, amount_cents: 500, confirmed: true as const };
    const sent = { operation: L2, entity: "e", payments: [], refund: null, operator: "o" };
    const d = doc({ ids, lines: [line(L1)] });
    expect(command_for(d, { ...sent, action: "convert" }).document.converted_sale_id).toBe(NEW);
    expect(command_for(d, { ...sent, action: "order" }).document.converted_sale_id).toBeNull();
    expect(command_for(d, { ...sent, action: "edit", refund })).toMatchObject({
      expected_revision: 4,
      refund,
    });
    expect("refund" in command_for(d, { ...sent, action: "edit" })).toBe(false);
  });

  it("the draft leaves the custom fields out when they are off, and its text follows a change", () => {
    const owner = { key: "sale:x", store: "s", operator: "o" };
    const on = draft_record(doc({ ids }), owner, "draft", null, null, "agora");
    const off = draft_record(
      doc({ ids, customFieldsOn: false }),
      owner,
      "draft",
      null,
      null,
      "agora",
    );
    expect(on.customFields).toHaveLength(3);
    expect("customFields" in off).toBe(false);
    expect(on).toMatchObject({
      saleId: L1,
      revisionOperation: L2,
      expectedRevision: 4,
      updatedAt: "agora",
    });
    expect(draft_content(doc({ ids }))).toBe(draft_content(doc({ ids })));
    expect(draft_content(doc({ ids, note: "x" }))).not.toBe(draft_content(doc({ ids })));
    // What the autosave ignores: the line of text the cashier is told.
    expect(draft_content(doc({ ids, message: "x" }))).toBe(draft_content(doc({ ids })));
  });
});
