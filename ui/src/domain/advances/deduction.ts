// The money an order holds, deducted when the order is finalised as a sale: what the operator
// confirms on "Conferir abatimento dos sinais", and the payments that confirmation brings into the
// sale. The commit checks the confirmation against the state it sees then.
import { METHODS, type Payment } from "../sales/payment";
import { cents, type AdvanceSnapshot, type AdvancesView } from "./model";

export interface AdvanceConfirmation {
  confirmed: true;
  order: string;
  revision: number;
  amount_cents: number;
  total_cents: number;
}

export interface AdvanceDeduction {
  confirmation: AdvanceConfirmation;
  payments: Payment[];
}

export const ADVANCES_ABOVE_TOTAL_TEXT =
  "Há valores recebidos acima do total. Regularize o excedente antes de finalizar.";

// The deduction offered once ticked, while the money held fits the total and no refund waits.
export function deduction_allowed(snapshot: AdvanceSnapshot, total: number, ticked: boolean) {
  return (
    ticked && cents(snapshot.available_cents) <= total && cents(snapshot.pending_refund_cents) === 0
  );
}

export function deduction_of(view: AdvancesView, total: number): AdvanceDeduction {
  const s = view.snapshot;
  const payments: Payment[] = [];
  for (const method of METHODS) {
    const amount = view.components[method] ?? 0;
    if (amount > 0) payments.push({ method, amountCents: amount, tenderedCents: amount });
  }
  return {
    confirmation: {
      confirmed: true,
      order: s.order ?? "",
      revision: cents(s.revision),
      amount_cents: cents(s.available_cents),
      total_cents: total,
    },
    payments,
  };
}

// A deduction kept in a draft, or none when what is kept does not read as one.
export function read_deduction(value: unknown): AdvanceDeduction | null {
  if (!value || typeof value !== "object") return null;
  const { confirmation, payments } = value as { confirmation?: unknown; payments?: unknown };
  if (!confirmation || typeof confirmation !== "object" || !Array.isArray(payments)) return null;
  const c = confirmation as Record<string, unknown>;
  const whole = (v: unknown) => Number.isSafeInteger(v) && (v as number) >= 0;
  if (
    c.confirmed !== true ||
    typeof c.order !== "string" ||
    !whole(c.revision) ||
    !whole(c.amount_cents) ||
    !whole(c.total_cents)
  ) {
    return null;
  }
  const read: Payment[] = [];
  for (const p of payments as Array<Record<string, unknown>>) {
    if (
      !p ||
      !(METHODS as readonly unknown[]).includes(p.method) ||
      !whole(p.amountCents) ||
      !whole(p.tenderedCents)
    ) {
      return null;
    }
    read.push({
      method: p.method as Payment["method"],
      amountCents: p.amountCents as number,
      tenderedCents: p.tenderedCents as number,
    });
  }
  return {
    confirmation: {
      confirmed: true,
      order: c.order,
      revision: c.revision as number,
      amount_cents: c.amount_cents as number,
      total_cents: c.total_cents as number,
    },
    payments: read,
  };
}
