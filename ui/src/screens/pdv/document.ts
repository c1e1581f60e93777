// The document the sale editor holds and every change made to it, as plain functions: the lines,
// the customer block, the total discount, the payment dialog's choices, the attempt in flight and
// the ids it is sent with, and the line of text the cashier is told. Nothing here draws or waits;
// the editor's hooks read the native half and hand what they read to `reduce_document`.
import { format_money_plain } from "../../kit/money";
import { read_deduction, type AdvanceDeduction } from "../../domain/advances/deduction";
import type { PdvDraft } from "./drafts";
import { line_from_item } from "./editor_helpers";
import {
  add_reading,
  change_line,
  default_custom_fields,
  is_line,
  percent_of,
  totals,
  type CustomField,
  type DialogMethod,
  type LineChange,
  type Payment,
  type PdvLine,
  type Refund,
  type SaleProduct,
} from "./model";
import { type AmountTexts } from "./payments";

// Who the document is and what it is compared against: the sale id (a new sale's operation and
// entity), the revision operation of an edit, order or quote, the id a conversion's sale takes,
// the revision it expects, and the documents it was loaded from and preserved as.
export interface DocumentIds {
  saleId: string;
  revisionOperation: string;
  convertedSaleId: string;
  expectedRevision: number;
  startedAt: string;
  baseDocument: unknown;
  preservedDocument: unknown;
}

export interface EditorDocument {
  ids: DocumentIds;
  lines: PdvLine[];
  note: string;
  customer: string;
  customerId: string | null;
  customFields: CustomField[];
  customFieldsOn: boolean;
  uppercase: boolean;
  motorcycle: string;
  plate: string;
  sellerId: string | null;
  totalDiscountMode: "money" | "percent";
  totalDiscountPercent: number;
  totalDiscountCents: number;
  // An edit: what the sale had received, and whether the new payments replace it.
  previousPayments: Payment[];
  replacePrevious: boolean;
  loadedTotal: number | null;
  // The payment dialog's choices.
  method: DialogMethod;
  amounts: AmountTexts;
  cashTendered: string;
  // The attempt in flight: a sale's payments and refund, or an order or quote being saved.
  pendingPayments: Payment[] | null;
  pendingRefund: Refund | null;
  orderPending: boolean;
  // An order's advances the operator confirmed to deduct at its finalisation.
  deduction: AdvanceDeduction | null;
  // The failure line and the notice line under the product entry.
  message: string;
  notice: string;
}

export function empty_document(): EditorDocument {
  return {
    ids: {
      saleId: "",
      revisionOperation: "",
      convertedSaleId: "",
      expectedRevision: 0,
      startedAt: "",
      baseDocument: null,
      preservedDocument: null,
    },
    lines: [],
    note: "",
    customer: "",
    customerId: null,
    customFields: default_custom_fields(),
    customFieldsOn: true,
    uppercase: true,
    motorcycle: "",
    plate: "",
    sellerId: null,
    totalDiscountMode: "money",
    totalDiscountPercent: 0,
    totalDiscountCents: 0,
    previousPayments: [],
    replacePrevious: false,
    loadedTotal: null,
    method: "cash",
    amounts: {},
    cashTendered: "",
    pendingPayments: null,
    pendingRefund: null,
    orderPending: false,
    deduction: null,
    message: "",
    notice: "",
  };
}

// What a stored head's document gives the editor; `fieldValues` are its three custom fields'
// values when it has all three.
export interface HeadFields {
  lines: PdvLine[];
  note: string;
  sellerId: string | null;
  customer: string;
  customerId: string | null;
  motorcycle: string;
  plate: string;
  totalDiscountCents: number;
  fieldValues: string[] | null;
}

const text_or = (value: unknown, fallback: string) =>
  typeof value === "string" ? value : fallback;
const id_or_null = (value: unknown) => (typeof value === "string" ? value : null);

export function read_head(document: Record<string, unknown>): HeadFields {
  const fields = document.custom_fields;
  return {
    lines: Array.isArray(document.items)
      ? document.items.map((i) => line_from_item(i as Record<string, unknown>))
      : [],
    note: text_or(document.notes, ""),
    sellerId: id_or_null(document.seller_id),
    customer: text_or(document.customer, ""),
    customerId: id_or_null(document.customer_id),
    motorcycle: text_or(document.motorcycle, ""),
    plate: text_or(document.plate, ""),
    totalDiscountCents: Number(document.total_discount_cents) || 0,
    fieldValues:
      Array.isArray(fields) && fields.length === 3
        ? fields.map((f) => String((f as Record<string, unknown>).value ?? ""))
        : null,
  };
}

// The order a clone starts from: its own line ids, and nothing of the source's payments, seller,
// stock, dates, conversion or cancellation.
export function cloned_order(
  source: Record<string, unknown>,
  new_id: () => string,
): Record<string, unknown> {
  const copy = { ...source };
  for (const gone of [
    "stock_commitment_version",
    "occurred_at",
    "converted_order_id",
    "original_quote_id",
    "cancelled_at",
    "cancelled_by",
    "cancelled_terminal",
  ]) {
    delete copy[gone];
  }
  const items = Array.isArray(copy.items)
    ? copy.items.map((i) => ({ ...(i as Record<string, unknown>), id: new_id() }))
    : [];
  return {
    ...copy,
    items,
    payments: [],
    seller_id: null,
    status: "open",
    converted_sale_id: null,
    cancellation_reason: "",
  };
}

export type EditorAction =
  // Starting: a stored head, a kept draft, an edit's previous payments, the document's ids.
  | { type: "loaded"; head: HeadFields }
  | {
      type: "restored";
      draft: PdvDraft;
      fresh: { revisionOperation: string; convertedSaleId: string };
    }
  | { type: "previous read"; payments: Payment[]; loadedTotal: number | null }
  | { type: "ids"; ids: Partial<DocumentIds> }
  // An order read elsewhere: its document becomes the base when there was none yet.
  | { type: "base seen"; document: unknown }
  // Another revision of an order loaded over the editor's own.
  | { type: "version loaded"; head: HeadFields }
  // Rapid mode's next sale in the same window.
  | {
      type: "started fresh";
      ids: Pick<DocumentIds, "saleId" | "revisionOperation" | "convertedSaleId" | "startedAt">;
    }
  // Lines.
  | { type: "reading"; product: SaleProduct; id: ReturnType<Crypto["randomUUID"]> }
  | { type: "line added"; line: PdvLine }
  | { type: "line changed"; id: string; change: LineChange }
  | { type: "line removed"; id: string }
  | { type: "product changed"; product: SaleProduct }
  // The customer block, the note and the seller.
  | { type: "customer typed"; text: string }
  | { type: "customer picked"; record: Record<string, unknown> }
  | { type: "customer cleared" }
  | { type: "field typed"; index: number; value: string }
  | { type: "fields labelled"; fields: readonly CustomField[] }
  | { type: "note typed"; text: string }
  | { type: "seller chosen"; id: string | null }
  // The total discount.
  | { type: "discount mode"; mode: "money" | "percent" }
  | { type: "discount committed"; value: number }
  | { type: "percent followed" }
  // The payment dialog.
  | { type: "method set"; method: DialogMethod }
  | { type: "method chosen"; method: DialogMethod }
  | { type: "amounts typed"; amounts: AmountTexts }
  | { type: "tendered typed"; text: string }
  | { type: "previous replaced"; replace: boolean }
  // The attempt.
  | { type: "attempt held"; payments: Payment[]; refund: Refund | null }
  | { type: "attempt cleared" }
  | { type: "order pending"; on: boolean }
  | { type: "deduction confirmed"; deduction: AdvanceDeduction | null }
  // What the cashier is told.
  | { type: "said"; message: string }
  | { type: "told"; notice: string };

const PRICE_REVIEW_TEXT =
  "O novo preço do cadastro exige revisar o desconto. O preço e desconto desta operação foram preservados.";

export function locked_of(doc: EditorDocument): boolean {
  return doc.pendingPayments !== null || doc.pendingRefund !== null || doc.orderPending;
}

function restored(
  doc: EditorDocument,
  draft: PdvDraft,
  fresh: { revisionOperation: string; convertedSaleId: string },
): EditorDocument {
  const pending = draft.status === "pending" || draft.status === "order-pending";
  const sent = draft.payments ?? [];
  const texts: AmountTexts = {};
  for (const p of sent) texts[p.method] = format_money_plain(p.amountCents);
  const cash = sent.find((p) => p.method === "cash");
  return {
    ...doc,
    uppercase: pending && draft.uppercase !== true ? false : doc.uppercase,
    customFieldsOn: pending && !draft.customFields ? false : doc.customFieldsOn,
    previousPayments: draft.previousPayments ?? [],
    replacePrevious: draft.replacePreviousPayments === true,
    ids: {
      ...doc.ids,
      saleId: draft.saleId,
      startedAt: draft.startedAt,
      baseDocument: draft.baseDocument ?? null,
      preservedDocument: draft.preservedDocument ?? null,
      expectedRevision: draft.expectedRevision ?? 0,
      revisionOperation: draft.revisionOperation ?? fresh.revisionOperation,
      convertedSaleId: draft.convertedSaleId ?? fresh.convertedSaleId,
    },
    orderPending: draft.status === "order-pending",
    deduction: read_deduction(draft.advanceSettlement),
    totalDiscountMode: draft.totalDiscountMode ?? "money",
    totalDiscountPercent: draft.totalDiscountPercent ?? 0,
    totalDiscountCents: draft.totalDiscountCents ?? 0,
    lines: draft.lines,
    sellerId: draft.sellerId ?? null,
    customerId: draft.customerId ?? null,
    customFields: draft.customFields ? draft.customFields : doc.customFields,
    customer: draft.customer ?? "",
    motorcycle: draft.motorcycle ?? "",
    plate: draft.plate ?? "",
    note: draft.note ?? "",
    pendingPayments: draft.status === "pending" ? (draft.payments ?? []) : doc.pendingPayments,
    pendingRefund: draft.status === "pending" ? (draft.pendingRefund ?? null) : doc.pendingRefund,
    method: draft.paymentMethod ?? (sent.length > 1 ? "mixed" : (sent[0]?.method ?? "cash")),
    amounts: (draft.paymentAmounts as AmountTexts | undefined) ?? texts,
    cashTendered: draft.cashTendered ?? (cash ? format_money_plain(cash.tenderedCents) : ""),
  };
}

// A changed product of the catalogue in the lines that hold it; a line whose edited price stays.
// A line the new price would leave with a discount it cannot take keeps its old price, marked
// edited, and the cashier is told.
function product_changed(doc: EditorDocument, product: SaleProduct): EditorDocument {
  let notice = doc.notice;
  const lines = doc.lines.map((line) => {
    if (line.product.id !== product.id) return line;
    const next = {
      ...line,
      product: line.priceEdited ? { ...product, priceCents: line.product.priceCents } : product,
    };
    const changed = change_line(next, { quantity: next.quantity });
    if (is_line(changed)) return changed;
    notice = PRICE_REVIEW_TEXT;
    return { ...line, priceEdited: true };
  });
  return { ...doc, lines, notice };
}

export function reduce_document(doc: EditorDocument, action: EditorAction): EditorDocument {
  switch (action.type) {
    case "loaded": {
      const { fieldValues, ...head } = action.head;
      const values = fieldValues ?? [head.motorcycle, head.plate, ""];
      // The labels are the settings' (read on their own, maybe before the document): only the
      // values come from it.
      const customFields = doc.customFields.map((f, i) => ({ ...f, value: values[i] }));
      return { ...doc, ...head, customFields };
    }
    case "restored":
      return restored(doc, action.draft, action.fresh);
    case "previous read":
      return { ...doc, previousPayments: action.payments, loadedTotal: action.loadedTotal };
    case "ids":
      return { ...doc, ids: { ...doc.ids, ...action.ids } };
    case "base seen":
      return doc.ids.baseDocument
        ? doc
        : { ...doc, ids: { ...doc.ids, baseDocument: action.document } };
    case "version loaded": {
      const { fieldValues, ...head } = action.head;
      const customFields = fieldValues
        ? doc.customFields.map((f, i) => ({ ...f, value: fieldValues[i] }))
        : doc.customFields;
      return { ...doc, ...head, customFields };
    }
    case "started fresh":
      return {
        ...doc,
        ids: { ...doc.ids, ...action.ids, expectedRevision: 0 },
        lines: [],
        totalDiscountCents: 0,
        totalDiscountPercent: 0,
        method: "cash",
        amounts: {},
        cashTendered: "",
        pendingPayments: null,
        pendingRefund: null,
        deduction: null,
      };
    case "reading": {
      const outcome = add_reading(doc.lines, action.product, () => action.id);
      if (typeof outcome === "string") return { ...doc, message: outcome };
      return { ...doc, lines: outcome, message: "" };
    }
    case "line added":
      return { ...doc, lines: [...doc.lines, action.line], message: "" };
    case "line changed": {
      const line = doc.lines.find((l) => l.id === action.id);
      if (!line) return doc;
      const next = change_line(line, action.change);
      if (!is_line(next)) return next.refused ? { ...doc, message: next.refused } : doc;
      return { ...doc, lines: doc.lines.map((l) => (l.id === action.id ? next : l)) };
    }
    case "line removed":
      return { ...doc, lines: doc.lines.filter((l) => l.id !== action.id) };
    case "product changed":
      return product_changed(doc, action.product);
    case "customer typed":
      return { ...doc, customer: action.text };
    case "customer picked": {
      const record = action.record;
      const phone = typeof record.phone === "string" ? record.phone.replace(/\D/g, "") : "";
      return {
        ...doc,
        customer: typeof record.name === "string" ? record.name : "",
        customerId: typeof record.id === "string" ? record.id : null,
        customFields: doc.customFields.map((f) =>
          f.kind === "phone" ? { ...f, value: phone } : f,
        ),
      };
    }
    case "customer cleared":
      return { ...doc, customerId: null, customer: "" };
    case "field typed":
      return {
        ...doc,
        customFields: doc.customFields.map((f, j) =>
          j === action.index ? { ...f, value: action.value } : f,
        ),
      };
    case "fields labelled":
      // A held attempt keeps the labels it was made with.
      if (doc.pendingPayments !== null || doc.orderPending) return doc;
      return {
        ...doc,
        customFields: action.fields.map((f) => ({
          ...f,
          value: doc.customFields.find((c) => c.key === f.key)?.value ?? "",
        })),
      };
    case "note typed":
      return { ...doc, note: action.text };
    case "seller chosen":
      return { ...doc, sellerId: action.id };
    case "discount mode":
      return {
        ...doc,
        totalDiscountMode: action.mode,
        totalDiscountPercent: 0,
        totalDiscountCents: 0,
      };
    case "discount committed":
      return doc.totalDiscountMode === "money"
        ? { ...doc, totalDiscountCents: action.value }
        : { ...doc, totalDiscountPercent: action.value };
    case "percent followed": {
      // A percent total discount follows the document subtotal, unless an attempt holds it.
      const subtotal = totals(doc.lines, doc.totalDiscountCents).documentSubtotal;
      if (doc.totalDiscountMode !== "percent" || locked_of(doc) || subtotal === null) return doc;
      const cents = percent_of(subtotal, doc.totalDiscountPercent);
      return cents !== null && cents !== doc.totalDiscountCents
        ? { ...doc, totalDiscountCents: cents }
        : doc;
    }
    case "method set":
      return { ...doc, method: action.method };
    case "method chosen":
      return {
        ...doc,
        method: action.method,
        amounts: action.method !== "mixed" ? {} : doc.amounts,
        cashTendered: action.method === "cash" ? "" : doc.cashTendered,
      };
    case "amounts typed":
      return { ...doc, amounts: action.amounts };
    case "tendered typed":
      return { ...doc, cashTendered: action.text };
    case "previous replaced":
      return { ...doc, replacePrevious: action.replace, amounts: {}, cashTendered: "" };
    case "attempt held":
      return { ...doc, pendingPayments: action.payments, pendingRefund: action.refund };
    case "attempt cleared":
      return { ...doc, pendingPayments: null, pendingRefund: null };
    case "order pending":
      return { ...doc, orderPending: action.on };
    case "deduction confirmed":
      return { ...doc, deduction: action.deduction };
    case "said":
      return { ...doc, message: action.message };
    case "told":
      return { ...doc, notice: action.notice };
  }
}
