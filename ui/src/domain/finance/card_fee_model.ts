// The card-fee view: its period and method filters, the rows shown, their totals and effective
// rate, and the rows of its spreadsheet.
import { z } from "../../zod_setup";
import { add_cents, is_iso_day } from "./model";

export const card_fee_row_schema = z.object({
  id: z.string(),
  received_on: z.string(),
  method: z.string(),
  gross_cents: z.number().int(),
  fee_cents: z.number().int(),
  net_cents: z.number().int(),
  sale: z.string(),
  session: z.string(),
  terminal: z.string(),
  captured_terminal: z.string(),
  reference: z.string(),
  provider: z.string(),
});

export const card_fee_reading_schema = z.object({
  candidates: z.array(z.unknown()),
  rows: z.array(card_fee_row_schema),
  scope: z.string(),
  transport: z.string(),
});

export type CardFeeRow = z.infer<typeof card_fee_row_schema>;

export type PeriodPreset = "today" | "week" | "month" | "custom";
export const PRESET_LABELS: Record<PeriodPreset, string> = {
  today: "Hoje",
  week: "Últimos 7 dias",
  month: "Mês atual",
  custom: "Personalizado",
};
export type MethodFilter = "all" | "debit" | "credit" | "consolidated";
export const METHOD_LABELS: Record<MethodFilter, string> = {
  all: "Todas",
  debit: "Débito",
  credit: "Crédito",
  consolidated: "Consolidada",
};

function minus_days(day: string, days: number): string {
  const [y, m, d] = day.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d - days)).toISOString().slice(0, 10);
}

// From and to of a preset, from the shop's today.
export function preset_period(preset: PeriodPreset, today: string): { from: string; to: string } {
  if (preset === "today") return { from: today, to: today };
  if (preset === "week") return { from: minus_days(today, 6), to: today };
  return { from: `${today.slice(0, 8)}01`, to: today };
}

export function valid_period(from: string, to: string): boolean {
  return is_iso_day(from) && is_iso_day(to) && from <= to;
}

export function method_key(method: string): MethodFilter {
  return method === "debit" || method === "credit" ? method : "consolidated";
}

export function method_label(method: string): string {
  return METHOD_LABELS[method_key(method)];
}

export function shown_rows(
  rows: readonly CardFeeRow[],
  from: string,
  to: string,
  method: MethodFilter,
): CardFeeRow[] {
  return rows.filter(
    (row) =>
      row.received_on >= from &&
      row.received_on <= to &&
      (method === "all" || method_key(row.method) === method),
  );
}

export interface CardFeeTotals {
  gross: number;
  fee: number;
  net: number;
  count: number;
  rate: number;
}

// fee ÷ gross × 100, 0 without gross.
export function rate_of(fee: number, gross: number): number {
  return gross === 0 ? 0 : (fee / gross) * 100;
}

export function card_fee_totals(rows: readonly CardFeeRow[]): CardFeeTotals {
  let gross = 0;
  let fee = 0;
  let net = 0;
  for (const row of rows) {
    gross = add_cents(gross, row.gross_cents);
    fee = add_cents(fee, row.fee_cents);
    net = add_cents(net, row.net_cents);
  }
  return { gross, fee, net, count: rows.length, rate: rate_of(fee, gross) };
}

const percent = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 2 });

export function rate_label(rate: number): string {
  return `${percent.format(rate)}%`;
}

// The earliest and latest day with records: the period "Ver período com registros" picks.
export function recorded_span(rows: readonly CardFeeRow[]): { from: string; to: string } | null {
  if (rows.length === 0) return null;
  const days = rows.map((r) => r.received_on).sort();
  return { from: days[0], to: days[days.length - 1] };
}

export const SHEET_WIDTHS = [15, 15, 15, 15, 15, 40, 40, 40, 35, 40, 40];
export const SHEET_HEADER = [
  "Data",
  "Modalidade",
  "Bruto R$",
  "Taxa R$",
  "Líquido R$",
  "Taxa %",
  "Venda",
  "Caixa",
  "Operação",
  "Referência",
  "Terminal origem",
  "Terminal conciliação",
  "Operadora / instituição",
];

// The sheet "Taxas", row by row, amounts in reais as numbers.
export function card_fee_sheet(
  company: string,
  from: string,
  to: string,
  method: MethodFilter,
  rows: readonly CardFeeRow[],
): (string | number)[][] {
  const totals = card_fee_totals(rows);
  return [
    ["Empresa", company],
    ["Período", from, to],
    ["Modalidade", method === "all" ? "Todas" : method],
    SHEET_HEADER,
    ...rows.map((row) => [
      row.received_on,
      method_key(row.method),
      row.gross_cents / 100,
      row.fee_cents / 100,
      row.net_cents / 100,
      rate_of(row.fee_cents, row.gross_cents),
      row.sale,
      row.session,
      row.id,
      row.reference,
      row.terminal,
      row.captured_terminal,
      row.provider,
    ]),
    [],
    ["Totais", "", totals.gross / 100, totals.fee / 100, totals.net / 100],
    ["Operações", totals.count],
    ["Taxa média efetiva (%)", totals.rate],
  ];
}

export function sheet_file_name(today: string): string {
  return `taxas-maquininha-${today}.xlsx`;
}

export const CARD_FEE_HEADERS = [
  "Data do crédito / fechamento",
  "Modalidade",
  "Bruto",
  "Taxa",
  "Líquido",
  "Taxa %",
  "Venda / Caixa / Terminal",
  "Operação / Referência",
  "Operadora / instituição",
];

// The card-fee PDF as a report table: the view's nine columns, its totals and its two notes.
export function card_fee_report(
  rows: readonly CardFeeRow[],
  method: MethodFilter,
  money: (cents: number) => string,
  day: (iso: string) => string,
) {
  const totals = card_fee_totals(rows);
  const scope = method === "debit" ? "Débito" : method === "credit" ? "Crédito" : "Todas";
  return {
    title: "Taxas de Maquininha",
    headers: CARD_FEE_HEADERS,
    rows: rows.map((row) => [
      day(row.received_on),
      method_label(row.method),
      money(row.gross_cents),
      money(row.fee_cents),
      money(row.net_cents),
      rate_label(rate_of(row.fee_cents, row.gross_cents)),
      `${row.sale}\n${row.session}\n${row.terminal}`,
      `${row.id}\n${row.reference}`,
      row.provider || "Não informada",
    ]),
    totals: [
      `Operações: ${totals.count}`,
      `Bruto: ${money(totals.gross)}`,
      `Taxas: ${money(totals.fee)}`,
      `Líquido: ${money(totals.net)}`,
      `Taxa média efetiva: ${rate_label(totals.rate)}`,
    ],
    notes: [
      "Registros locais confirmados pelo operador no fechamento ou no histórico anterior. Não comprovam confirmação bancária automática nem recebimento pelo servidor. Modalidades sem detalhamento têm taxa consolidada; pendências não geram taxas.",
      `Modalidade: ${scope}. A integração de conciliações entre terminais ainda não está habilitada.`,
    ],
  };
}
