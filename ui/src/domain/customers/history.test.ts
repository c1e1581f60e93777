import { describe, expect, it } from "vitest";
import { history_rows } from "./history";

const ANA = "c1";
const sale = (id: string, over: Record<string, unknown>) => ({
  id,
  occurred_at: "2026-06-01T10:00:00Z",
  customer_id: null,
  customer: "",
  total_cents: 100,
  status: "completed",
  notes: "",
  sale_items: [{ product_id: "p", quantity: 2, products: { name: "PARAFUSO" } }],
  ...over,
});
const head = (kind: string, id: string, document: Record<string, unknown>) => ({
  entity_kind: kind,
  entity_id: id,
  document: { occurred_at: "2026-06-01T09:00:00Z", items: [], total_cents: 50, ...document },
});

describe("a customer's purchase history", () => {
  it("links by id, else by the upper-cased name, and lists a converted order once, as its sale", () => {
    const rows = history_rows(
      { id: ANA, name: "Ana Souza" },
      {
        sales: [
          sale("s1", { customer_id: ANA, occurred_at: "2026-06-03T10:00:00Z" }),
          sale("s2", { customer: "  ana souza " }), // a legacy sale without id
          sale("s3", { customer_id: "c2", customer: "ANA SOUZA" }), // another customer of that name
          sale("s4", { customer: "ANA" }),
        ],
        orders: [
          head("order", "o1", { customer_id: ANA, converted_sale_id: "s1" }),
          head("order", "o2", {
            customer_id: ANA,
            converted_sale_id: "s3",
            items: [{ name: "GRAXA", quantity_milliunits: 1500, unit_price_cents: 10 }],
          }),
        ],
        quotes: [
          head("quote", "q1", { customer: "ANA SOUZA", occurred_at: "2026-06-01T10:00:00Z" }),
        ],
      },
    );
    expect(rows.map((r) => [r.kind, r.id, r.byName])).toEqual([
      ["sale", "s1", false],
      ["sale", "s2", true],
      ["quote", "q1", true], // the same time as s2: the higher id first
      ["order", "o2", false], // its sale belongs to someone else, so it is not listed
    ]);
    expect(rows[0].items).toBe("PARAFUSO × 2");
    expect(rows[3].items).toBe("GRAXA × 1,5");
  });

  it("answers nothing for an answer without lists", () => {
    expect(history_rows({ id: ANA, name: "ANA" }, null)).toEqual([]);
    expect(history_rows({ id: ANA, name: "" }, { sales: [sale("s1", { customer: "" })] })).toEqual(
      [],
    );
  });
});
