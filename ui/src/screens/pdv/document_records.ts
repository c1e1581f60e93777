// What the sale editor's document gives the rest: the status and text its draft is kept with, the
// draft record itself, the document a commit carries, the order a comparison reads, and the
// command of a commit.
import type { PdvCommand } from "../../native/commands.generated";
import type { EditorDocument } from "./document";
import type { PdvDraft } from "./drafts";
import { build_document, type EditorMode, type Payment, type Refund } from "./model";

export function attempt_status(doc: EditorDocument): PdvDraft["status"] {
  return doc.pendingPayments !== null || doc.pendingRefund !== null
    ? "pending"
    : doc.orderPending
      ? "order-pending"
      : "draft";
}

// The text the autosave compares: a change of any of these is saved.
export function draft_content(doc: EditorDocument): string {
  return JSON.stringify({
    saleId: doc.ids.saleId,
    lines: doc.lines,
    totalDiscountCents: doc.totalDiscountCents,
    note: doc.note,
    pendingPayments: doc.pendingPayments,
    orderPending: doc.orderPending,
    deduction: doc.deduction,
    customer: doc.customer,
    customerId: doc.customerId,
    customFields: doc.customFields,
    customFieldsOn: doc.customFieldsOn,
    motorcycle: doc.motorcycle,
    plate: doc.plate,
    expectedRevision: doc.ids.expectedRevision,
    revisionOperation: doc.ids.revisionOperation,
    convertedSaleId: doc.ids.convertedSaleId,
    method: doc.method,
    amounts: doc.amounts,
    cashTendered: doc.cashTendered,
    previousPayments: doc.previousPayments,
    replacePrevious: doc.replacePrevious,
  });
}

export interface DraftOwner {
  key: string;
  store: string;
  operator: string;
}

export function draft_record(
  doc: EditorDocument,
  owner: DraftOwner,
  status: PdvDraft["status"],
  payments: Payment[] | null,
  refund: Refund | null,
  now: string,
): PdvDraft {
  return {
    version: 1,
    scope: owner.key,
    storeId: owner.store,
    operatorId: owner.operator,
    saleId: doc.ids.saleId,
    startedAt: doc.ids.startedAt,
    updatedAt: now,
    status,
    payments,
    pendingRefund: refund,
    lines: doc.lines,
    note: doc.note,
    customer: doc.customer,
    customerId: doc.customerId,
    motorcycle: doc.motorcycle,
    plate: doc.plate,
    ...(doc.customFieldsOn ? { customFields: doc.customFields } : {}),
    sellerId: doc.sellerId,
    totalDiscountMode: doc.totalDiscountMode,
    totalDiscountPercent: doc.totalDiscountPercent,
    totalDiscountCents: doc.totalDiscountCents,
    expectedRevision: doc.ids.expectedRevision,
    revisionOperation: doc.ids.revisionOperation,
    convertedSaleId: doc.ids.convertedSaleId,
    baseDocument: doc.ids.baseDocument,
    preservedDocument: doc.ids.preservedDocument,
    advanceSettlement: doc.deduction,
    paymentMethod: doc.method,
    paymentAmounts: doc.amounts,
    cashTendered: doc.cashTendered,
    previousPayments: doc.previousPayments,
    replacePreviousPayments: doc.replacePrevious,
    uppercase: doc.uppercase,
  };
}

// The document the editor holds, with these payments.
export function document_with(doc: EditorDocument, payments: Payment[]): Record<string, unknown> {
  return build_document({
    lines: doc.lines,
    payments,
    totalDiscountCents: doc.totalDiscountCents,
    customFieldsOn: doc.customFieldsOn,
    customerId: doc.customerId,
    customFields: doc.customFields,
    note: doc.note,
    customer: doc.customer,
    motorcycle: doc.motorcycle,
    plate: doc.plate,
    sellerId: doc.sellerId,
    uppercase: doc.uppercase,
  });
}

// An order as the editor would save it now, over the document it was loaded from: what the
// comparison with another revision reads, and what a loaded revision preserves.
export function own_order(doc: EditorDocument): Record<string, unknown> {
  return JSON.parse(
    JSON.stringify({
      ...((doc.ids.baseDocument as Record<string, unknown> | null) ?? {}),
      ...document_with(doc, []),
      payments: undefined,
      status: "open",
      total_discount_cents: doc.totalDiscountCents,
    }),
  ) as Record<string, unknown>;
}

export type FinaliseAction = "sale" | "edit" | "convert" | "quote_sale";

export function finalise_action(mode: EditorMode): FinaliseAction {
  return mode === "edit"
    ? "edit"
    : mode === "order"
      ? "convert"
      : mode === "quote"
        ? "quote_sale"
        : "sale";
}

// A new sale is its own operation and entity; the rest revise the entity they were opened on.
export function finalise_operation(doc: EditorDocument, action: FinaliseAction): string {
  return action === "sale" ? doc.ids.saleId : doc.ids.revisionOperation;
}

export function finalise_entity(
  doc: EditorDocument,
  action: FinaliseAction,
  entity: string | null,
): string {
  return action === "sale" ? doc.ids.saleId : (entity ?? doc.ids.saleId);
}

export function command_for(
  doc: EditorDocument,
  sent: {
    action: string;
    operation: string;
    entity: string;
    payments: Payment[];
    refund: Refund | null;
    operator: string;
  },
): PdvCommand {
  const document = document_with(doc, sent.payments);
  if (sent.action === "convert" || sent.action === "quote_sale")
    document.converted_sale_id = doc.ids.convertedSaleId;
  const command: PdvCommand = {
    operation: sent.operation,
    action: sent.action,
    entity: sent.entity,
    expected_revision: doc.ids.expectedRevision,
    operator: sent.operator,
    document: document as PdvCommand["document"],
    reason: "",
  };
  if (sent.refund) command.refund = sent.refund;
  if (sent.action === "convert" && doc.deduction) {
    command.advance_confirmation = doc.deduction.confirmation;
  }
  return command;
}
