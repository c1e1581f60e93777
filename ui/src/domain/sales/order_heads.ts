// An order's or a quote's head as `pdv_orders` and `pdv_head` answer it, and what the sales page
// reads from it without drawing anything: its status label, its order in a list, whether it may
// still change, and its three custom fields. Below every list and dialog that shows a head.
export interface OrderItem {
  id?: string;
  name?: string;
  storage_location?: string;
  quantity_milliunits?: number;
  unit?: string;
  unit_price_cents?: number;
  discount_cents?: number;
}

export interface OrderHead {
  entity_id: string;
  entity_kind: string;
  revision: number;
  commercial_number?: number | null;
  sync_status: string;
  sync_error: string | null;
  cash_session_id?: string | null;
  cash_session_closed?: boolean;
  document: {
    occurred_at?: string;
    customer?: string;
    customer_id?: string | null;
    custom_fields?: Array<{ key?: string; label: string; kind?: string; value: string }>;
    motorcycle?: string;
    plate?: string;
    items?: OrderItem[];
    total_cents?: number;
    total_discount_cents?: number;
    notes?: string;
    status?: string;
    stock_commitment_version?: number;
    cancelled_at?: string | null;
    cancelled_by?: string | null;
    cancelled_terminal?: string | null;
    cancellation_reason?: string | null;
  } & Record<string, unknown>;
}

export const ORDER_STATUS: Record<string, string> = {
  open: "Aberto",
  converted: "Finalização em revisão",
  cancelled: "Cancelado",
};

export const order_status_label = (status: string | undefined) =>
  ORDER_STATUS[status ?? ""] ?? status ?? "";

// Newest `occurred_at` first (missing dates last), then the greater id.
export function sort_orders(heads: OrderHead[]): OrderHead[] {
  return [...heads].sort((a, b) => {
    const da = a.document.occurred_at ?? "";
    const db = b.document.occurred_at ?? "";
    if (da !== db) return !da ? 1 : !db ? -1 : da < db ? 1 : -1;
    return a.entity_id < b.entity_id ? 1 : a.entity_id > b.entity_id ? -1 : 0;
  });
}

export function sync_trouble(head: OrderHead): boolean {
  return head.sync_status === "error" || head.sync_status === "conflict" || !!head.sync_error;
}

export function order_locked(head: OrderHead): boolean {
  return head.document.status !== "open" || sync_trouble(head);
}

// ---- Custom fields ----

export const DEFAULT_LIST_FIELD_LABELS = ["CAMPO EDITÁVEL 01", "CAMPO EDITÁVEL 02", "TELEFONE"];

// The three labels of the store's settings (`ux_read`): the third is always "TELEFONE"; a label
// that is missing or blank keeps its default.
export function field_labels(answer: unknown): string[] {
  const fields = (answer as { settings?: { document?: { fields?: unknown } } } | null)?.settings
    ?.document?.fields;
  const list = Array.isArray(fields) ? (fields as Array<Record<string, unknown> | null>) : [];
  return DEFAULT_LIST_FIELD_LABELS.map((fallback, i) => {
    if (i === 2) return fallback;
    const field = list.find((f) => f?.key === `field${i + 1}`) ?? list[i];
    const label = field?.label;
    return typeof label === "string" && label.trim() ? label : fallback;
  });
}

// The document's three values by key; a document saved before custom fields carries the first
// two as `motorcycle` and `plate`.
export function field_values(document: OrderHead["document"]): string[] {
  const fields = document.custom_fields;
  if (!Array.isArray(fields)) return [document.motorcycle ?? "", document.plate ?? "", ""];
  return [1, 2, 3].map((n, i) => {
    const field = fields.find((f) => f?.key === `field${n}`) ?? fields[i];
    return typeof field?.value === "string" ? field.value : "";
  });
}
