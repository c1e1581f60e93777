// The rows of a customer's purchase history: every sale, order and quote that belongs to the
// customer (by id when the document names one, else by equal upper-cased names), orders and
// quotes converted into a listed sale left out, newest first.
import { format_money_cents, uppercase_free_text } from "../../kit";

export interface HistoryRow {
  kind: "sale" | "order" | "quote";
  id: string;
  occurredAt: string;
  byName: boolean;
  items: string;
  // The details' lines of an order or a quote: "{name} · {quantity} × {unit price}".
  lines: string[];
  totalCents: number;
  status: string;
  notes: string;
  source: Record<string, unknown>;
}

type Json = Record<string, unknown>;

const str = (value: unknown) => (typeof value === "string" ? value : "");
const num = (value: unknown) => (typeof value === "number" ? value : 0);

function quantity_text(milliunits: number) {
  return (milliunits / 1000).toLocaleString("pt-BR", { maximumFractionDigits: 3 });
}

export function history_rows(
  customer: { id: string; name: string },
  answer: { sales?: unknown; orders?: unknown; quotes?: unknown } | null,
): HistoryRow[] {
  const name = uppercase_free_text(customer.name);
  const owner = (customerId: unknown, customerName: unknown) => {
    if (typeof customerId === "string" && customerId) {
      return customerId === customer.id ? "id" : null;
    }
    return name !== "" && uppercase_free_text(str(customerName)) === name ? "name" : null;
  };
  const rows: HistoryRow[] = [];
  const sales = Array.isArray(answer?.sales) ? (answer.sales as Json[]) : [];
  const listed = new Set<string>();
  for (const sale of sales) {
    const by = owner(sale.customer_id, sale.customer);
    if (!by) continue;
    listed.add(str(sale.id));
    const items = Array.isArray(sale.sale_items) ? (sale.sale_items as Json[]) : [];
    rows.push({
      kind: "sale",
      id: str(sale.id),
      occurredAt: str(sale.occurred_at),
      byName: by === "name",
      items: items
        .map((i) => `${str((i.products as Json | null)?.name)} × ${num(i.quantity)}`)
        .join("; "),
      lines: [],
      totalCents: num(sale.total_cents),
      status: str(sale.status),
      notes: str(sale.notes),
      source: sale,
    });
  }
  for (const kind of ["orders", "quotes"] as const) {
    const heads = Array.isArray(answer?.[kind]) ? (answer[kind] as Json[]) : [];
    for (const head of heads) {
      const document = (head.document ?? {}) as Json;
      const by = owner(document.customer_id, document.customer);
      if (!by) continue;
      if (listed.has(str(document.converted_sale_id))) continue;
      const items = Array.isArray(document.items) ? (document.items as Json[]) : [];
      rows.push({
        kind: kind === "orders" ? "order" : "quote",
        id: str(head.entity_id),
        occurredAt: str(document.occurred_at),
        byName: by === "name",
        items: items
          .map((i) => `${str(i.name)} × ${quantity_text(num(i.quantity_milliunits))}`)
          .join("; "),
        lines: items.map(
          (i) =>
            `${str(i.name)} · ${quantity_text(num(i.quantity_milliunits))} × ${format_money_cents(num(i.unit_price_cents))}`,
        ),
        totalCents: num(document.total_cents),
        status: str(document.status),
        notes: str(document.notes),
        source: head,
      });
    }
  }
  return rows.sort((a, b) =>
    a.occurredAt === b.occurredAt ? b.id.localeCompare(a.id) : a.occurredAt < b.occurredAt ? 1 : -1,
  );
}
