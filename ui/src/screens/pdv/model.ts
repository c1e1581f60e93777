// The sale editor's arithmetic and records: products, lines, totals, the document a commit carries
// and the keys (the payment dialog's figures are in payments.ts). Money is integer cents and every
// multiply-then-divide of money goes through exact integers (kit/money).
import { line_subtotal_cents, multiply_divide_round } from "../../kit/money";
import { uppercase_free_text } from "../../kit/text";
import { METHODS, type Method, type Payment } from "../../domain/sales/payment";

export { METHODS, type Method, type Payment };

export const UNITS = ["un", "kg", "pct", "cx", "l", "m"] as const;
export type Unit = (typeof UNITS)[number];
export type DialogMethod = Method | "mixed";
export type EditorMode = "rapid" | "sale" | "order" | "edit" | "quote";

export const MAX_QUANTITY = 99999;
export const MAX_CENTS = Number.MAX_SAFE_INTEGER;

export interface SaleProduct {
  id: string;
  name: string;
  code: string;
  barcode: string;
  unit: Unit;
  priceCents: number;
  stock: number | null;
  storageLocation: string;
  brand: string;
  images: string[];
  noStockControl: boolean;
}

export interface PdvLine {
  id: string;
  product: SaleProduct;
  quantity: number;
  discountCents: number;
  note: string;
  priceEdited: boolean;
  discountMode: "money" | "percent";
  discountPercent: string;
}

export interface Refund {
  method: Method;
  amount_cents: number;
  confirmed: true;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

// A row of `sale_products` as the editor keeps it; null for a row that is not a product.
export function product_from_row(row: unknown): SaleProduct | null {
  if (typeof row !== "object" || row === null) return null;
  const r = row as Record<string, unknown>;
  if (typeof r.id !== "string" || !Number.isSafeInteger(r.price_cents)) return null;
  const unit = (UNITS as readonly string[]).includes(text(r.unit)) ? (r.unit as Unit) : "un";
  const available = r.available_milliunits;
  return {
    id: r.id,
    name: text(r.name),
    code: text(r.internal_code),
    barcode: text(r.barcode),
    unit,
    priceCents: r.price_cents as number,
    stock: typeof available === "number" && Number.isFinite(available) ? available / 1000 : null,
    storageLocation: text(r.storage_location),
    brand: text(r.brand),
    images: Array.isArray(r.images)
      ? r.images.filter((i): i is string => typeof i === "string")
      : [],
    noStockControl: r.no_stock_control === true,
  };
}

export function milliunits(quantity: number): number {
  return Math.round(quantity * 1000);
}

// A quantity is finite, above 0, at most 99999, with at most three decimals (within `tolerance`
// of a whole number of thousandths: 1e-7 when adding, 1e-6 when editing a line), and whole
// unless the unit is kg.
export function quantity_valid(quantity: number, unit: Unit, tolerance = 1e-7): boolean {
  if (!Number.isFinite(quantity) || quantity <= 0 || quantity > MAX_QUANTITY) return false;
  const scaled = quantity * 1000;
  if (Math.abs(scaled - Math.round(scaled)) > tolerance) return false;
  return unit === "kg" || Number.isInteger(quantity);
}

// "1,5" or "1.5" as a number; null for anything else.
export function read_quantity(typed: string): number | null {
  const t = typed.trim().replace(",", ".");
  if (!/^\d+(\.\d+)?$/.test(t)) return null;
  return Number(t);
}

export function line_subtotal(line: Pick<PdvLine, "quantity" | "product">): number | null {
  return line_subtotal_cents(milliunits(line.quantity), line.product.priceCents);
}

// Hundredths of a percent from "12,5", "12.50" or "7": digits with at most two decimals, within
// 0..10000; null otherwise.
export function percent_hundredths(typed: string): number | null {
  const match = /^(\d+)(?:[.,](\d{0,2}))?$/.exec(typed.trim());
  if (!match) return null;
  const value = Number(match[1]) * 100 + Number((match[2] ?? "").padEnd(2, "0"));
  return Number.isSafeInteger(value) && value <= 10000 ? value : null;
}

// (subtotal × hundredths + 5000) div 10000.
export function percent_of(subtotal: number, hundredths: number): number | null {
  return multiply_divide_round(subtotal, hundredths, 10000);
}

export type LineChange =
  | { quantity: number }
  | { priceCents: number }
  | { discountCents: number }
  | { discountPercent: string }
  | { discountMode: "money" | "percent" };

export const PRICE_BELOW_DISCOUNT = "Revise o desconto antes de reduzir o preço para esse valor.";

// A change of one line, or why it is refused: the resulting discount must be a safe integer
// within 0..the resulting subtotal. A new quantity lowers a money discount to the new subtotal; a
// lower price is refused when it would fall below the money discount; a percent discount follows.
export function change_line(
  line: PdvLine,
  change: LineChange,
): PdvLine | { refused: string | null } {
  let next: PdvLine = { ...line };
  if ("quantity" in change) {
    if (!quantity_valid(change.quantity, line.product.unit, 1e-6)) return { refused: null };
    next.quantity = change.quantity;
  } else if ("priceCents" in change) {
    if (!Number.isSafeInteger(change.priceCents) || change.priceCents < 0) return { refused: null };
    next = {
      ...next,
      product: { ...next.product, priceCents: change.priceCents },
      priceEdited: true,
    };
  } else if ("discountCents" in change) {
    next.discountCents = change.discountCents;
    next.discountMode = "money";
  } else if ("discountPercent" in change) {
    next.discountPercent = change.discountPercent;
    next.discountMode = "percent";
  } else {
    next.discountMode = change.discountMode;
    next.discountPercent = "0";
    next.discountCents = 0;
  }
  const subtotal = line_subtotal(next);
  if (subtotal === null) return { refused: null };
  if (next.discountMode === "percent") {
    const hundredths = percent_hundredths(next.discountPercent);
    const cents = hundredths === null ? null : percent_of(subtotal, hundredths);
    if (cents === null) return { refused: null };
    next.discountCents = cents;
  } else if (next.discountCents > subtotal) {
    if ("quantity" in change) next.discountCents = subtotal;
    else if ("priceCents" in change) return { refused: PRICE_BELOW_DISCOUNT };
  }
  if (
    !Number.isSafeInteger(next.discountCents) ||
    next.discountCents < 0 ||
    next.discountCents > subtotal
  ) {
    return { refused: null };
  }
  return next;
}

export function is_line(value: PdvLine | { refused: string | null }): value is PdvLine {
  return "id" in value;
}

// The highest unit price a line of this quantity takes.
export function max_price(quantity: number): number {
  return Math.min(MAX_CENTS, Math.floor(MAX_CENTS / quantity));
}

export interface Totals {
  subtotal: number | null;
  itemDiscounts: number;
  documentSubtotal: number | null;
  itemCount: number;
  total: number | null;
}

export function totals(lines: readonly PdvLine[], totalDiscountCents: number): Totals {
  let subtotal: number | null = 0;
  let itemDiscounts = 0;
  let itemCount = 0;
  for (const line of lines) {
    const s = line_subtotal(line);
    if (s === null || subtotal === null) subtotal = null;
    else subtotal += s;
    itemDiscounts += Math.min(Math.max(line.discountCents, 0), s ?? 0);
    itemCount += line.quantity;
  }
  const safe = (n: number | null) => (n !== null && Number.isSafeInteger(n) ? n : null);
  subtotal = safe(subtotal);
  const documentSubtotal = subtotal === null ? null : safe(subtotal - itemDiscounts);
  const total =
    documentSubtotal !== null && totalDiscountCents >= 0 && totalDiscountCents <= documentSubtotal
      ? documentSubtotal - totalDiscountCents
      : null;
  return {
    subtotal,
    itemDiscounts,
    documentSubtotal,
    itemCount: Math.round(itemCount * 1000) / 1000,
    total,
  };
}

// ---- The document ----

export interface CustomField {
  key: "field1" | "field2" | "field3";
  label: string;
  kind: "text" | "phone";
  value: string;
}

export const DEFAULT_FIELD_LABELS = ["CAMPO EDITÁVEL 01", "CAMPO EDITÁVEL 02", "Telefone"] as const;

export function default_custom_fields(): CustomField[] {
  return [
    { key: "field1", label: DEFAULT_FIELD_LABELS[0], kind: "text", value: "" },
    { key: "field2", label: DEFAULT_FIELD_LABELS[1], kind: "text", value: "" },
    { key: "field3", label: DEFAULT_FIELD_LABELS[2], kind: "phone", value: "" },
  ];
}

// The labels of the three custom fields from the store's settings (the `settings` entry of
// `ux_read`): each key's label when it is a non-blank text, else its default; the first two are
// always text fields, the third always the phone, shown as "TELEFONE".
export function configured_custom_fields(settings: unknown): CustomField[] {
  const document = (settings as { document?: { fields?: unknown } } | null)?.document;
  const fields = Array.isArray(document?.fields) ? (document.fields as unknown[]) : [];
  return default_custom_fields().map((field) => {
    if (field.kind === "phone") return { ...field, label: "TELEFONE" };
    const stored = fields.find(
      (f): f is { key: string; label: unknown } =>
        typeof f === "object" && f !== null && (f as { key?: unknown }).key === field.key,
    );
    const label = typeof stored?.label === "string" ? stored.label.trim() : "";
    return label ? { ...field, label } : field;
  });
}

export interface DocumentInput {
  lines: readonly PdvLine[];
  payments: readonly Payment[]; // none for an order or quote save
  totalDiscountCents: number;
  customFieldsOn: boolean;
  customerId: string | null;
  customFields: readonly CustomField[];
  note: string;
  customer: string;
  motorcycle: string;
  plate: string;
  sellerId: string | null;
  uppercase: boolean;
}

// The document sent to the backend, its keys in the fixed order.
export function build_document(input: DocumentInput): Record<string, unknown> {
  const up = (value: string) => (input.uppercase ? uppercase_free_text(value) : value);
  const doc: Record<string, unknown> = {};
  if (input.totalDiscountCents !== 0) doc.total_discount_cents = input.totalDiscountCents;
  if (input.customFieldsOn) {
    doc.customer_id = input.customerId;
    doc.custom_fields = input.customFields.map((f) => ({
      key: f.key,
      label: f.label,
      kind: f.kind,
      value: f.kind === "text" ? up(f.value) : f.value,
    }));
  }
  doc.items = input.lines.map((line) => {
    const item: Record<string, unknown> = {
      id: line.id,
      product_id: line.product.id,
      quantity_milliunits: milliunits(line.quantity),
      unit_price_cents: line.product.priceCents,
      discount_cents: line.discountCents,
      notes: up(line.note),
      name: up(line.product.name),
      code: line.product.code,
      unit: line.product.unit,
      storage_location: line.product.storageLocation ?? "",
    };
    if (line.product.brand) item.brand = line.product.brand;
    item.price_edited = line.priceEdited ?? false;
    item.discount_mode = line.discountMode ?? "money";
    item.discount_percent = line.discountPercent ?? "";
    return item;
  });
  doc.payments = input.payments.map((p) => ({
    method: p.method,
    amount_cents: p.amountCents,
    tendered_cents: p.tenderedCents,
  }));
  doc.notes = up(input.note);
  doc.customer = up(input.customer);
  doc.motorcycle = up(input.motorcycle);
  doc.plate = up(input.plate);
  doc.status = "completed";
  doc.total_cents = 0;
  doc.converted_sale_id = null;
  doc.cancellation_reason = "";
  doc.seller_id = input.sellerId;
  return doc;
}

// ---- Keys ----

export type KeyAction = "finalise" | "save" | "discard" | null;

// Sale and order mode, while nothing else holds the keyboard.
export function window_key_action(mode: EditorMode, key: string): KeyAction {
  if (mode === "sale") {
    if (key === "F1") return "finalise";
    if (key === "F11") return "save";
    if (key === "Escape") return "discard";
  }
  if (mode === "order") {
    if (key === "F1") return "save";
    if (key === "F2") return "finalise";
    if (key === "Escape") return "discard";
  }
  return null;
}

export type RapidAction =
  | { kind: "method"; method: DialogMethod }
  | { kind: "confirm" }
  | { kind: "close-dialog" }
  | { kind: "focus"; target: "product" | "last-quantity" | "discount" }
  | { kind: "finalise" }
  | null;

export const RAPID_KEYS = ["F1", "F2", "F6", "F8", "F9", "F10", "Escape"] as const;
const RAPID_METHODS: Record<string, DialogMethod> = {
  F1: "cash",
  F2: "pix",
  F6: "debit",
  F8: "credit",
  F10: "mixed",
};

export function rapid_key_action(
  key: string,
  paymentOpen: boolean,
  hasLines: boolean,
): RapidAction {
  if (paymentOpen) {
    if (key === "Escape") return { kind: "close-dialog" };
    if (key === "F9") return { kind: "confirm" };
    const method = RAPID_METHODS[key];
    return method ? { kind: "method", method } : null;
  }
  if (key === "F1") return { kind: "focus", target: "product" };
  if (key === "F2") return { kind: "focus", target: "last-quantity" };
  if (key === "F6") return { kind: "focus", target: "discount" };
  if (key === "F8" && hasLines) return { kind: "finalise" };
  return null;
}

export const METHOD_LABELS: Record<DialogMethod, string> = {
  cash: "Dinheiro",
  pix: "PIX",
  debit: "Débito",
  credit: "Crédito",
  mixed: "Misto",
};

// One code reading in rapid mode: a line of the product with no edited price, discount or note
// grows by one; otherwise a new line of one. Refused past 99999 units of the product or past the
// safe range of the subtotal.
export function add_reading(
  lines: readonly PdvLine[],
  product: SaleProduct,
  new_id = () => crypto.randomUUID(),
) {
  const units = lines
    .filter((l) => l.product.id === product.id)
    .reduce((s, l) => s + l.quantity, 0);
  if (units + 1 > MAX_QUANTITY) return "Quantidade fora do limite permitido.";
  const plain = lines.findIndex(
    (l) => l.product.id === product.id && !l.priceEdited && l.discountCents === 0 && l.note === "",
  );
  const grown: PdvLine =
    plain >= 0
      ? { ...lines[plain], quantity: lines[plain].quantity + 1 }
      : {
          id: new_id(),
          product,
          quantity: 1,
          discountCents: 0,
          note: "",
          priceEdited: false,
          discountMode: "money",
          discountPercent: "",
        };
  if (line_subtotal(grown) === null) return "Valor fora do limite seguro.";
  return plain >= 0 ? lines.map((l, i) => (i === plain ? grown : l)) : [...lines, grown];
}
