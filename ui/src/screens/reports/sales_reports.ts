// The reports of sales, finance, products and payments, each a table from the snapshot, the
// filter and its figures.
import {
  counted,
  divide_round,
  line_gross,
  sale_day,
  selected_sales,
  to_number,
  type ProductFigure,
} from "../../domain/reports/figures";
import { day_label, previous_period, type Period } from "../../domain/reports/period";
import {
  date_time_text,
  method_label,
  METHODS,
  milliunits_text,
  money,
  or_not_recorded,
  percent_text,
  status_label,
  UNAVAILABLE,
  NOT_RECORDED,
} from "../../domain/reports/format";
import type { Customer, Sale } from "../../domain/reports/snapshot";
import { table, type ReportInput, type ReportTable } from "../../domain/reports/table";

const SALE_HEADERS = [
  "Venda / data",
  "Cliente",
  "Terminal / operador",
  "Situação / sincronização",
  "Bruto",
  "Descontos",
  "Líquido",
];

export function customer_name(sale: Sale, customers: ReadonlyMap<string, Customer>): string {
  const listed = sale.customer_id ? customers.get(sale.customer_id)?.name : undefined;
  return listed || sale.customer || "Não identificado";
}

export function customer_map(input: ReportInput): Map<string, Customer> {
  return new Map(input.snapshot.customers.map((c) => [c.id, c]));
}

export function sale_gross(sale: Sale): bigint {
  return sale.items.reduce((sum, item) => sum + line_gross(item), 0n);
}

export function sale_discount(sale: Sale): bigint {
  return sale.items.reduce(
    (sum, item) => sum + BigInt(item.discount_cents),
    BigInt(sale.total_discount_cents),
  );
}

function sale_rows(sales: readonly Sale[], input: ReportInput): string[][] {
  const customers = customer_map(input);
  return sales.map((sale) => [
    `${sale.id}\n${date_time_text(sale.occurred_at)}`,
    customer_name(sale, customers),
    `${or_not_recorded(sale.terminal_id)}\n${or_not_recorded(sale.operator_id)}`,
    `${status_label(sale.status)} / ${sale.sync_status ? status_label(sale.sync_status) : NOT_RECORDED}`,
    money(sale_gross(sale)),
    money(sale_discount(sale)),
    money(sale.total_cents),
  ]);
}

function sale_list(
  title: string,
  sales: Sale[],
  input: ReportInput,
  cancelled = false,
): ReportTable {
  const sum = (list: Sale[]) => list.reduce((total, s) => total + BigInt(s.total_cents), 0n);
  return table(title, SALE_HEADERS, sale_rows(sales, input), {
    totals: [
      `${sales.length} registros`,
      cancelled
        ? `Valor cancelado: ${money(sum(sales))}`
        : `Líquido concluído: ${money(sum(sales.filter(counted)))}`,
    ],
    customer_ids: sales.map((s) => s.customer_id),
  });
}

export function sales_by_period(input: ReportInput, title = "Vendas por período"): ReportTable {
  return sale_list(title, selected_sales(input.snapshot.sales, input.filter), input);
}

export function discounts_given(input: ReportInput): ReportTable {
  const sales = selected_sales(input.snapshot.sales, input.filter).filter(
    (sale) => sale_discount(sale) > 0n,
  );
  return sale_list("Descontos concedidos", sales, input);
}

export function cancelled_sales(input: ReportInput): ReportTable {
  const sales = selected_sales(input.snapshot.sales, input.filter).filter(
    (sale) => sale.status === "cancelled",
  );
  return sale_list("Vendas canceladas", sales, input, true);
}

export function mixed_payments(input: ReportInput): ReportTable {
  const sales = selected_sales(input.snapshot.sales, input.filter).filter(
    (sale) => counted(sale) && new Set(sale.payments.map((p) => p.method)).size > 1,
  );
  return sale_list("Pagamentos mistos", sales, input);
}

const GROUP_HEADERS = ["Agrupamento", "Vendas", "Líquido", "Ticket médio"];

function grouped(title: string, input: ReportInput, key: (sale: Sale) => string): ReportTable {
  const groups = new Map<string, { count: number; total: bigint }>();
  for (const sale of selected_sales(input.snapshot.sales, input.filter).filter(counted)) {
    const name = key(sale);
    const group = groups.get(name) ?? { count: 0, total: 0n };
    group.count += 1;
    group.total += BigInt(sale.total_cents);
    groups.set(name, group);
  }
  const rows = [...groups].map(([name, g]) => [
    name,
    String(g.count),
    money(g.total),
    money(divide_round(g.total, BigInt(g.count))),
  ]);
  return table(title, GROUP_HEADERS, rows);
}

export function sales_by_day(input: ReportInput): ReportTable {
  return grouped("Vendas por dia", input, (sale) => {
    const day = sale_day(sale);
    return day ? day_label(day) : NOT_RECORDED;
  });
}

export function sales_by_customer(input: ReportInput): ReportTable {
  const customers = customer_map(input);
  return grouped("Vendas por cliente", input, (sale) => customer_name(sale, customers));
}

export function sales_by_terminal(input: ReportInput): ReportTable {
  return grouped("Vendas por terminal", input, (sale) => or_not_recorded(sale.terminal_id));
}

export function sales_by_seller(input: ReportInput): ReportTable {
  return grouped("Vendas por vendedor", input, (sale) => or_not_recorded(sale.operator_id));
}

export function monthly_comparison(input: ReportInput): ReportTable {
  const { months, month_counts } = input.figures;
  const rows = [...months.keys()].sort().map((month) => {
    const count = month_counts.get(month) ?? 0;
    const total = months.get(month) ?? 0n;
    return [month, String(count), money(total), money(divide_round(total, BigInt(count)))];
  });
  return table(
    "Comparativos mensais",
    ["Mês", "Vendas", "Faturamento líquido", "Ticket médio"],
    rows,
  );
}

// part ÷ whole × 100 as a percentage text; none when the whole is 0.
export function ratio_percent(part: bigint, whole: bigint): string | null {
  if (whole === 0n) return null;
  return percent_text((to_number(part) / to_number(whole)) * 100);
}

export function financial(input: ReportInput): ReportTable {
  const f = input.figures;
  const all_payments = [...f.payments.values()].reduce((a, b) => a + b, 0n);
  const rows: [string, string, boolean][] = [
    ["Faturamento bruto", money(f.gross), false],
    ["Descontos", money(f.discounts), false],
    ["Faturamento líquido", money(f.net), false],
    ["Recebimentos nas vendas selecionadas", money(all_payments), false],
    ["Custo estimado", money(f.cost), true],
    ["Lucro bruto estimado", money(f.profit), true],
    ["Margem estimada", ratio_percent(f.profit, f.net) ?? "Sem faturamento no período", true],
    ["Ticket médio", money(f.ticket), false],
    ["Faturamento no período anterior", money(f.previous_net), false],
  ];
  return table(
    "Financeiro",
    ["Indicador", "Valor"],
    rows.map(([name, value]) => [name, value]),
    { emphasised: rows.map(([, , bold]) => bold) },
  );
}

const PRODUCT_HEADERS = [
  "Produto",
  "Qtd.",
  "Faturamento líquido rateado",
  "Custo unitário atual",
  "Margem estimada",
  "Markup cadastral",
];

function product_rows(figures: readonly ProductFigure[], input: ReportInput): string[][] {
  const products = new Map(input.snapshot.products.map((p) => [p.id, p]));
  return figures.map((figure) => {
    const product = products.get(figure.product_id);
    const cost = product?.cost_cents ?? null;
    const markup =
      cost === null || cost === 0 || !product
        ? UNAVAILABLE
        : (ratio_percent(BigInt(product.price_cents) - BigInt(cost), BigInt(cost)) ?? UNAVAILABLE);
    return [
      figure.name,
      milliunits_text(figure.milliunits),
      money(figure.net),
      money(cost),
      ratio_percent(figure.net - figure.cost, figure.net) ?? UNAVAILABLE,
      markup,
    ];
  });
}

function chosen_product(input: ReportInput, id: string): boolean {
  return !input.filter.product || input.filter.product === id;
}

export function products_sold(input: ReportInput, title: string): ReportTable {
  const figures = input.figures.products.filter((f) => chosen_product(input, f.product_id));
  return table(title, PRODUCT_HEADERS, product_rows(figures, input));
}

export function least_sold(input: ReportInput): ReportTable {
  const sold = new Map(input.figures.products.map((f) => [f.product_id, f]));
  const figures: ProductFigure[] = input.snapshot.products
    .filter((p) => chosen_product(input, p.id))
    .map(
      (p) =>
        sold.get(p.id) ?? {
          product_id: p.id,
          name: p.name,
          milliunits: 0n,
          net: 0n,
          cost: 0n,
          missing_cost: p.cost_cents === null,
        },
    )
    .sort((a, b) => (a.milliunits === b.milliunits ? 0 : a.milliunits < b.milliunits ? -1 : 1));
  return table("Produtos menos vendidos", PRODUCT_HEADERS, product_rows(figures, input));
}

export function payments_by_method(input: ReportInput): ReportTable {
  const previous = selected_payments(input, previous_period(input.filter));
  const rows = METHODS.map((method) => {
    const now = input.figures.payments.get(method) ?? 0n;
    const before = previous.get(method) ?? 0n;
    return [method_label(method), money(now), money(before), money(now - before)];
  });
  const total = [...input.figures.payments.values()].reduce((a, b) => a + b, 0n);
  return table(
    "Pagamentos",
    ["Modalidade", "Recebimentos", "Período anterior", "Variação R$"],
    rows,
    {
      totals: [`Total: ${money(total)}`],
    },
  );
}

function selected_payments(input: ReportInput, period: Period): Map<string, bigint> {
  const out = new Map<string, bigint>();
  for (const sale of selected_sales(input.snapshot.sales, { ...input.filter, ...period })) {
    if (!counted(sale)) continue;
    for (const p of sale.payments)
      out.set(p.method, (out.get(p.method) ?? 0n) + BigInt(p.amount_cents));
  }
  return out;
}
