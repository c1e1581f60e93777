// The draft record of the sale editor: what it keeps, the rule by which a stored record is
// accepted, its key, and the saver that runs the saves and removals of one key strictly one after
// another (a read waits for the running save), over the native `pdv_draft`.
import { invoke_command } from "../../native/channel";
import {
  METHODS,
  UNITS,
  type CustomField,
  type DialogMethod,
  type EditorMode,
  type Payment,
  type PdvLine,
  type Refund,
} from "./model";

export type DraftStatus = "draft" | "pending" | "order-pending";

export interface PdvDraft {
  version: 1;
  scope: string;
  storeId: string;
  operatorId: string;
  saleId: string;
  startedAt: string;
  updatedAt: string;
  status: DraftStatus;
  payments: Payment[] | null;
  pendingRefund: Refund | null;
  lines: PdvLine[];
  note: string;
  customer: string;
  customerId: string | null;
  motorcycle: string;
  plate: string;
  customFields?: CustomField[];
  sellerId: string | null;
  totalDiscountMode?: "money" | "percent";
  totalDiscountPercent?: number;
  totalDiscountCents?: number;
  expectedRevision?: number;
  revisionOperation?: string;
  convertedSaleId?: string;
  baseDocument?: unknown;
  preservedDocument?: unknown;
  advanceSettlement?: unknown;
  paymentMethod?: DialogMethod;
  paymentAmounts?: Partial<Record<string, string>>;
  cashTendered?: string;
  previousPayments?: Payment[];
  replacePreviousPayments?: boolean;
  uppercase?: boolean;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const is_uuid = (v: unknown): v is string => typeof v === "string" && UUID.test(v);
const safe = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;
const short_text = (v: unknown, max: number) => typeof v === "string" && [...v].length <= max;
const DIALOG_METHODS: readonly string[] = [...METHODS, "mixed"];

// "{mode}:{entity}", or "{mode}:{operation}" for a new document; rapid mode is a sale.
export function draft_key(mode: EditorMode, entity: string | null, operation: string): string {
  const kind = mode === "rapid" ? "sale" : mode;
  return `${kind}:${entity ?? operation}`;
}

function valid_line(line: unknown): boolean {
  if (typeof line !== "object" || line === null) return false;
  const l = line as Record<string, unknown>;
  const p = l.product as Record<string, unknown> | undefined;
  return (
    is_uuid(l.id) &&
    typeof p === "object" &&
    p !== null &&
    is_uuid(p.id) &&
    typeof p.code === "string" &&
    typeof p.name === "string" &&
    (UNITS as readonly string[]).includes(p.unit as string) &&
    safe(p.priceCents) &&
    typeof l.quantity === "number" &&
    Number.isFinite(l.quantity) &&
    l.quantity > 0 &&
    l.quantity <= 99999 &&
    safe(l.discountCents) &&
    short_text(l.note ?? "", 200)
  );
}

function valid_payment(p: unknown): boolean {
  if (typeof p !== "object" || p === null) return false;
  const x = p as Record<string, unknown>;
  return (
    (METHODS as readonly string[]).includes(x.method as string) &&
    safe(x.amountCents) &&
    (x.amountCents as number) > 0 &&
    safe(x.tenderedCents) &&
    (x.tenderedCents as number) >= (x.amountCents as number)
  );
}

function valid_custom_fields(fields: unknown): boolean {
  if (fields === undefined) return true;
  if (!Array.isArray(fields) || fields.length !== 3) return false;
  return fields.every((f, i) => {
    const x = f as Record<string, unknown>;
    return (
      typeof f === "object" &&
      f !== null &&
      x.key === `field${i + 1}` &&
      short_text(x.label, 40) &&
      (x.kind === "text" || x.kind === "phone") &&
      short_text(x.value, 160)
    );
  });
}

// The stored text as a record, when every rule holds; null counts as no draft.
export function accept_draft(
  text: string | null,
  owner: { store: string; operator: string; key: string },
) {
  if (text === null) return null;
  let record: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
    record = parsed as Record<string, unknown>;
  } catch {
    return null;
  }
  const r = record;
  const scope = typeof r.scope === "string" ? r.scope : "sale";
  const refund = r.pendingRefund as Record<string, unknown> | null | undefined;
  const status = r.status;
  const base =
    r.version === 1 &&
    r.storeId === owner.store &&
    r.operatorId === owner.operator &&
    is_uuid(r.saleId) &&
    typeof r.startedAt === "string" &&
    !Number.isNaN(Date.parse(r.startedAt)) &&
    typeof r.updatedAt === "string" &&
    !Number.isNaN(Date.parse(r.updatedAt)) &&
    (r.customerId === null || r.customerId === undefined || is_uuid(r.customerId)) &&
    short_text(r.note ?? "", 500) &&
    Array.isArray(r.lines) &&
    r.lines.every(valid_line) &&
    (r.totalDiscountMode === undefined ||
      r.totalDiscountMode === "money" ||
      r.totalDiscountMode === "percent") &&
    (r.totalDiscountPercent === undefined ||
      (safe(r.totalDiscountPercent) && (r.totalDiscountPercent as number) <= 10000)) &&
    (r.totalDiscountCents === undefined || safe(r.totalDiscountCents)) &&
    (r.paymentMethod === undefined || DIALOG_METHODS.includes(r.paymentMethod as string)) &&
    (r.paymentAmounts === undefined ||
      (typeof r.paymentAmounts === "object" &&
        r.paymentAmounts !== null &&
        Object.values(r.paymentAmounts).every((v) => short_text(v, 30)))) &&
    (r.cashTendered === undefined || short_text(r.cashTendered, 30)) &&
    valid_custom_fields(r.customFields);
  if (!base) return null;
  const refund_ok =
    refund === undefined ||
    refund === null ||
    (status === "pending" &&
      scope.startsWith("edit:") &&
      refund.confirmed === true &&
      (METHODS as readonly string[]).includes(refund.method as string) &&
      safe(refund.amount_cents) &&
      (refund.amount_cents as number) > 0);
  if (!refund_ok) return null;
  const payments = r.payments;
  const status_ok =
    (status === "draft" && payments === null) ||
    (status === "order-pending" &&
      /^(order|quote|sale):[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(
        scope,
      ) &&
      is_uuid(r.revisionOperation) &&
      safe(r.expectedRevision) &&
      payments === null) ||
    (status === "pending" &&
      Array.isArray(payments) &&
      (payments.length > 0 || (refund !== null && refund !== undefined)) &&
      payments.every(valid_payment));
  if (!status_ok) return null;
  if (scope !== owner.key) return null;
  return record as unknown as PdvDraft;
}

// Saves and removals of one key strictly one after another; a read waits for them.
export class DraftSaver {
  private chains = new Map<string, Promise<unknown>>();

  constructor(
    private readonly store: string,
    private readonly operator: string,
  ) {}

  private queue<T>(key: string, work: () => Promise<T>): Promise<T> {
    const before = this.chains.get(key) ?? Promise.resolve();
    const run = before.then(work, work);
    this.chains.set(
      key,
      run.then(
        () => undefined,
        () => undefined,
      ),
    );
    return run;
  }

  read(key: string): Promise<string | null> {
    return this.queue(key, () =>
      invoke_command("pdv_draft", {
        store: this.store,
        operator: this.operator,
        key,
        document: null,
        remove: false,
      }),
    );
  }

  save(key: string, record: PdvDraft): Promise<unknown> {
    const text = JSON.stringify(record);
    return this.queue(key, () =>
      invoke_command("pdv_draft", {
        store: this.store,
        operator: this.operator,
        key,
        document: text,
        remove: false,
      }),
    );
  }

  remove(key: string): Promise<unknown> {
    return this.queue(key, () =>
      invoke_command("pdv_draft", {
        store: this.store,
        operator: this.operator,
        key,
        document: null,
        remove: true,
      }),
    );
  }
}
