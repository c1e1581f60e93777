// The finance snapshot as the screens read it, and what they derive from it: a title's balance
// and situation, the situation and supplier filters, the rows of a tab. Plain functions.
import { z } from "../../zod_setup";

export type RecordKind = "payable" | "receivable" | "account" | "category";

export const SUM_LIMIT_TEXT = "Valor acima do limite.";

const document_schema = z.record(z.string(), z.unknown());

export const finance_record_schema = z.object({
  kind: z.string(),
  id: z.string(),
  revision: z.number().int(),
  allocated_cents: z.number().int(),
  document: document_schema,
});

export const finance_entry_schema = z.object({
  id: z.string(),
  operation: z.string(),
  account_id: z.string(),
  title_kind: z.string().nullable(),
  title_id: z.string().nullable(),
  amount_cents: z.number().int(),
  principal_cents: z.number().int(),
  date: z.string(),
  reverses: z.string().nullable(),
  document: z.unknown(),
});

export const finance_snapshot_schema = z.object({
  audit: z.array(
    z.object({
      operation: z.string(),
      state: z.string(),
      error: z.string().nullable(),
      event: z.unknown(),
    }),
  ),
  can_edit: z.boolean(),
  card_settlements: z.array(z.record(z.string(), z.unknown())),
  deleted_boletos: z.array(finance_record_schema),
  entries: z.array(finance_entry_schema),
  records: z.array(finance_record_schema),
  sales_receipts: z.array(
    z.object({ date: z.string(), confirmed: z.boolean(), components: z.unknown() }),
  ),
  scope: z.string(),
  suppliers: z.array(
    z.object({ id: z.string(), name: z.unknown(), tax_id: z.unknown(), deleted: z.boolean() }),
  ),
  sync_error: z.string().nullable(),
  transport: z.string(),
});

export type FinanceRecord = z.infer<typeof finance_record_schema>;
export type FinanceEntry = z.infer<typeof finance_entry_schema>;
export type FinanceSnapshot = z.infer<typeof finance_snapshot_schema>;
export type Supplier = FinanceSnapshot["suppliers"][number];

export function text_of(document: Record<string, unknown>, key: string): string {
  const value = document[key];
  return typeof value === "string" ? value : "";
}

export function cents_of(document: Record<string, unknown>, key: string): number {
  const value = document[key];
  return typeof value === "number" && Number.isSafeInteger(value) ? value : 0;
}

// Sums of cents stay exact integers; one that leaves the safe range fails.
export function add_cents(a: number, b: number): number {
  const sum = a + b;
  if (!Number.isSafeInteger(sum)) throw new Error(SUM_LIMIT_TEXT);
  return sum;
}

export function sum_cents(values: Iterable<number>): number {
  let total = 0;
  for (const value of values) total = add_cents(total, value);
  return total;
}

// A real calendar day written YYYY-MM-DD.
export function is_iso_day(text: string): boolean {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  const [year, month, day] = text.split("-").map(Number);
  const date = new Date(Date.UTC(year, month - 1, day));
  return (
    date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day
  );
}

export function day_label(text: string): string {
  if (!is_iso_day(text)) return "—";
  const [year, month, day] = text.split("-");
  return `${day}/${month}/${year}`;
}

export function balance_of(record: FinanceRecord): number {
  return Math.max(0, cents_of(record.document, "amount_cents") - record.allocated_cents);
}

export function is_cancelled(record: FinanceRecord): boolean {
  return text_of(record.document, "status") === "cancelled";
}

// "Cancelada", "Paga", "Vencida / parcial", "Vencida", "Parcial" or "Pendente".
export function situation_label(record: FinanceRecord, today: string): string {
  if (is_cancelled(record)) return "Cancelada";
  if (balance_of(record) === 0) return "Paga";
  const partial = record.allocated_cents > 0;
  const due = text_of(record.document, "due_on");
  if (is_iso_day(due) && due < today) return partial ? "Vencida / parcial" : "Vencida";
  return partial ? "Parcial" : "Pendente";
}

export type PayableFilter = "Todas" | "A pagar" | "Vencidas" | "Vencem hoje" | "A vencer" | "Pagas";
export const PAYABLE_FILTERS: readonly PayableFilter[] = [
  "Todas",
  "A pagar",
  "Vencidas",
  "Vencem hoje",
  "A vencer",
  "Pagas",
];
export const OTHER_FILTERS = [
  "Todas",
  "Pendente",
  "Parcial",
  "Vencida",
  "Paga",
  "Cancelada",
] as const;

export function payable_matches(record: FinanceRecord, filter: string, today: string): boolean {
  const cancelled = is_cancelled(record);
  const unpaid = !cancelled && balance_of(record) > 0;
  const due = text_of(record.document, "due_on");
  const dated = is_iso_day(due);
  switch (filter) {
    case "Todas":
      return true;
    case "A pagar":
      return unpaid;
    case "Vencidas":
      return unpaid && dated && due < today;
    case "Vencem hoje":
      return unpaid && dated && due === today;
    case "A vencer":
      return unpaid && dated && due > today;
    case "Pagas":
      return !cancelled && balance_of(record) === 0;
    default:
      return true;
  }
}

export function other_matches(record: FinanceRecord, filter: string, today: string): boolean {
  return filter === "Todas" || situation_label(record, today).startsWith(filter);
}

function fold(text: string): string {
  return text
    .normalize("NFD")
    .replace(/\p{Diacritic}/gu, "")
    .toLocaleLowerCase("pt-BR");
}

// NFKC, trimmed, inner blanks collapsed, upper case.
export function normalized_name(text: string): string {
  return text.normalize("NFKC").trim().replace(/\s+/g, " ").toLocaleUpperCase("pt-BR");
}

export interface TitleFilters {
  from: string;
  to: string;
  search: string;
  situation: string;
  supplier_search: string;
  supplier: string;
}

export function empty_filters(kind: RecordKind): TitleFilters {
  return {
    from: "",
    to: "",
    search: "",
    situation: kind === "payable" ? "A pagar" : "Todas",
    supplier_search: "",
    supplier: "",
  };
}

export function in_period(day: string, from: string, to: string): boolean {
  if (from && !(is_iso_day(day) && day >= from)) return false;
  if (to && !(is_iso_day(day) && day <= to)) return false;
  return true;
}

function supplier_name(record: FinanceRecord, suppliers: readonly Supplier[]): string {
  const id = text_of(record.document, "supplier_id");
  const supplier = id ? suppliers.find((s) => s.id === id) : undefined;
  return typeof supplier?.name === "string" ? supplier.name : "";
}

export function supplier_option_of(record: FinanceRecord): string {
  const id = text_of(record.document, "supplier_id");
  return id ? `id:${id}` : `name:${normalized_name(text_of(record.document, "party"))}`;
}

// The rows of a tab: its kind, the filters, by due date (ties by id), undated rows last.
export function title_rows(
  snapshot: FinanceSnapshot,
  kind: RecordKind,
  filters: TitleFilters,
  today: string,
): FinanceRecord[] {
  const search = fold(filters.search.trim());
  const supplier_search = fold(filters.supplier_search.trim());
  const rows = snapshot.records.filter((record) => {
    if (record.kind !== kind) return false;
    const document = record.document;
    if (
      (filters.from || filters.to) &&
      !in_period(text_of(document, "due_on"), filters.from, filters.to)
    )
      return false;
    if (search) {
      const haystack = fold(
        [
          text_of(document, "name"),
          text_of(document, "party"),
          text_of(document, "reference"),
        ].join(" "),
      );
      if (!haystack.includes(search)) return false;
    }
    if (kind === "payable") {
      if (!payable_matches(record, filters.situation, today)) return false;
      if (supplier_search) {
        const names = fold(
          `${supplier_name(record, snapshot.suppliers)} ${text_of(document, "party")}`,
        );
        if (!names.includes(supplier_search)) return false;
      }
      if (filters.supplier && supplier_option_of(record) !== filters.supplier) return false;
    } else if (!other_matches(record, filters.situation, today)) {
      return false;
    }
    return true;
  });
  return rows.sort((a, b) => {
    const da = text_of(a.document, "due_on");
    const db = text_of(b.document, "due_on");
    const va = is_iso_day(da);
    const vb = is_iso_day(db);
    if (va !== vb) return va ? -1 : 1;
    if (va && da !== db) return da < db ? -1 : 1;
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  });
}

export interface SupplierOption {
  value: string;
  label: string;
}

const collator = new Intl.Collator("pt-BR", { sensitivity: "base", numeric: true });

// One option per registered supplier (a deleted one only while a payable points to it) and one per
// party of payables without a supplier; labels told apart when two share a name.
export function supplier_options(
  snapshot: FinanceSnapshot,
  search: string,
  chosen: string,
): SupplierOption[] {
  const payables = snapshot.records.filter((r) => r.kind === "payable");
  const used = new Set(payables.map((r) => text_of(r.document, "supplier_id")).filter(Boolean));
  const options: { value: string; name: string; suffix: string; linked: boolean; id: string }[] =
    [];
  for (const supplier of snapshot.suppliers) {
    if (supplier.deleted && !used.has(supplier.id)) continue;
    const name =
      normalized_name(typeof supplier.name === "string" ? supplier.name : "") ||
      "FORNECEDOR SEM NOME";
    options.push({
      value: `id:${supplier.id}`,
      name,
      suffix: supplier.deleted ? " (INATIVO)" : "",
      linked: true,
      id: supplier.id,
    });
  }
  const parties = new Set<string>();
  for (const record of payables) {
    if (text_of(record.document, "supplier_id")) continue;
    const name = normalized_name(text_of(record.document, "party"));
    if (!name || parties.has(name)) continue;
    parties.add(name);
    options.push({ value: `name:${name}`, name, suffix: "", linked: false, id: "" });
  }
  const counts = new Map<string, number>();
  for (const option of options) counts.set(option.name, (counts.get(option.name) ?? 0) + 1);
  const folded = fold(search.trim());
  return options
    .filter((o) => o.value === chosen || !folded || fold(o.name).includes(folded))
    .map((o) => ({
      value: o.value,
      label:
        o.name +
        o.suffix +
        ((counts.get(o.name) ?? 0) > 1 ? ` — ${o.linked ? `ID ${o.id}` : "SEM VÍNCULO"}` : ""),
    }))
    .sort(
      (a, b) =>
        collator.compare(a.label, b.label) || (a.value < b.value ? -1 : a.value > b.value ? 1 : 0),
    );
}

export interface TitleCards {
  balance: number;
  overdue: number;
  allocated: number;
  count: number;
}

export function title_cards(rows: readonly FinanceRecord[], today: string): TitleCards {
  return {
    balance: sum_cents(rows.filter((r) => !is_cancelled(r)).map(balance_of)),
    overdue: sum_cents(
      rows.filter((r) => situation_label(r, today).startsWith("Vencida")).map(balance_of),
    ),
    allocated: sum_cents(rows.map((r) => r.allocated_cents)),
    count: rows.length,
  };
}

export function unsynced_count(snapshot: FinanceSnapshot): number {
  return snapshot.audit.filter((item) => item.state !== "synced").length;
}

export function status_lines(snapshot: FinanceSnapshot): string[] {
  const lines = [
    snapshot.transport === "shared_authenticated"
      ? "Financeiro do estabelecimento conectado à Central."
      : "Dados salvos neste computador; aguardando conexão financeira com a Central.",
    `${unsynced_count(snapshot)} operações aguardam confirmação.`,
  ];
  if (snapshot.sync_error === "finance_server_not_deployed")
    lines.push("A integração da Central ainda precisa ser publicada. ");
  else if (snapshot.sync_error)
    lines.push("Não foi possível confirmar a sincronização; os registros foram preservados. ");
  lines.push("Baixas e transferências são registros contábeis; não movimentam dinheiro no banco.");
  return lines;
}

export function carries_slip_data(document: Record<string, unknown>): boolean {
  return ["boleto_barcode", "boleto_line", "boleto_file"].some(
    (key) => text_of(document, key).trim() !== "",
  );
}

// A settlement entry not yet reversed by another entry.
export function reversible(entry: FinanceEntry, entries: readonly FinanceEntry[]): boolean {
  return (
    entry.title_id !== null &&
    entry.reverses === null &&
    !entries.some((e) => e.reverses === entry.id)
  );
}
