import { describe, expect, it } from "vitest";
import type { SaleView } from "./labels";
import { EMPTY_SEARCH, fold, order_sales, period_days, sale_matches } from "./search";

const sale = (id: string, over: Partial<SaleView> = {}): SaleView => ({
  id,
  commercial_number: null,
  sync_status: "synced",
  sync_wait_reason: null,
  occurred_at: "2026-05-01T15:00:00.000Z",
  status: "completed",
  customer: "JOÃO DA SILVA",
  custom_fields: [{ key: "field3", label: "Telefone", kind: "phone", value: "11999990000" }],
  notes: "",
  total_cents: 10000,
  total_discount_cents: 0,
  cash_session_id: "a1111111-1111-4111-8111-111111111111",
  terminal_id: "7e1a0000-0000-4000-8000-000000000001",
  operator_id: "o",
  sale_items: [
    {
      id: "i",
      product_id: "0a000001-0000-4000-8000-000000000001",
      quantity: 1,
      unit_price_cents: 10000,
      discount_cents: 0,
      notes: "",
      products: { name: "Parafuso Sextavado", unit: "un", internal_code: "P1" },
    },
  ],
  payments: [
    { method: "pix", amount_cents: 5000, tendered_cents: 5000, change_cents: 0 },
    { method: "cash", amount_cents: 5000, tendered_cents: 5000, change_cents: 0 },
  ],
  ...over,
});
const two_cash = sale("b", {
  payments: [
    { method: "cash", amount_cents: 5000, tendered_cents: 5000, change_cents: 0 },
    { method: "cash", amount_cents: 5000, tendered_cents: 6000, change_cents: 1000 },
  ],
});

describe("the sale search", () => {
  it.each<[string, SaleView, Partial<typeof EMPTY_SEARCH>, boolean]>([
    ["Misto finds PIX 50 and cash 50", sale("a"), { method: "mixed" }, true],
    ["Misto does not find two cash payments", two_cash, { method: "mixed" }, false],
    ["a method paid above 0", sale("a"), { method: "pix" }, true],
    ["a name with Ã found by a plain A", sale("a"), { customer: "joao" }, true],
    ["the customer's phone", sale("a"), { customer: "99999" }, true],
    ["a product by its code", sale("a"), { product: "p1" }, true],
    ["a product by its name without accents", sale("a"), { product: "sextavado" }, true],
    [
      "the sale number searches the id",
      sale("5a1e0000-0000-4000-8000-000000000001"),
      { number: "5A1E" },
      true,
    ],
    ["a session searched by its id", sale("a"), { session: "A1111111" }, true],
    ["another terminal", sale("a"), { terminal: "ffff" }, false],
    ["a date outside the range", sale("a"), { from: "2026-05-02" }, false],
    [
      "a sale without a time with dates chosen",
      sale("a", { occurred_at: null }),
      { to: "2026-05-30" },
      false,
    ],
    ["by status", sale("a"), { status: "cancelled" }, false],
  ])("%s", (_name, s, filter, found) => {
    expect(sale_matches(s, { ...EMPTY_SEARCH, ...filter })).toBe(found);
  });

  it("orders by date or value, ties to the greater id, unreadable dates oldest", () => {
    const list = [
      sale("a", { occurred_at: "2026-05-01T10:00:00Z", total_cents: 300 }),
      sale("c", { occurred_at: "2026-05-01T10:00:00Z", total_cents: 100 }),
      sale("b", { occurred_at: "ontem", total_cents: 200 }),
      sale("d", { occurred_at: "2026-05-02T10:00:00Z", total_cents: 100 }),
    ];
    const ids = (order: Parameters<typeof order_sales>[1]) =>
      order_sales(list, order).map((s) => s.id);
    expect(ids("newest")).toEqual(["d", "c", "a", "b"]);
    expect(ids("oldest")).toEqual(["b", "c", "a", "d"]);
    expect(ids("highest")).toEqual(["a", "b", "d", "c"]);
    expect(ids("lowest")).toEqual(["d", "c", "b", "a"]);
  });

  it("quick periods count from the local date at noon", () => {
    const now = new Date(2026, 4, 10, 23, 30);
    expect(period_days("today", now)).toEqual({ from: "2026-05-10", to: "2026-05-10" });
    expect(period_days("yesterday", now)).toEqual({ from: "2026-05-09", to: "2026-05-09" });
    expect(period_days("7", now)).toEqual({ from: "2026-05-04", to: "2026-05-10" });
    expect(period_days("30", now)).toEqual({ from: "2026-04-11", to: "2026-05-10" });
    expect(period_days("custom", now)).toBeNull();
    expect(fold("  ÁguA Ção ")).toBe("agua cao");
  });
});
