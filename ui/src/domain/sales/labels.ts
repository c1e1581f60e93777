// Labels of the sales lists.
import { line_subtotal_cents } from "../../kit/money";

export const LIST_METHOD_LABELS: Record<string, string> = {
  cash: "Dinheiro",
  pix: "PIX",
  debit: "Cartão de Débito",
  credit: "Cartão de Crédito",
};
export const VIEW_METHOD_LABELS: Record<string, string> = {
  cash: "Dinheiro",
  pix: "PIX",
  debit: "Débito",
  credit: "Crédito",
};

// A commercial number padded to two digits; without one, what its sync state means.
export function document_number_label(number: unknown, sync: unknown): string {
  if (typeof number === "number" && Number.isSafeInteger(number) && number > 0) {
    return String(number).padStart(2, "0");
  }
  if (sync === "synced") return "Sincronizado — sem numeração atribuída";
  if (sync === "conflict" || sync === "error") return "Provisório — requer revisão";
  if (sync === "excluded") return "Provisório — envio suspenso";
  return "Provisório — aguardando sincronização";
}

export function sale_status_label(status: unknown): string {
  if (status === "completed") return "Concluída";
  if (status === "cancelled") return "Cancelada";
  if (status === "pending") return "Pendente";
  return String(status ?? "");
}

export interface SaleItemView {
  id: string;
  product_id: string;
  quantity: number;
  unit_price_cents: number;
  discount_cents: number;
  notes: string;
  products: { name: string | null; unit: string; internal_code?: string };
}

export interface SalePaymentView {
  method: string;
  amount_cents: number;
  tendered_cents: number;
  change_cents: number;
}

export interface SaleView {
  id: string;
  commercial_number: number | null;
  sync_status: string;
  sync_wait_reason: string | null;
  occurred_at: string | null;
  status: string;
  customer?: string;
  customer_id?: string | null;
  custom_fields?: Array<{ key: string; label: string; kind: string; value: string }>;
  motorcycle?: string;
  plate?: string;
  notes: string;
  total_cents: number;
  total_discount_cents: number;
  cash_session_id: string | null;
  terminal_id: string | null;
  operator_id: string;
  cancellation_reason?: string;
  sale_items: SaleItemView[];
  payments: SalePaymentView[];
}

// A view's line total: the exact subtotal of its quantity (in units) and price, less its discount.
export function view_line_subtotal(item: SaleItemView): number {
  return line_subtotal_cents(Math.round(item.quantity * 1000), item.unit_price_cents) ?? 0;
}

export function payment_labels(
  payments: readonly SalePaymentView[],
  labels = LIST_METHOD_LABELS,
): string {
  const seen: string[] = [];
  for (const p of payments) {
    const label = labels[p.method] ?? p.method;
    if (!seen.includes(label)) seen.push(label);
  }
  return seen.length ? seen.join(" + ") : "—";
}
