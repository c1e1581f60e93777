// The editor's small readings: a head's lines and payments back into the editor's records, the
// details line of a listed product, the print-receipt choice's storage and the phone mask.
import { new_operation_id } from "../../kit/attempt";
import type { SessionView } from "../../session/session";
import { METHODS, type Method, type Payment, type PdvLine, type SaleProduct } from "./model";

export function next_frame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });
}

export function print_choice_key(session: SessionView) {
  return `vexul:print-receipt:${session.storeId}:${session.operatorId}`;
}

export function read_print_choice(session: SessionView): string | null {
  try {
    return localStorage.getItem(print_choice_key(session));
  } catch {
    return null;
  }
}

export function details_line(p: SaleProduct): string {
  if (p.noStockControl) return "Sem controle";
  const stock =
    p.stock === null ? "—" : p.stock.toLocaleString("pt-BR", { maximumFractionDigits: 3 });
  return `Estoque: ${stock} | LOCAL: ${p.storageLocation || "Não informado"} | MARCA: ${p.brand || "Não informada"}`;
}

export function format_quantity(q: number): string {
  return q.toLocaleString("pt-BR", { maximumFractionDigits: 3 });
}

// A head's stored line back into an editor line.
export function line_from_item(item: Record<string, unknown>): PdvLine {
  const t = (v: unknown) => (typeof v === "string" ? v : "");
  const n = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) ? v : 0);
  return {
    id: t(item.id) || new_operation_id(),
    product: {
      id: t(item.product_id),
      name: t(item.name),
      code: t(item.code),
      barcode: "",
      unit: (["un", "kg", "pct", "cx", "l", "m"].includes(t(item.unit))
        ? t(item.unit)
        : "un") as SaleProduct["unit"],
      priceCents: n(item.unit_price_cents),
      stock: null,
      storageLocation: t(item.storage_location),
      brand: t(item.brand),
      images: [],
      noStockControl: item.no_stock_control === true,
    },
    quantity: n(item.quantity_milliunits) / 1000,
    discountCents: n(item.discount_cents),
    note: t(item.notes),
    priceEdited: item.price_edited === true,
    discountMode: item.discount_mode === "percent" ? "percent" : "money",
    discountPercent: t(item.discount_percent),
  };
}

export function payments_from(list: unknown): Payment[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((p) => typeof p === "object" && p !== null)
    .map((p) => p as Record<string, unknown>)
    .filter((p) => (METHODS as readonly string[]).includes(p.method as string))
    .map((p) => ({
      method: p.method as Method,
      amountCents: Number(p.amount_cents) || 0,
      tenderedCents: Number(p.tendered_cents ?? p.amount_cents) || 0,
    }));
}

export function phone_mask(digits: string): string {
  const d = digits.replace(/\D/g, "");
  if (d.length <= 2) return d;
  if (d.length <= 10)
    return `(${d.slice(0, 2)}) ${d.slice(2, 6)}${d.length > 6 ? "-" + d.slice(6) : ""}`;
  return `(${d.slice(0, 2)}) ${d.slice(2, 7)}-${d.slice(7, 11)}`;
}
