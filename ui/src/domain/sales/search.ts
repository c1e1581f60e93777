// The sale search's rules: accent-free matching, quick periods on the shop's calendar, and the
// orders of the results.
import { shop_day } from "../../kit/dates";
import type { SaleView } from "./labels";

// Accents decomposed and dropped, lower-cased in pt-BR, trimmed.
export function fold(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLocaleLowerCase("pt-BR")
    .trim();
}

export type Period = "today" | "yesterday" | "7" | "30" | "custom";

// The from and to days of a quick period, counted from the local date at noon.
export function period_days(period: Period, now: Date): { from: string; to: string } | null {
  if (period === "custom") return null;
  const noon = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 12);
  const back = (days: number) => {
    const d = new Date(noon);
    d.setDate(d.getDate() - days);
    const pad = (n: number) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  };
  if (period === "today") return { from: back(0), to: back(0) };
  if (period === "yesterday") return { from: back(1), to: back(1) };
  return { from: back(period === "7" ? 6 : 29), to: back(0) };
}

export interface SearchFilter {
  from: string;
  to: string;
  number: string;
  customer: string;
  product: string;
  method: string; // "", a method, or "mixed"
  session: string;
  terminal: string;
  status: string;
}

export const EMPTY_SEARCH: SearchFilter = {
  from: "",
  to: "",
  number: "",
  customer: "",
  product: "",
  method: "",
  session: "",
  terminal: "",
  status: "",
};

const contains = (value: string, wanted: string) =>
  !wanted.trim() || fold(value).includes(fold(wanted));

export function sale_matches(sale: SaleView, f: SearchFilter): boolean {
  const day = sale.occurred_at ? shop_day(sale.occurred_at) : null;
  if (f.from || f.to) {
    if (!day) return false;
    if (f.from && day < f.from) return false;
    if (f.to && day > f.to) return false;
  }
  if (!contains(sale.id, f.number)) return false;
  const phones = (sale.custom_fields ?? []).filter((c) => c.kind === "phone").map((c) => c.value);
  if (!contains([sale.customer ?? "", ...phones].join(" "), f.customer)) return false;
  if (
    f.product.trim() &&
    !sale.sale_items.some(
      (i) =>
        contains(i.products.name ?? "", f.product) ||
        contains(i.products.internal_code ?? "", f.product) ||
        contains(i.product_id, f.product),
    )
  ) {
    return false;
  }
  const paid = sale.payments.filter((p) => p.amount_cents > 0);
  if (f.method === "mixed" && new Set(paid.map((p) => p.method)).size < 2) return false;
  if (f.method && f.method !== "mixed" && !paid.some((p) => p.method === f.method)) return false;
  if (!contains(sale.cash_session_id ?? "", f.session)) return false;
  if (!contains(sale.terminal_id ?? "", f.terminal)) return false;
  if (f.status && sale.status !== f.status) return false;
  return true;
}

export type SearchOrder = "newest" | "oldest" | "highest" | "lowest";

const time_of = (sale: SaleView) => {
  const t = sale.occurred_at ? Date.parse(sale.occurred_at) : Number.NaN;
  return Number.isNaN(t) ? Number.NEGATIVE_INFINITY : t;
};

// Ties go to the greater id first; a missing or unreadable date counts as the oldest.
export function order_sales(sales: readonly SaleView[], order: SearchOrder): SaleView[] {
  const key = (s: SaleView) =>
    order === "newest" || order === "oldest" ? time_of(s) : s.total_cents;
  const sign = order === "newest" || order === "highest" ? -1 : 1;
  return [...sales].sort((a, b) => {
    const ka = key(a);
    const kb = key(b);
    if (ka !== kb) return ka < kb ? -sign : sign;
    return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
  });
}
