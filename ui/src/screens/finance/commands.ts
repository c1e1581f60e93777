// The finance commands the forms send, built from what was typed. Every command gets a new
// operation id here; the caller keeps the built list until all of it succeeded, so a retry
// resends the same ids.
import {
  format_money_plain,
  new_operation_id,
  parse_money_text,
  uppercase_free_text,
} from "../../kit";
import type { FinanceCommand } from "../../native/commands.generated";
import { amortisation, plan_installments } from "./plans";
import {
  balance_of,
  cents_of,
  is_iso_day,
  text_of,
  type FinanceEntry,
  type FinanceRecord,
  type RecordKind,
} from "../../domain/finance/model";
import { parse_slip_code } from "./slip_codes";

export const MONEY_TEXT = "Informe um valor válido.";

export function money(text: string): number {
  const cents = parse_money_text(text);
  if (cents === null) throw new Error(MONEY_TEXT);
  return cents;
}

// A title, account or category as the form holds it.
export interface RecordForm {
  name: string;
  party: string;
  reference: string;
  notes: string;
  amount: string;
  due_on: string;
  installments: string;
  category_id: string;
  recurrence: string;
  supplier_id: string;
  code: string;
  bank: string;
  agency: string;
  account_number: string;
  reconciled: string;
  reconciled_on: string;
  direction: string;
  active: boolean;
}

export function empty_record_form(today: string): RecordForm {
  return {
    name: "",
    party: "",
    reference: "",
    notes: "",
    amount: "",
    due_on: today,
    installments: "1",
    category_id: "",
    recurrence: "none",
    supplier_id: "",
    code: "",
    bank: "",
    agency: "",
    account_number: "",
    reconciled: "",
    reconciled_on: today,
    direction: "fixed",
    active: true,
  };
}

export function form_of(record: FinanceRecord, today: string): RecordForm {
  const d = record.document;
  const amount_key = record.kind === "account" ? "opening_cents" : "amount_cents";
  const amount = cents_of(d, amount_key);
  return {
    ...empty_record_form(today),
    name: text_of(d, "name"),
    party: text_of(d, "party"),
    reference: text_of(d, "reference"),
    notes: text_of(d, "notes"),
    amount: format_money_plain(amount),
    due_on: text_of(d, "due_on") || today,
    category_id: text_of(d, "category_id"),
    recurrence: text_of(d, "recurrence") || "none",
    supplier_id: text_of(d, "supplier_id"),
    code: text_of(d, "boleto_barcode") || text_of(d, "boleto_line"),
    bank: text_of(d, "bank"),
    agency: text_of(d, "agency"),
    account_number: text_of(d, "account_number"),
    reconciled:
      typeof d.reconciled_cents === "number" ? format_money_plain(d.reconciled_cents) : "",
    reconciled_on: text_of(d, "reconciled_on") || today,
    direction: text_of(d, "direction") || "fixed",
    active: d.active !== false,
  };
}

function command(
  action: string,
  kind: string,
  id: string,
  expected: number,
  document: unknown,
): FinanceCommand {
  return { operation: new_operation_id(), action, kind, id, expected, document };
}

// The save of a record, or the installments of a new title (one save_batch).
export function save_commands(
  kind: RecordKind,
  form: RecordForm,
  existing: FinanceRecord | null,
): FinanceCommand[] {
  const base: Record<string, unknown> = existing ? { ...existing.document } : {};
  const id = existing?.id ?? new_operation_id();
  const expected = existing?.revision ?? 0;
  const upper_name = uppercase_free_text(form.name);
  if (kind !== "payable" && !upper_name) throw new Error("Informe a descrição.");
  base.notes = uppercase_free_text(form.notes);
  base.reference = form.reference.trim();
  if (kind === "account") {
    base.name = upper_name;
    base.opening_cents = money_signed(form.amount);
    base.active = form.active;
    base.bank = form.bank.trim();
    base.agency = form.agency.trim();
    base.account_number = form.account_number.trim();
    if (form.reconciled.trim()) {
      base.reconciled_cents = money_signed(form.reconciled);
      base.reconciled_on = form.reconciled_on;
    } else {
      delete base.reconciled_cents;
      delete base.reconciled_on;
    }
    return [command("save", kind, id, expected, base)];
  }
  if (kind === "category") {
    base.name = upper_name;
    base.direction = form.direction;
    base.active = form.active;
    return [command("save", kind, id, expected, base)];
  }
  const party = uppercase_free_text(form.party);
  if (!party) throw new Error("Informe o cliente ou fornecedor.");
  const total = money(form.amount);
  const count = existing ? 1 : Number(form.installments);
  const plan = plan_installments(total, count, form.due_on);
  let name = upper_name;
  if (kind === "payable") {
    delete base.supplier_id;
    delete base.boleto_barcode;
    delete base.boleto_line;
    if (!name) name = `BOLETO ${form.reference.trim() || party}`;
  }
  const code = form.code.trim();
  const slip = kind === "payable" && code ? parse_slip_code(code) : null;
  const ids = plan.map((_, i) => (i === 0 ? id : new_operation_id()));
  const documents = plan.map((installment, i) => {
    const document: Record<string, unknown> = {
      ...base,
      amount_cents: installment.amount_cents,
      due_on: installment.due_on,
      name: plan.length > 1 ? `${name} (${i + 1}/${plan.length})` : name,
      party,
      status: "open",
      category_id: form.category_id,
      recurrence: form.recurrence,
    };
    if (kind === "payable" && form.supplier_id) document.supplier_id = form.supplier_id;
    if (slip) {
      document.boleto_barcode = slip.barcode;
      if (code.replace(/\D/g, "").length !== 44) document.boleto_line = code;
    }
    return document;
  });
  if (plan.length === 1) return [command("save", kind, ids[0], expected, documents[0])];
  return [
    command("save_batch", kind, ids[0], 0, {
      installments: documents.map((document, i) => ({ id: ids[i], document })),
    }),
  ];
}

function money_signed(text: string): number {
  const trimmed = text.trim();
  const negative = trimmed.startsWith("-");
  const cents = money(negative ? trimmed.slice(1) : trimmed);
  return negative ? -cents : cents;
}

export interface SettleForm {
  amount: string;
  discount: string;
  interest: string;
  fine: string;
  date: string;
  account_id: string;
  method: string;
  notes: string;
  proof: string | null;
  proof_name: string | null;
}

// A settlement is booked on an account: a new shop has none until one is made there.
export const NO_ACCOUNT_TEXT =
  "Nenhuma conta cadastrada. Cadastre uma conta em Bancos e Contas para registrar a baixa.";

export function settle_command(title: FinanceRecord, form: SettleForm): FinanceCommand {
  if (!form.account_id) throw new Error(NO_ACCOUNT_TEXT);
  const figures = {
    amount: money(form.amount),
    discount: money(form.discount),
    interest: money(form.interest),
    fine: money(form.fine),
  };
  amortisation(figures, balance_of(title));
  if (!is_iso_day(form.date)) throw new Error("Data inválida.");
  const document: Record<string, unknown> = {
    account_id: form.account_id,
    amount_cents: figures.amount,
    discount_cents: figures.discount,
    interest_cents: figures.interest,
    fine_cents: figures.fine,
    date: form.date,
    method: form.method,
    notes: uppercase_free_text(form.notes),
  };
  if (form.proof) {
    document.proof = form.proof;
    document.proof_name = form.proof_name ?? "comprovante";
  }
  return command("settle", title.kind, title.id, title.revision, document);
}

export function transfer_command(
  origin: FinanceRecord,
  to_account: string,
  amount: string,
  date: string,
  notes: string,
): FinanceCommand {
  return command("transfer", "account", origin.id, origin.revision, {
    from_account: origin.id,
    to_account,
    amount_cents: money(amount),
    date,
    notes: uppercase_free_text(notes),
  });
}

export function reverse_command(
  entry: FinanceEntry,
  title: FinanceRecord,
  reason: string,
  date: string,
): FinanceCommand {
  if (!reason.trim()) throw new Error("Informe o motivo do estorno.");
  return command("reverse", entry.title_kind ?? title.kind, entry.id, title.revision, {
    reason,
    date,
  });
}

// Cancelling, excluding and restoring are saves of the whole document.
export function status_command(
  record: FinanceRecord,
  change: "cancel" | "exclude" | "restore",
): FinanceCommand {
  const document: Record<string, unknown> = { ...record.document };
  if (change === "cancel") document.status = "cancelled";
  if (change === "exclude") document.deleted = true;
  if (change === "restore") {
    delete document.deleted;
    document.status = "open";
  }
  return command("save", record.kind, record.id, record.revision, document);
}
