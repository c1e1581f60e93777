// How the reports write what they show: money in reais, numbers in pt-BR with at most three
// decimals, date-times in the shop's time zone, and the labels of states and payment methods.
import { format_money_cents, SHOP_TIME_ZONE } from "../../kit";
import { to_number } from "./figures";

export const UNAVAILABLE = "Indisponível";
export const NOT_RECORDED = "Não registrado";
export const NO_DATE = "Data não registrada";

export function money(cents: number | bigint | null | undefined): string {
  if (cents === null || cents === undefined) return UNAVAILABLE;
  return format_money_cents(typeof cents === "bigint" ? to_number(cents) : cents);
}

const decimal = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 3 });

export function number_text(value: number): string {
  return decimal.format(value);
}

// A quantity of thousandths as units.
export function milliunits_text(milliunits: bigint): string {
  return decimal.format(to_number(milliunits) / 1000);
}

export function percent_text(value: number): string {
  return `${decimal.format(value)}%`;
}

const date_time = new Intl.DateTimeFormat("pt-BR", {
  timeZone: SHOP_TIME_ZONE,
  day: "2-digit",
  month: "2-digit",
  year: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

export function date_time_text(value: string | null | undefined): string {
  if (!value) return NO_DATE;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? NO_DATE : date_time.format(date);
}

export function now_text(now: Date): string {
  return date_time.format(now);
}

const STATUS_LABELS: Record<string, string> = {
  completed: "Concluída",
  cancelled: "Cancelada",
  pending: "Pendente",
  syncing: "Sincronizando",
  synced: "Sincronizada",
  excluded: "Excluída",
  error: "Erro",
  conflict: "Conflito",
  open: "Aberto",
  closed: "Fechado",
  review: "Em revisão",
  sale: "Venda",
  cancel: "Estorno",
  supply: "Suprimento",
  withdrawal: "Sangria",
};

export function status_label(value: string): string {
  return Object.hasOwn(STATUS_LABELS, value) ? STATUS_LABELS[value] : value;
}

export const METHODS = ["cash", "pix", "debit", "credit"] as const;
const METHOD_LABELS: Record<string, string> = {
  cash: "Dinheiro",
  pix: "PIX",
  debit: "Débito",
  credit: "Crédito",
};

export function method_label(method: string): string {
  return Object.hasOwn(METHOD_LABELS, method) ? METHOD_LABELS[method] : method;
}

export function or_not_recorded(value: string | null | undefined): string {
  return value ? value : NOT_RECORDED;
}

// "relatorio-" file names: the title without accents, each run of other characters than letters
// and digits one "-", in lower case.
export function report_slug(title: string): string {
  return title
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/[^A-Za-z0-9]+/g, "-")
    .toLowerCase();
}
