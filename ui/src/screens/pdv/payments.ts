// The payment dialog's arithmetic: what is due in each mode, the figures the dialog's method and
// fields make (paid, missing, change), and the payments a commit sends, an edit's previous ones
// merged or cut to the new total. Integer cents throughout.
import { parse_money_text } from "../../kit/money";
import { METHODS, type DialogMethod, type EditorMode, type Method, type Payment } from "./model";

export type AmountTexts = Partial<Record<Method, string>>;

export interface DueInput {
  mode: EditorMode;
  total: number;
  deductionCents?: number | null; // a confirmed advance deduction
  availableAdvancesCents?: number; // last read, before a deduction is confirmed
  previousPayments?: readonly Payment[];
  replacePrevious?: boolean;
}

export function sum_amounts(payments: readonly Payment[]): number {
  return payments.reduce((sum, p) => sum + p.amountCents, 0);
}

export function amount_due(input: DueInput): number {
  if (input.mode === "order") {
    const taken = input.deductionCents ?? input.availableAdvancesCents ?? 0;
    return Math.max(0, input.total - taken);
  }
  if (input.mode === "edit" && !input.replacePrevious) {
    return Math.max(0, input.total - sum_amounts(input.previousPayments ?? []));
  }
  return input.total;
}

export interface DialogFigures {
  payments: Payment[];
  valid: boolean;
  applied: number;
  missing: number;
  exceeds: boolean;
  change: number;
}

// What the dialog's method and fields make: the payments above 0 and whether they pay exactly.
export function dialog_figures(
  method: DialogMethod,
  amounts: AmountTexts,
  cashTendered: string,
  due: number,
  refundRequired = false,
): DialogFigures {
  let readable = true;
  let payments: Payment[] = [];
  const tendered_for = (amount: number) => {
    if (cashTendered.trim() === "") return amount;
    const value = parse_money_text(cashTendered);
    if (value === null) readable = false;
    return value ?? 0;
  };
  if (method === "mixed") {
    for (const m of METHODS) {
      const typed = amounts[m] ?? "";
      if (typed.trim() === "") continue;
      const value = parse_money_text(typed);
      if (value === null) {
        readable = false;
        continue;
      }
      if (value <= 0) continue;
      payments.push({
        method: m,
        amountCents: value,
        tenderedCents: m === "cash" ? tendered_for(value) : value,
      });
    }
  } else if (due > 0) {
    payments = [
      { method, amountCents: due, tenderedCents: method === "cash" ? tendered_for(due) : due },
    ];
  }
  const applied = sum_amounts(payments);
  const change = payments
    .filter((p) => p.method === "cash")
    .reduce((sum, p) => sum + Math.max(0, p.tenderedCents - p.amountCents), 0);
  const valid =
    !refundRequired &&
    readable &&
    (due === 0 || payments.length > 0) &&
    payments.every(
      (p) =>
        Number.isSafeInteger(p.amountCents) &&
        Number.isSafeInteger(p.tenderedCents) &&
        p.amountCents > 0 &&
        p.tenderedCents >= p.amountCents,
    ) &&
    Number.isSafeInteger(applied) &&
    applied === due;
  return {
    payments,
    valid,
    applied,
    missing: Math.max(0, due - applied),
    exceeds: applied > due,
    change,
  };
}

// The rest to fill into an empty Misto field: due − the other fields (unreadable ones 0).
export function mixed_rest(amounts: AmountTexts, method: Method, due: number): number {
  let others = 0;
  for (const m of METHODS) {
    if (m === method) continue;
    others += parse_money_text(amounts[m] ?? "") ?? 0;
  }
  return due - others;
}

// Payments merged by method: amounts and tendered amounts added, methods in order of first
// appearance.
export function merge_by_method(first: readonly Payment[], second: readonly Payment[]): Payment[] {
  const out: Payment[] = [];
  for (const p of [...first, ...second]) {
    const same = out.find((o) => o.method === p.method);
    if (same) {
      same.amountCents += p.amountCents;
      same.tenderedCents += p.tenderedCents;
    } else {
      out.push({ ...p });
    }
  }
  return out;
}

// The previous payments cut down to the new total, in their order: each keeps the smaller of its
// amount and what is left, its tendered amount lowered by the same cut; empty ones dropped.
export function cut_payments(previous: readonly Payment[], total: number): Payment[] {
  let left = total;
  const out: Payment[] = [];
  for (const p of previous) {
    const kept = Math.min(p.amountCents, Math.max(0, left));
    left -= kept;
    if (kept <= 0) continue;
    out.push({
      method: p.method,
      amountCents: kept,
      tenderedCents: p.tenderedCents - (p.amountCents - kept),
    });
  }
  return out;
}

export interface SentInput {
  mode: EditorMode;
  pending: Payment[] | null;
  replacePrevious: boolean;
  previous: readonly Payment[];
  dialog: readonly Payment[];
  refund: boolean;
  total: number;
  deductionPayments: readonly Payment[] | null;
}

export function payments_to_send(input: SentInput): Payment[] {
  if (input.pending) return input.pending.map((p) => ({ ...p }));
  let payments: Payment[];
  if (input.refund) payments = cut_payments(input.previous, input.total);
  else if (input.mode === "edit" && !input.replacePrevious)
    payments = merge_by_method(input.previous, input.dialog);
  else payments = input.dialog.map((p) => ({ ...p }));
  if (input.mode === "order" && input.deductionPayments) {
    payments = merge_by_method(input.deductionPayments, payments);
  }
  return payments;
}
