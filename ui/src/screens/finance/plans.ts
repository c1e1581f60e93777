// The finance arithmetic of the forms and views: installments, a settlement's amortisation, the
// cash-flow figures of a period, the account balances and the CSV of the rows shown. All in exact
// integer cents.
import {
  add_cents,
  balance_of,
  cents_of,
  day_label,
  in_period,
  is_cancelled,
  is_iso_day,
  situation_label,
  sum_cents,
  text_of,
  type FinanceEntry,
  type FinanceRecord,
  type FinanceSnapshot,
} from "../../domain/finance/model";

export interface Installment {
  amount_cents: number;
  due_on: string;
}

function days_in_month(year: number, month: number): number {
  return new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
}

// T split into n (floor(T / n) each, the first T mod n one cent more), installment i due i months
// after D on D's day, or on the month's last day when that month is shorter.
export function plan_installments(total: number, count: number, first_due: string): Installment[] {
  if (
    !Number.isSafeInteger(total) ||
    total <= 0 ||
    !Number.isInteger(count) ||
    count < 1 ||
    count > 60 ||
    total < count
  ) {
    throw new Error("Parcelamento inválido.");
  }
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(first_due);
  if (!match || !is_iso_day(first_due)) throw new Error("Data inválida.");
  const [year, month, day] = [Number(match[1]), Number(match[2]) - 1, Number(match[3])];
  const last_month_index = year * 12 + month + count - 1;
  if (year < 100 || year > 9999 || Math.floor(last_month_index / 12) > 9999)
    throw new Error("Data inválida.");
  const base = Math.floor(total / count);
  const extra = total % count;
  const plan: Installment[] = [];
  for (let i = 0; i < count; i += 1) {
    const index = year * 12 + month + i;
    const y = Math.floor(index / 12);
    const m = index % 12;
    const d = Math.min(day, days_in_month(y, m));
    plan.push({
      amount_cents: base + (i < extra ? 1 : 0),
      due_on: `${String(y).padStart(4, "0")}-${String(m + 1).padStart(2, "0")}-${String(d).padStart(2, "0")}`,
    });
  }
  return plan;
}

export interface SettlementFigures {
  amount: number;
  discount: number;
  interest: number;
  fine: number;
}

// amortisation = value + discount − interest − fine: both positive, at most the balance.
export function amortisation(figures: SettlementFigures, balance: number): number {
  const value = figures.amount + figures.discount - figures.interest - figures.fine;
  if (!Number.isSafeInteger(value)) throw new Error("Valor acima do limite.");
  if (figures.amount <= 0 || value <= 0)
    throw new Error("Baixa e amortização devem ser positivas.");
  if (value > balance) throw new Error("Baixa acima do saldo do título.");
  return value;
}

export interface CashFlow {
  predicted_in: number;
  predicted_out: number;
  confirmed_in: number;
  confirmed_out: number;
  local_in: number;
  local_out: number;
  initial_balance: number;
  final_balance: number;
}

function components_total(components: unknown): number {
  if (typeof components !== "object" || components === null) return 0;
  return sum_cents(
    Object.values(components as Record<string, unknown>).filter(
      (v): v is number => typeof v === "number" && Number.isSafeInteger(v),
    ),
  );
}

export function synced_operations(snapshot: FinanceSnapshot): Set<string> {
  return new Set(snapshot.audit.filter((a) => a.state === "synced").map((a) => a.operation));
}

// The figures of [from, to] (either end may be open).
export function cash_flow(snapshot: FinanceSnapshot, from: string, to: string): CashFlow {
  const synced = synced_operations(snapshot);
  const titles = snapshot.records.filter(
    (r) => (r.kind === "payable" || r.kind === "receivable") && !is_cancelled(r),
  );
  const due_in = (r: FinanceRecord) => in_period(text_of(r.document, "due_on"), from, to);
  const predicted_in = sum_cents(
    titles.filter((r) => r.kind === "receivable" && due_in(r)).map(balance_of),
  );
  const predicted_out = sum_cents(
    titles.filter((r) => r.kind === "payable" && due_in(r)).map(balance_of),
  );

  const period_entries = snapshot.entries.filter(
    (e) => e.title_id !== null && in_period(e.date, from, to),
  );
  const confirmed = period_entries
    .filter((e) => synced.has(e.operation))
    .map((e) => e.amount_cents);
  const local = period_entries.filter((e) => !synced.has(e.operation)).map((e) => e.amount_cents);
  const receipts = snapshot.sales_receipts.filter((r) => in_period(r.date, from, to));
  const confirmed_sales = sum_cents(
    receipts.filter((r) => r.confirmed).map((r) => components_total(r.components)),
  );
  const local_sales = sum_cents(
    receipts.filter((r) => !r.confirmed).map((r) => components_total(r.components)),
  );
  const fees = sum_cents(
    snapshot.card_settlements
      .filter((s) => typeof s.received_on === "string" && in_period(s.received_on, from, to))
      .map((s) => (typeof s.fee_cents === "number" ? s.fee_cents : 0)),
  );
  const positive = (values: number[]) => sum_cents(values.filter((v) => v > 0));
  const negative = (values: number[]) => -sum_cents(values.filter((v) => v < 0));

  const openings = sum_cents(
    snapshot.records
      .filter((r) => r.kind === "account")
      .map((r) => cents_of(r.document, "opening_cents")),
  );
  const before = from
    ? sum_cents(
        snapshot.entries
          .filter((e) => is_iso_day(e.date) && e.date < from)
          .map((e) => e.amount_cents),
      )
    : 0;
  const initial_balance = add_cents(openings, before);
  const within = sum_cents(
    snapshot.entries.filter((e) => in_period(e.date, from, to)).map((e) => e.amount_cents),
  );
  return {
    predicted_in,
    predicted_out,
    confirmed_in: add_cents(positive(confirmed), confirmed_sales),
    confirmed_out: negative(confirmed),
    local_in: add_cents(positive(local), local_sales),
    local_out: add_cents(negative(local), fees),
    initial_balance,
    final_balance: add_cents(initial_balance, within),
  };
}

// Opening plus every entry of the account.
export function account_balance(account: FinanceRecord, entries: readonly FinanceEntry[]): number {
  return add_cents(
    cents_of(account.document, "opening_cents"),
    sum_cents(entries.filter((e) => e.account_id === account.id).map((e) => e.amount_cents)),
  );
}

// A cell quoted, inner quotes doubled, and an apostrophe before a leading =, +, @, -, tab or CR so
// a spreadsheet never reads it as a formula.
export function csv_cell(value: string): string {
  const guarded = /^[=+@\-\t\r]/.test(value) ? `'${value}` : value;
  return `"${guarded.replace(/"/g, '""')}"`;
}

function reais(cents: number): string {
  return (cents / 100).toFixed(2);
}

export const CSV_HEADER = [
  "Tipo",
  "Descrição",
  "Pessoa",
  "Vencimento",
  "Valor",
  "Baixa local",
  "Saldo",
  "Situação",
];

// UTF-8 with a byte-order mark, ";" between cells, CR LF between lines.
export function titles_csv(rows: readonly FinanceRecord[], today: string): string {
  const lines = [CSV_HEADER.map(csv_cell).join(";")];
  for (const r of rows) {
    lines.push(
      [
        r.kind,
        text_of(r.document, "name"),
        text_of(r.document, "party"),
        day_label(text_of(r.document, "due_on")),
        reais(cents_of(r.document, "amount_cents")),
        reais(r.allocated_cents),
        reais(balance_of(r)),
        situation_label(r, today),
      ]
        .map(csv_cell)
        .join(";"),
    );
  }
  return `\ufeff${lines.join("\r\n")}`;
}
