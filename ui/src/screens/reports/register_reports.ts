// The reports of the registers: stock, stock movements, customers, cash sessions and movements,
// the operations log, and the stock check list.
import { counted, line_subtotal_signed, selected_sales } from "../../domain/reports/figures";
import { shop_day_of } from "../../domain/reports/shop_days";
import {
  date_time_text,
  method_label,
  METHODS,
  money,
  number_text,
  or_not_recorded,
  status_label,
  UNAVAILABLE,
} from "../../domain/reports/format";
import { in_period } from "../../domain/reports/period";
import type { Product, Sale } from "../../domain/reports/snapshot";
import { table, type ReportInput, type ReportTable } from "../../domain/reports/table";

const NOT_APPLICABLE = "Não se aplica";

function catalogue(input: ReportInput): Product[] {
  return input.snapshot.products.filter(
    (p) => !input.filter.product || p.id === input.filter.product,
  );
}

// stock × unit value in cents, exact; the stock keeps its sign.
export function stock_value(product: Product, cents: number): bigint {
  return line_subtotal_signed(Math.round(product.stock_quantity * 1000), cents);
}

function stock_report(title: string, products: Product[]): ReportTable {
  let total = 0n;
  const rows = products.map((p) => {
    const controlled = !p.no_stock_control;
    const value = stock_value(p, p.cost_cents ?? 0);
    if (controlled) total += value;
    return [
      `${p.name}\n${p.storage_location}`,
      controlled ? "Controlado" : "Sem controle",
      controlled ? `${number_text(p.stock_quantity)} ${p.unit}`.trim() : NOT_APPLICABLE,
      p.minimum_quantity === null ? UNAVAILABLE : number_text(p.minimum_quantity),
      money(p.cost_cents),
      controlled ? money(value) : NOT_APPLICABLE,
    ];
  });
  return table(
    title,
    [
      "Produto / localização",
      "Controle",
      "Saldo atual",
      "Mínimo",
      "Custo unitário",
      "Valor estimado",
    ],
    rows,
    {
      totals: [`Valor do estoque: ${money(total)}`],
      notes: [
        "Estoque é a posição atual da réplica, não saldo histórico no fim do período. Filtros de cliente/terminal/operador não se aplicam ao cadastro de estoque.",
        "Avaliação de estoque: saldo atual × custo unitário cadastrado. Custo ausente contribui com zero apenas nesta avaliação; saldos negativos mantêm seu sinal. Produtos sem controle não entram no valor.",
      ],
    },
  );
}

export function current_stock(input: ReportInput): ReportTable {
  return stock_report("Estoque atual", catalogue(input));
}

export function out_of_stock(input: ReportInput): ReportTable {
  return stock_report(
    "Produtos em falta",
    catalogue(input).filter((p) => !p.no_stock_control && p.stock_quantity <= 0),
  );
}

export function below_minimum(input: ReportInput): ReportTable {
  return stock_report(
    "Produtos abaixo do mínimo",
    catalogue(input).filter(
      (p) =>
        !p.no_stock_control && p.minimum_quantity !== null && p.stock_quantity < p.minimum_quantity,
    ),
  );
}

export function without_stock_control(input: ReportInput): ReportTable {
  return stock_report(
    "Produtos sem controle de estoque",
    catalogue(input).filter((p) => p.no_stock_control),
  );
}

function day_of(at: string | null): string | null {
  return at ? shop_day_of(at) : null;
}

// The filter of the movement lists: terminal and operator, the product (the movement's own or one
// its sale holds) and the client (its sale's customer).
function movement_matches(
  input: ReportInput,
  sales: ReadonlyMap<string, Sale>,
  row: {
    terminal_id: string | null;
    operator_id: string | null;
    product_id: string | null;
    sale_id: string | null;
  },
): boolean {
  const f = input.filter;
  const sale = row.sale_id ? sales.get(row.sale_id) : undefined;
  if (f.terminal && row.terminal_id !== f.terminal) return false;
  if (f.operator && row.operator_id !== f.operator) return false;
  if (
    f.product &&
    row.product_id !== f.product &&
    !sale?.items.some((i) => i.product_id === f.product)
  ) {
    return false;
  }
  if (f.client && sale?.customer_id !== f.client) return false;
  return true;
}

function sales_by_id(input: ReportInput): Map<string, Sale> {
  return new Map(input.snapshot.sales.map((s) => [s.id, s]));
}

export function stock_movements(input: ReportInput): ReportTable {
  const sales = sales_by_id(input);
  const names = new Map(input.snapshot.products.map((p) => [p.id, p.name]));
  const rows = input.snapshot.stock_movements
    .filter(
      (m) =>
        in_period(day_of(m.occurred_at), input.filter) &&
        movement_matches(input, sales, { ...m, sale_id: m.id }),
    )
    .map((m) => [
      date_time_text(m.occurred_at),
      names.get(m.product_id) || m.product_id,
      m.kind,
      number_text(m.delta),
      `${or_not_recorded(m.terminal_id)}\n${or_not_recorded(m.operator_id)}`,
      status_label(m.state),
    ]);
  return table(
    "Movimentações de estoque",
    ["Data", "Produto", "Movimento", "Qtd.", "Terminal / operador", "Estado"],
    rows,
    {
      notes: [
        "Movimentos sem data registrada não entram no período. Não há reconstrução de eventos antigos.",
      ],
    },
  );
}

const CUSTOMER_HEADERS = [
  "Cliente",
  "Telefone",
  "Situação",
  "Compras no período",
  "Total comprado",
  "Última compra",
];

function customer_report(title: string, input: ReportInput, only_without: boolean): ReportTable {
  const bought = new Map<string, { count: number; total: bigint; last: string | null }>();
  for (const sale of selected_sales(input.snapshot.sales, input.filter).filter(counted)) {
    if (!sale.customer_id) continue;
    const entry = bought.get(sale.customer_id) ?? { count: 0, total: 0n, last: null };
    entry.count += 1;
    entry.total += BigInt(sale.total_cents);
    if (sale.occurred_at && (entry.last === null || sale.occurred_at > entry.last))
      entry.last = sale.occurred_at;
    bought.set(sale.customer_id, entry);
  }
  const customers = input.snapshot.customers.filter((c) => !only_without || !bought.has(c.id));
  const rows = customers.map((c) => {
    const entry = bought.get(c.id);
    return [
      c.name,
      c.phone,
      c.active ? "Ativo" : "Inativo",
      String(entry?.count ?? 0),
      money(entry?.total ?? 0n),
      entry ? date_time_text(entry.last) : "Sem compras no período",
    ];
  });
  return table(title, CUSTOMER_HEADERS, rows, {
    notes: [
      "Cadastro mostra posição atual; compras e frequência respeitam o período e os filtros.",
    ],
    customer_ids: customers.map((c) => c.id),
  });
}

export function registered_customers(input: ReportInput, title: string): ReportTable {
  return customer_report(title, input, false);
}

export function customers_without_purchases(input: ReportInput): ReportTable {
  return customer_report("Clientes sem compras", input, true);
}

export function cash_sessions(input: ReportInput): ReportTable {
  const f = input.filter;
  const rows = input.snapshot.sessions
    .filter(
      (s) =>
        in_period(day_of(s.opened_at), f) &&
        (!f.terminal || s.terminal_id === f.terminal) &&
        (!f.operator || s.opened_by === f.operator),
    )
    .map((s) => [
      s.id,
      date_time_text(s.opened_at),
      s.closed_at ? date_time_text(s.closed_at) : "Aberto",
      `${or_not_recorded(s.terminal_id)}\n${or_not_recorded(s.opened_by)}`,
      status_label(s.status),
      money(s.opening_cents),
      money(s.difference_cents),
    ]);
  return table(
    "Caixa: sessões",
    [
      "Sessão",
      "Abertura",
      "Fechamento",
      "Terminal / operador",
      "Situação",
      "Abertura R$",
      "Diferença",
    ],
    rows,
    {
      notes: [
        "Sessões são filtradas pela abertura. Filtros de cliente/produto não se aplicam às sessões.",
      ],
    },
  );
}

export function cash_movements(input: ReportInput): ReportTable {
  const sales = sales_by_id(input);
  const sums = new Map<string, bigint>(METHODS.map((m) => [m, 0n]));
  const rows = input.snapshot.movements
    .filter(
      (m) => in_period(day_of(m.occurred_at), input.filter) && movement_matches(input, sales, m),
    )
    .map((m) => {
      for (const method of METHODS)
        sums.set(method, (sums.get(method) ?? 0n) + BigInt(m.components[method] ?? 0));
      return [
        date_time_text(m.occurred_at),
        status_label(m.kind),
        m.description,
        `${or_not_recorded(m.terminal_id)}\n${or_not_recorded(m.operator_id)}`,
        ...METHODS.map((method) => money(m.components[method] ?? 0)),
      ];
    });
  return table(
    "Caixa: movimentações",
    [
      "Data",
      "Movimento",
      "Descrição",
      "Terminal / operador",
      "Dinheiro",
      "PIX",
      "Débito",
      "Crédito",
    ],
    rows,
    {
      totals: METHODS.map((method) => `${method_label(method)}: ${money(sums.get(method) ?? 0n)}`),
    },
  );
}

// One event per id and kind: the first, unless a later one is not synced, which takes its place.
export function audit_events(input: ReportInput) {
  const kept = new Map<string, ReportInput["snapshot"]["audit"][number]>();
  for (const event of input.snapshot.audit) {
    const key = `${event.id}:${event.kind}`;
    if (!kept.has(key) || event.state !== "synced") kept.set(key, event);
  }
  return [...kept.values()];
}

function audit_report(input: ReportInput, dated: boolean): ReportTable {
  const f = input.filter;
  const sales = sales_by_id(input);
  const rows = audit_events(input)
    .filter((e) => (dated ? in_period(day_of(e.occurred_at), f) : e.occurred_at === null))
    .filter((e) =>
      movement_matches(input, sales, { ...e, product_id: e.entity_id, sale_id: e.entity_id }),
    )
    .map((e) => [
      date_time_text(e.occurred_at),
      e.kind,
      `${e.entity_id}\n${e.id}`,
      `${or_not_recorded(e.terminal_id)}\n${or_not_recorded(e.operator_id)}`,
      status_label(e.state),
      e.error,
    ]);
  return table(
    dated ? "Auditoria" : "Auditoria sem data",
    ["Data", "Evento", "Entidade / operação", "Terminal / usuário", "Estado", "Erro"],
    rows,
    {
      notes: [
        dated
          ? "Eventos sem data ficam no relatório Auditoria sem data. Somente eventos efetivamente armazenados."
          : "Eventos sem data: período não se aplica; filtros de entidade/terminal/operador continuam ativos.",
      ],
    },
  );
}

export function audit(input: ReportInput): ReportTable {
  return audit_report(input, true);
}

export function undated_audit(input: ReportInput): ReportTable {
  return audit_report(input, false);
}

export type StockOrder = "name" | "location";
const collator = new Intl.Collator("pt-BR", { numeric: true });

export function stock_check_products(products: readonly Product[], order: StockOrder): Product[] {
  return [...products].sort(
    (a, b) =>
      (order === "location" ? collator.compare(a.storage_location, b.storage_location) : 0) ||
      collator.compare(a.name, b.name) ||
      (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}

export function stock_check(input: ReportInput, order: StockOrder): ReportTable {
  const rows = stock_check_products(input.snapshot.products, order).map((p) => [
    p.storage_location || "—",
    p.name,
    p.no_stock_control ? "Sem controle" : `${number_text(p.stock_quantity)} ${p.unit}`.trim(),
    money(p.price_cents),
    p.no_stock_control ? NOT_APPLICABLE : money(stock_value(p, p.price_cents)),
  ]);
  return {
    title: "CONFERIR ESTOQUE",
    headers: ["Localização", "Produto", "Quantidade", "Valor unitário", "Valor total"],
    rows,
    totals: [],
    notes: [
      "Posição disponível neste terminal no momento da consulta. Todos os produtos do cadastro; filtros de período não se aplicam.",
      "Valor unitário corresponde ao preço de venda cadastrado. Produtos sem controle não recebem quantidade fictícia.",
    ],
  };
}
