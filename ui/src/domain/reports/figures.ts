// The sales figures every report and the dashboard share, in exact integers: line values from
// milliunits through the kit's line rule, the apportioning of a sale's total over its lines and
// every sum in BigInt, turned back into numbers only once they are known to fit.
import { line_subtotal_cents } from "../../kit";
import { in_period, previous_period, type Period } from "./period";
import { shop_day_of } from "./shop_days";
import type { Product, Sale, SaleItem, Snapshot } from "./snapshot";

export interface ReportFilter extends Period {
  product: string;
  client: string;
  terminal: string;
  operator: string;
}

export const SUM_LIMIT_TEXT = "Valores acima do limite de cálculo seguro.";

export function to_number(value: bigint): number {
  if (value > BigInt(Number.MAX_SAFE_INTEGER) || value < -BigInt(Number.MAX_SAFE_INTEGER)) {
    throw SUM_LIMIT_TEXT;
  }
  return Number(value);
}

// round(milliunits × cents ÷ 1000) by the kit's line rule, the sign of the quantity kept; a
// value past the safe range is refused.
export function line_subtotal_signed(milliunits: number, cents: number): bigint {
  const sign = milliunits < 0 ? -1n : 1n;
  const value = line_subtotal_cents(Math.abs(milliunits), cents);
  if (value === null) throw SUM_LIMIT_TEXT;
  return sign * BigInt(value);
}

export function line_gross(item: SaleItem): bigint {
  return line_subtotal_signed(item.milliunits, item.unit_price_cents);
}

export function line_value(item: SaleItem): bigint {
  return line_gross(item) - BigInt(item.discount_cents);
}

export function line_cost(item: SaleItem, cost_cents: number): bigint {
  return line_subtotal_signed(item.milliunits, cost_cents);
}

// The total apportioned over the lines by their values: each takes the floor of its share and
// the cents left go one by one to the largest fractional parts (lower index first on a tie);
// the first of that order takes what remains beyond one each. All zero when the values' sum is
// not positive.
export function apportion(total: bigint, values: readonly bigint[]): bigint[] {
  const sum = values.reduce((a, b) => a + b, 0n);
  if (sum <= 0n || values.length === 0) return values.map(() => 0n);
  const shares = values.map((value) => {
    const product = total * value;
    let floor = product / sum;
    let rest = product % sum;
    if (rest < 0n) {
      floor -= 1n;
      rest += sum;
    }
    return { floor, rest };
  });
  let left = total - shares.reduce((a, s) => a + s.floor, 0n);
  const order = shares
    .map((share, index) => ({ rest: share.rest, index }))
    .sort((a, b) => (a.rest === b.rest ? a.index - b.index : a.rest > b.rest ? -1 : 1));
  const out = shares.map((s) => s.floor);
  for (const { index } of order) {
    if (left <= 0n) break;
    out[index] += 1n;
    left -= 1n;
  }
  if (left > 0n) out[order[0].index] += left;
  return out;
}

// a ÷ b rounded half away from zero, for b > 0: an average in whole cents.
export function divide_round(a: bigint, b: bigint): bigint {
  if (b <= 0n) return 0n;
  const half = a < 0n ? -b : b;
  return (2n * a + half) / (2n * b);
}

// Each sale's day is made once: every report and both periods of the figures ask for it.
const sale_days = new WeakMap<Sale, string | null>();

export function sale_day(sale: Sale): string | null {
  let day = sale_days.get(sale);
  if (day === undefined) {
    day = sale.occurred_at ? shop_day_of(sale.occurred_at) : null;
    sale_days.set(sale, day);
  }
  return day;
}

// One sale per id (the last occurrence wins), each with its day: made once per list of sales, for
// every report and both periods of the figures select from the same snapshot's list.
const unique_lists = new WeakMap<readonly Sale[], { sale: Sale; day: string | null }[]>();

function unique_sales(sales: readonly Sale[]): { sale: Sale; day: string | null }[] {
  let unique = unique_lists.get(sales);
  if (!unique) {
    const last = new Map<string, number>();
    sales.forEach((sale, index) => last.set(sale.id, index));
    // In the order of the last occurrences; a list without a repeated id is itself.
    const kept =
      last.size === sales.length
        ? sales
        : sales.filter((sale, index) => last.get(sale.id) === index);
    unique = kept.map((sale) => ({ sale, day: sale_day(sale) }));
    unique_lists.set(sales, unique);
  }
  return unique;
}

// One sale per id (the last occurrence wins), in the period and matching the filter.
export function selected_sales(sales: readonly Sale[], filter: ReportFilter): Sale[] {
  const selected: Sale[] = [];
  for (const { sale, day } of unique_sales(sales)) {
    if (
      in_period(day, filter) &&
      (!filter.client || sale.customer_id === filter.client) &&
      (!filter.product || sale.items.some((item) => item.product_id === filter.product)) &&
      (!filter.terminal || sale.terminal_id === filter.terminal) &&
      (!filter.operator || sale.operator_id === filter.operator)
    )
      selected.push(sale);
  }
  return selected;
}

const UNCOUNTED = new Set(["excluded", "error", "conflict"]);

export function counted(sale: Sale): boolean {
  return sale.status === "completed" && !UNCOUNTED.has(sale.sync_status ?? "");
}

export interface ProductFigure {
  product_id: string;
  name: string;
  milliunits: bigint;
  net: bigint;
  cost: bigint;
  missing_cost: boolean;
}

export interface SalesFigures {
  gross: bigint;
  net: bigint;
  discounts: bigint;
  cost: bigint;
  profit: bigint;
  missing_items: number;
  payments: Map<string, bigint>;
  days: Map<string, bigint>;
  months: Map<string, bigint>;
  month_counts: Map<string, number>;
  products: ProductFigure[];
  cancelled: number;
  count: number;
  ticket: bigint;
  previous_net: bigint;
}

function add<K>(map: Map<K, bigint>, key: K, value: bigint) {
  map.set(key, (map.get(key) ?? 0n) + value);
}

function net_of(sales: readonly Sale[]): bigint {
  return sales.filter(counted).reduce((sum, sale) => sum + BigInt(sale.total_cents), 0n);
}

export function sales_figures(snapshot: Snapshot, filter: ReportFilter): SalesFigures {
  const selected = selected_sales(snapshot.sales, filter);
  const costs = new Map<string, Product>(snapshot.products.map((p) => [p.id, p]));
  const figures: SalesFigures = {
    gross: 0n,
    net: 0n,
    discounts: 0n,
    cost: 0n,
    profit: 0n,
    missing_items: 0,
    payments: new Map(),
    days: new Map(),
    months: new Map(),
    month_counts: new Map(),
    products: [],
    cancelled: selected.filter((s) => s.status === "cancelled").length,
    count: 0,
    ticket: 0n,
    previous_net: 0n,
  };
  const by_product = new Map<string, ProductFigure>();
  for (const sale of selected.filter(counted)) {
    const day = sale_day(sale) ?? "";
    const month = day.slice(0, 7);
    const total = BigInt(sale.total_cents);
    figures.count += 1;
    figures.net += total;
    add(figures.days, day, total);
    add(figures.months, month, total);
    figures.month_counts.set(month, (figures.month_counts.get(month) ?? 0) + 1);
    const shares = apportion(total, sale.items.map(line_value));
    sale.items.forEach((item, index) => {
      figures.gross += line_gross(item);
      figures.discounts += BigInt(item.discount_cents);
      let entry = by_product.get(item.product_id);
      if (!entry) {
        entry = {
          product_id: item.product_id,
          name: costs.get(item.product_id)?.name || item.name || item.product_id,
          milliunits: 0n,
          net: 0n,
          cost: 0n,
          missing_cost: false,
        };
        by_product.set(item.product_id, entry);
      }
      entry.milliunits += BigInt(item.milliunits);
      entry.net += shares[index];
      const cost = costs.get(item.product_id)?.cost_cents ?? null;
      if (cost === null) {
        entry.missing_cost = true;
        figures.missing_items += 1;
      } else {
        const line = line_cost(item, cost);
        entry.cost += line;
        figures.cost += line;
      }
    });
    figures.discounts += BigInt(sale.total_discount_cents);
    for (const payment of sale.payments)
      add(figures.payments, payment.method, BigInt(payment.amount_cents));
  }
  figures.profit = figures.net - figures.cost;
  figures.ticket = divide_round(figures.net, BigInt(figures.count));
  figures.products = [...by_product.values()].sort((a, b) =>
    a.milliunits === b.milliunits ? 0 : a.milliunits > b.milliunits ? -1 : 1,
  );
  figures.previous_net = net_of(
    selected_sales(snapshot.sales, { ...filter, ...previous_period(filter) }),
  );
  return figures;
}
