import { describe, expect, it } from "vitest";
import { accept_draft, draft_key } from "./drafts";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const OPERATOR = "11111111-1111-4111-8111-111111111111";
const SALE = "5a1e0000-0000-4000-8000-000000000001";
const owner = { store: STORE, operator: OPERATOR, key: `sale:${SALE}` };

const record = (over: Record<string, unknown> = {}) => ({
  version: 1,
  scope: `sale:${SALE}`,
  storeId: STORE,
  operatorId: OPERATOR,
  saleId: SALE,
  startedAt: "2026-05-01T10:00:00.000Z",
  updatedAt: "2026-05-01T10:01:00.000Z",
  status: "draft",
  payments: null,
  pendingRefund: null,
  lines: [
    {
      id: "1e000000-0000-4000-8000-000000000001",
      product: {
        id: "0a000001-0000-4000-8000-000000000001",
        code: "P1",
        name: "Parafuso",
        unit: "un",
        priceCents: 100,
      },
      quantity: 2,
      discountCents: 0,
      note: "",
    },
  ],
  note: "",
  customerId: null,
  ...over,
});
const line_with = (over: Record<string, unknown>) => [{ ...record().lines[0], ...over }];
const payment = { method: "pix", amountCents: 200, tenderedCents: 200 };
const edit_key = `edit:${SALE}`;

describe("draft acceptance", () => {
  it.each<[string, Record<string, unknown>, boolean, string?]>([
    ["a plain draft", {}, true],
    ["another store's", { storeId: "other" }, false],
    ["another operator's", { operatorId: "x" }, false],
    ["another key's", { scope: "sale:other" }, false],
    ["a version 2", { version: 2 }, false],
    ["a sale id that is no UUID", { saleId: "x" }, false],
    ["a time that does not parse", { updatedAt: "ontem" }, false],
    ["a note of 501 characters", { note: "a".repeat(501) }, false],
    ["a line of 1.5 past the most", { lines: line_with({ quantity: 100000 }) }, false],
    [
      "a line priced past 2^53",
      { lines: line_with({ product: { ...record().lines[0].product, priceCents: 2 ** 53 } }) },
      false,
    ],
    [
      "a line of an unknown unit",
      { lines: line_with({ product: { ...record().lines[0].product, unit: "t" } }) },
      false,
    ],
    ["a draft with payments", { payments: [payment] }, false],
    ["a pending attempt with its payments", { status: "pending", payments: [payment] }, true],
    ["a pending attempt without payments", { status: "pending", payments: [] }, false],
    [
      "a pending payment tendered below its amount",
      { status: "pending", payments: [{ ...payment, tenderedCents: 1 }] },
      false,
    ],
    [
      "an order save pending",
      { status: "order-pending", revisionOperation: SALE, expectedRevision: 2 },
      true,
    ],
    [
      "an order save pending without its operation",
      { status: "order-pending", expectedRevision: 2 },
      false,
    ],
    [
      "a refund outside an edit",
      {
        status: "pending",
        payments: [],
        pendingRefund: { method: "cash", amount_cents: 100, confirmed: true },
      },
      false,
    ],
    [
      "a refund of an edit",
      {
        scope: edit_key,
        status: "pending",
        payments: [],
        pendingRefund: { method: "cash", amount_cents: 100, confirmed: true },
      },
      true,
      edit_key,
    ],
    [
      "three custom fields",
      {
        customFields: [1, 2, 3].map((n) => ({
          key: `field${n}`,
          label: "L",
          kind: n === 3 ? "phone" : "text",
          value: "",
        })),
      },
      true,
    ],
    [
      "two custom fields",
      {
        customFields: [1, 2].map((n) => ({
          key: `field${n}`,
          label: "L",
          kind: "text",
          value: "",
        })),
      },
      false,
    ],
    ["an unknown payment method", { paymentMethod: "cheque" }, false],
    ["a tendered text of 31 characters", { cashTendered: "1".repeat(31) }, false],
  ])("%s", (_name, over, accepted, key) => {
    const text = JSON.stringify(record(over));
    expect(accept_draft(text, key ? { ...owner, key } : owner) !== null).toBe(accepted);
  });

  it("no text, not JSON and not an object are no draft", () => {
    for (const text of [null, "{", "[1]", "1"]) expect(accept_draft(text, owner)).toBeNull();
  });

  it("keys by mode and entity or operation; rapid is a sale", () => {
    expect(draft_key("rapid", null, "op")).toBe("sale:op");
    expect(draft_key("order", "o1", "op")).toBe("order:o1");
    expect(draft_key("edit", "s1", "op")).toBe("edit:s1");
  });
});
