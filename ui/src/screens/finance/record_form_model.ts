// The plain parts of the record dialog: its modes and texts, the kind a mode writes, the first
// settlement values, the reading of a slip code and the commands a confirmation sends.
import {
  money,
  reverse_command,
  save_commands,
  settle_command,
  transfer_command,
  type RecordForm,
  type SettleForm,
} from "./commands";
import {
  balance_of,
  text_of,
  type FinanceEntry,
  type FinanceRecord,
  type FinanceSnapshot,
  type RecordKind,
} from "../../domain/finance/model";
import { due_date_for, parse_slip_code, type ParsedSlip, type SlipCycle } from "./slip_codes";

export type FormMode =
  | { mode: "new"; kind: RecordKind }
  | { mode: "edit"; record: FinanceRecord }
  | { mode: "settle"; record: FinanceRecord }
  | { mode: "transfer"; origin: FinanceRecord }
  | { mode: "reverse"; entry: FinanceEntry; title: FinanceRecord };

export const TITLES: Record<FormMode["mode"], string> = {
  new: "Novo cadastro financeiro",
  edit: "Editar cadastro",
  settle: "Registrar baixa local",
  transfer: "Transferência contábil local",
  reverse: "Estornar baixa local",
};

export const RETRY_TEXT =
  "A tentativa conserva os mesmos UUIDs. Repita para reconciliar os registros. Se uma validação impedir a continuação, feche esta tentativa e consulte o histórico antes de iniciar outra.";
export const EXCLUDED_SLIP_TEXT =
  "Este boleto foi excluído. Use Restaurar boleto para recuperar o registro original.";

export const METHODS = [
  { value: "pix", label: "PIX" },
  { value: "cash", label: "Dinheiro" },
  { value: "debit", label: "Débito" },
  { value: "credit", label: "Crédito" },
  { value: "other", label: "Outra" },
];

export const FILE_TYPES = ["application/pdf", "image/png", "image/jpeg"];

// The record a mode starts from, when it edits or settles one.
export function record_of(target: FormMode): FinanceRecord | null {
  return target.mode === "edit" || target.mode === "settle" ? target.record : null;
}

export function kind_of(target: FormMode): RecordKind {
  return target.mode === "new"
    ? target.kind
    : target.mode === "transfer"
      ? "account"
      : target.mode === "reverse"
        ? (target.title.kind as RecordKind)
        : (record_of(target)!.kind as RecordKind);
}

// Whether the mode writes a record's own fields (a new or edited record).
export function edits_record(target: FormMode): boolean {
  return target.mode === "new" || target.mode === "edit";
}

export function active_accounts_of(snapshot: FinanceSnapshot): FinanceRecord[] {
  return snapshot.records.filter((r) => r.kind === "account" && r.document.active === true);
}

function cents_text(cents: number): string {
  return (cents / 100).toFixed(2).replace(".", ",");
}

export function first_settle(
  record: FinanceRecord | null,
  accounts: FinanceRecord[],
  today: string,
): SettleForm {
  return {
    amount: record ? cents_text(balance_of(record)) : "",
    discount: "0,00",
    interest: "0,00",
    fine: "0,00",
    date: today,
    account_id: accounts[0]?.id ?? "",
    method: "pix",
    notes: "",
    proof: null,
    proof_name: null,
  };
}

// The slip a payable's typed code reads as, or the reason it does not.
export function slip_of(
  kind: RecordKind,
  target: FormMode,
  code: string,
): { slip: ParsedSlip | null; slip_error: string } {
  if (kind !== "payable" || !edits_record(target) || !code.trim())
    return { slip: null, slip_error: "" };
  try {
    return { slip: parse_slip_code(code), slip_error: "" };
  } catch (error) {
    return { slip: null, slip_error: (error as Error).message };
  }
}

// What a read code sets: the amount it carries, the due date of the chosen cycle (kept when the
// code is the record's own) and the notice shown; none when the code does not read.
export function code_reading(
  code: string,
  chosen: SlipCycle,
  own_code: boolean,
): { update: (form: RecordForm) => RecordForm; notice: string } | null {
  try {
    const parsed = parse_slip_code(code);
    const due = due_date_for(parsed, chosen);
    return {
      update: (f) => ({
        ...f,
        code,
        amount: parsed.amount !== null ? cents_text(parsed.amount) : f.amount,
        due_on: due && !own_code ? due : f.due_on,
      }),
      notice:
        parsed.dates.length === 2
          ? "Vencimento calculado pelo ciclo selecionado. Para boleto antigo, selecione o ciclo histórico e confira o documento."
          : parsed.dates.length === 0
            ? "Código sem vencimento. Informe a data do documento."
            : "",
    };
  } catch {
    return null;
  }
}

export interface FormValues {
  form: RecordForm;
  settle: SettleForm;
  to_account: string;
  transfer_amount: string;
  text: string;
}

// The commands of the confirmation; throws the refusal a bad value or an excluded slip gives.
export function build_commands(
  target: FormMode,
  kind: RecordKind,
  values: FormValues,
  slip: ParsedSlip | null,
  snapshot: FinanceSnapshot,
) {
  const { form, settle, to_account, transfer_amount, text } = values;
  if (target.mode === "new" || target.mode === "edit") {
    const existing = target.mode === "edit" ? target.record : null;
    if (kind === "payable" && slip && !existing) {
      const excluded = snapshot.deleted_boletos.some(
        (r) => text_of(r.document, "boleto_barcode") === slip.barcode,
      );
      if (excluded) throw new Error(EXCLUDED_SLIP_TEXT);
    }
    return save_commands(kind, form, existing);
  }
  if (target.mode === "settle") return [settle_command(target.record, settle)];
  if (target.mode === "transfer") {
    money(transfer_amount);
    return [transfer_command(target.origin, to_account, transfer_amount, settle.date, text)];
  }
  return [reverse_command(target.entry, target.title, text, settle.date)];
}

// The active categories a title of `kind` may take: income ones for a receivable, the others
// for the rest.
export function categories_for(snapshot: FinanceSnapshot, kind: RecordKind): FinanceRecord[] {
  return snapshot.records.filter(
    (r) =>
      r.kind === "category" &&
      r.document.active === true &&
      (kind === "receivable"
        ? r.document.direction === "income"
        : r.document.direction !== "income"),
  );
}
