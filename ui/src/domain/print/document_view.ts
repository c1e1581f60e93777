// One normalised view of a sale, order or quote, made from a document head or a sales-history row,
// from which the print window, the A4 document and the WhatsApp message are all drawn.
import { format_money_cents, line_subtotal_cents } from "../../kit/money";
import { document_number_label as list_number_label } from "../sales/labels";

export type DocumentKind = "sale" | "order" | "quote";

export interface ViewItem {
  productId: string;
  name: string;
  quantity: number;
  unit: string;
  price: number;
  discount: number;
  total: number;
  // Exact integers for the WhatsApp message (null when the row carried none).
  quantityMilliunits: number | null;
}

export interface ViewPayment {
  method: string;
  amount: number;
  tendered: number;
  change: number;
}

export interface CustomField {
  label: string;
  value: string;
  kind: string;
}

export interface DocumentView {
  kind: DocumentKind;
  id: string;
  displayNumber: string;
  title: string;
  date: string;
  customer: string;
  customerId: string | null;
  status: string;
  notes: string;
  validUntil: string;
  items: ViewItem[];
  total: number;
  discount: number;
  fields: CustomField[];
  payments: ViewPayment[];
}

type Json = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const int = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;

// The one gross line amount and number label of every view of a document.
export { line_subtotal_cents };

export function document_number_label(number: unknown, id: string, sync_state: unknown): string {
  void id;
  return list_number_label(number, sync_state);
}

const STATUS_LABELS: Record<string, string> = {
  open: "Aberto",
  pending: "Pendente",
  completed: "Finalizada localmente",
  converted_order: "Convertido em pedido",
  converted_sale: "Convertido em venda",
  converted: "Finalizado",
  cancelled: "Cancelado",
};
export const status_label = (status: string) => STATUS_LABELS[status] ?? status;

const PAYMENT_LABELS: Record<string, string> = {
  cash: "Dinheiro",
  pix: "PIX",
  debit: "Débito",
  credit: "Crédito",
};
export const payment_label = (method: string) => PAYMENT_LABELS[method] ?? method;

function fields_of(value: unknown): CustomField[] {
  if (!Array.isArray(value)) return [];
  return value.map((f) => ({
    label: text((f as Json)?.label),
    value: text((f as Json)?.value),
    kind: text((f as Json)?.kind),
  }));
}

// An order or quote head (pdv_head, pdv_orders, ux_read); `telepedido` when the operator asks.
export function view_from_head(
  head: Json,
  kind: "order" | "quote",
  telepedido = false,
): DocumentView {
  const document = (head.document ?? {}) as Json;
  const id = text(head.entity_id);
  const items = (Array.isArray(document.items) ? document.items : []) as Json[];
  return {
    kind,
    id,
    displayNumber:
      kind === "quote" ? id : document_number_label(head.commercial_number, id, head.sync_status),
    title: kind === "quote" ? "ORÇAMENTO DUZIVUZED" : telepedido ? "TELEPEDIDO" : "PEDIDO",
    date: text(document.occurred_at),
    customer: text(document.customer),
    customerId: typeof document.customer_id === "string" ? document.customer_id : null,
    status: text(document.status),
    notes: text(document.notes),
    validUntil: text(document.valid_until),
    items: items.map((item) => {
      const quantity = int(item.quantity_milliunits);
      const price = int(item.unit_price_cents);
      const discount = int(item.discount_cents);
      const subtotal = line_subtotal_cents(quantity, price) ?? 0;
      return {
        productId: text(item.product_id),
        name: text(item.name),
        quantity: quantity / 1000,
        unit: text(item.unit),
        price,
        discount,
        total: subtotal - discount,
        quantityMilliunits: quantity,
      };
    }),
    total: int(document.total_cents),
    discount: int(document.total_discount_cents),
    fields: fields_of(document.custom_fields),
    payments: [],
  };
}

// A sales-history row (sale_history).
export function view_from_sale_row(row: Json): DocumentView {
  const items = (Array.isArray(row.sale_items) ? row.sale_items : []) as Json[];
  const payments = (Array.isArray(row.payments) ? row.payments : []) as Json[];
  return {
    kind: "sale",
    id: text(row.id),
    displayNumber: document_number_label(row.commercial_number, text(row.id), row.sync_status),
    title: "VENDA",
    date: text(row.occurred_at),
    customer: text(row.customer),
    customerId: typeof row.customer_id === "string" ? row.customer_id : null,
    status: text(row.status),
    notes: text(row.notes),
    validUntil: "",
    items: items.map((item) => {
      const product = (item.products ?? {}) as Json;
      const quantity = int(item.quantity);
      const price = int(item.unit_price_cents);
      const discount = int(item.discount_cents);
      // The row carries units; the amount is worked out from thousandths, as the sale stored it.
      const milliunits = Number.isFinite(quantity) ? Math.round(quantity * 1000) : null;
      const subtotal = milliunits === null ? null : line_subtotal_cents(milliunits, price);
      return {
        productId: text(item.product_id),
        name: text(product.name) || "Produto",
        quantity,
        unit: text(product.unit),
        price,
        discount,
        total: (subtotal ?? 0) - discount,
        quantityMilliunits: milliunits,
      };
    }),
    total: int(row.total_cents),
    discount: int(row.total_discount_cents),
    fields: fields_of(row.custom_fields),
    payments: payments.map((p) => {
      const amount = int(p.amount_cents);
      const tendered = typeof p.tendered_cents === "number" ? p.tendered_cents : amount;
      const change =
        typeof p.change_cents === "number" ? p.change_cents : Math.max(0, tendered - amount);
      return { method: text(p.method), amount, tendered, change };
    }),
  };
}

export const money = format_money_cents;

export const quantity_text = (quantity: number) =>
  new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 3 }).format(quantity);

// One view per head or row object, so that a list's buttons and dialogs keep the same view between
// renders until the list reads the document again.
const head_views = new WeakMap<object, DocumentView>();
const sale_views = new WeakMap<object, DocumentView>();

export function head_view(head: object, kind: "order" | "quote"): DocumentView {
  let view = head_views.get(head);
  if (!view || view.kind !== kind) {
    view = view_from_head(head as Json, kind);
    head_views.set(head, view);
  }
  return view;
}

export function sale_row_view(row: object): DocumentView {
  let view = sale_views.get(row);
  if (!view) {
    view = view_from_sale_row(row as Json);
    sale_views.set(row, view);
  }
  return view;
}
