import { describe, expect, it } from "vitest";
import { merge_order_documents } from "./merge";

const item = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  name: `item ${id}`,
  quantity_milliunits: 1000,
  unit_price_cents: 1000,
  discount_cents: 0,
  ...over,
});
const base = {
  notes: "",
  status: "open",
  total_discount_cents: 0,
  total_cents: 2000,
  items: [item("a"), item("b")],
};

describe("merge_order_documents", () => {
  it.each<
    [
      string,
      unknown,
      unknown,
      unknown,
      { conflicts: string[]; notes?: string; items?: string[]; total?: number },
    ]
  >([
    [
      "notes here and a quantity there merge",
      base,
      { ...base, notes: "entregar" },
      { ...base, items: [item("a", { quantity_milliunits: 3000 }), item("b")] },
      { conflicts: [], notes: "entregar", items: ["a:3000", "b:1000"], total: 4000 },
    ],
    [
      "the same line's quantity on both sides conflicts",
      base,
      { ...base, items: [item("a", { quantity_milliunits: 2000 }), item("b")] },
      { ...base, items: [item("a", { quantity_milliunits: 3000 }), item("b")] },
      { conflicts: ["items:a.quantity_milliunits"] },
    ],
    [
      "a line deleted here and untouched there is dropped; one added there is kept",
      base,
      { ...base, items: [item("a")] },
      { ...base, items: [item("a"), item("b"), item("c")] },
      { conflicts: [], items: ["a:1000", "c:1000"], total: 2000 },
    ],
    [
      "lines come in the current order, then mine",
      base,
      { ...base, items: [item("a"), item("b"), item("m")] },
      { ...base, items: [item("b"), item("a")] },
      { conflicts: [], items: ["b:1000", "a:1000", "m:1000"], total: 3000 },
    ],
    [
      "a repeated line id",
      base,
      { ...base, items: [item("a"), item("a")] },
      { ...base, items: [item("a", { discount_cents: 5 })] },
      { conflicts: ["Itens repetidos"] },
    ],
    [
      "a draft without a base",
      null,
      base,
      base,
      { conflicts: ["Rascunho antigo sem versão de comparação"] },
    ],
    [
      "a total below zero",
      base,
      { ...base, total_discount_cents: 5000 },
      base,
      { conflicts: ["Total inválido"] },
    ],
    [
      "the total in exact integers: 0.009 kg at R$ 15,00 is 14 cents",
      { ...base, items: [] },
      { ...base, items: [item("k", { quantity_milliunits: 9, unit_price_cents: 1500 })] },
      { ...base, items: [] },
      { conflicts: [], items: ["k:9"], total: 14 },
    ],
  ])("%s", (_name, b, mine, current, expected) => {
    const result = merge_order_documents(b, mine, current);
    expect(result.conflicts).toEqual(expected.conflicts);
    if (expected.conflicts.length) {
      expect(result.merged).toBeNull();
      return;
    }
    const merged = result.merged as {
      notes: string;
      items: Array<{ id: string; quantity_milliunits: number }>;
      total_cents: number;
    };
    if (expected.notes !== undefined) expect(merged.notes).toBe(expected.notes);
    expect(merged.items.map((i) => `${i.id}:${i.quantity_milliunits}`)).toEqual(expected.items);
    expect(merged.total_cents).toBe(expected.total);
  });
});
