import { describe, expect, it } from "vitest";
import { format_money_cents as brl } from "../../kit";
import { REPORT_GROUPS } from "./catalog";
import { dashboard_charts, dashboard_metrics, dashboard_note } from "./dashboard";
import {
  apportion,
  counted,
  sales_figures,
  selected_sales,
  type ReportFilter,
} from "../../domain/reports/figures";
import { fixture_snapshot } from "./fixture";
import { report_slug, status_label } from "../../domain/reports/format";
import {
  INVALID_PERIOD_TEXT,
  preset_period,
  previous_period,
  valid_period,
} from "../../domain/reports/period";
import { audit_events, stock_check, stock_check_products } from "./register_reports";
import { read_snapshot } from "../../domain/reports/snapshot";
import { strFromU8, unzipSync } from "fflate";
import { workbook_bytes } from "../../domain/catalog_export/workbook";
import { stock_sheet_request } from "./stock_sheet";
import type { ReportInput, ReportTable } from "../../domain/reports/table";

const MARCH: ReportFilter = {
  from: "2026-03-01",
  to: "2026-03-31",
  product: "",
  client: "",
  terminal: "",
  operator: "",
};

function input(filter: ReportFilter = MARCH): ReportInput {
  const snapshot = read_snapshot(fixture_snapshot());
  return { snapshot, filter, figures: sales_figures(snapshot, filter) };
}

function report(title: string, filter: ReportFilter = MARCH): ReportTable {
  const found = REPORT_GROUPS.flatMap((g) => g.reports).find((r) => r.title === title);
  if (!found) throw new Error(title);
  return found.build(input(filter));
}

const column = (table: ReportTable, header: string) =>
  table.rows.map((row) => row[table.headers.indexOf(header)]);

describe("periods", () => {
  it.each([
    ["today", "2026-03-01", "2026-03-01", "2026-03-01"],
    ["yesterday", "2026-03-01", "2026-02-28", "2026-02-28"],
    ["yesterday", "2024-03-01", "2024-02-29", "2024-02-29"],
    ["last7", "2026-03-03", "2026-02-25", "2026-03-03"],
    ["last30", "2026-03-15", "2026-02-14", "2026-03-15"],
    ["month", "2026-03-15", "2026-03-01", "2026-03-15"],
    ["previous_month", "2026-01-15", "2025-12-01", "2025-12-31"],
    ["previous_month", "2026-03-31", "2026-02-01", "2026-02-28"],
  ] as const)("%s on %s is %s to %s", (preset, today, from, to) => {
    expect(preset_period(preset, today)).toEqual({ from, to });
  });

  it("keeps a typed period, checks it, and knows the period before it", () => {
    expect(preset_period("custom", "2026-03-15", { from: "2026-01-02", to: "2026-01-09" })).toEqual(
      {
        from: "2026-01-02",
        to: "2026-01-09",
      },
    );
    expect(valid_period({ from: "2026-02-01", to: "2026-02-28" })).toBe(true);
    expect(valid_period({ from: "2026-02-01", to: "2026-02-30" })).toBe(false);
    expect(valid_period({ from: "2026-03-02", to: "2026-03-01" })).toBe(false);
    expect(valid_period({ from: "2026-3-1", to: "2026-03-01" })).toBe(false);
    expect(INVALID_PERIOD_TEXT).toBe(
      "Selecione datas válidas; a data inicial deve ser anterior ou igual à final.",
    );
    expect(previous_period({ from: "2026-03-01", to: "2026-03-31" })).toEqual({
      from: "2026-01-29",
      to: "2026-02-28",
    });
    expect(previous_period({ from: "2026-03-10", to: "2026-03-10" })).toEqual({
      from: "2026-03-09",
      to: "2026-03-09",
    });
  });
});

describe("sales figures", () => {
  it.each([
    [100n, [1000n, 1000n, 1000n], [34n, 33n, 33n]],
    [100n, [0n, 0n], [0n, 0n]],
    [100n, [500n, -500n], [0n, 0n]],
    [10n, [1n, 2n], [3n, 7n]],
    [1000n, [333n, 333n, 334n], [333n, 333n, 334n]],
    [5n, [1n, 1n, 1n, 1n, 1n, 1n], [1n, 1n, 1n, 1n, 1n, 0n]],
  ])("%s over %s is %s", (total, values, shares) => {
    const out = apportion(total, values);
    expect(out).toEqual(shares);
    if (values.reduce((a, b) => a + b, 0n) > 0n)
      expect(out.reduce((a, b) => a + b, 0n)).toBe(total);
  });

  it("selects each sale once and counts only completed sales that may be sent", () => {
    const snapshot = read_snapshot(fixture_snapshot());
    const selected = selected_sales(snapshot.sales, MARCH);
    expect(selected.map((s) => s.id)).toEqual(["s6", "s5", "s3", "s2", "s1"]);
    expect(selected.find((s) => s.id === "s1")?.total_cents).toBe(900);
    expect(selected.filter(counted).map((s) => s.id)).toEqual(["s6", "s5", "s1"]);
    // The product filter keeps whole sales holding it; the client filter by customer id.
    expect(selected_sales(snapshot.sales, { ...MARCH, product: "p2" }).map((s) => s.id)).toEqual([
      "s6",
      "s2",
    ]);
    expect(selected_sales(snapshot.sales, { ...MARCH, client: "c1" }).map((s) => s.id)).toEqual([
      "s6",
      "s1",
    ]);
    // A sale at 01:00 UTC on 1 March is still 28 February in São Paulo.
    const late = read_snapshot({
      ...fixture_snapshot(),
      sales: [{ id: "x", status: "completed", occurred_at: "2026-03-01T01:00:00.000Z" }],
    });
    expect(selected_sales(late.sales, MARCH)).toEqual([]);
  });

  it("adds up net, gross, discounts, cost and payments of the counted sales", () => {
    const f = input().figures;
    expect([f.net, f.gross, f.discounts, f.cost, f.profit, f.ticket, f.previous_net]).toEqual([
      2000n,
      2150n,
      150n,
      500n,
      1500n,
      667n,
      500n,
    ]);
    expect([f.count, f.cancelled, f.missing_items]).toEqual([3, 1, 1]);
    expect(Object.fromEntries(f.payments)).toEqual({
      debit: 600n,
      credit: 400n,
      cash: 600n,
      pix: 400n,
    });
    expect(f.products.map((p) => [p.product_id, p.milliunits, p.net])).toEqual([
      ["p1", 4000n, 900n],
      ["p2", 1000n, 1000n],
      ["p3", 50n, 100n],
    ]);
  });
});

describe("dashboard", () => {
  it("shows the metrics, the charts and the note of the period", () => {
    const f = input().figures;
    expect(dashboard_metrics(f)).toEqual([
      { label: "Faturamento líquido", value: brl(2000) },
      { label: "Vendas concluídas", value: "3" },
      { label: "Lucro bruto estimado", value: brl(1500) },
      { label: "Ticket médio", value: brl(667) },
      { label: "Descontos", value: brl(150) },
      { label: "Vendas canceladas", value: "1" },
      { label: "Período anterior", value: brl(500) },
      { label: "Variação de faturamento", value: "300%" },
    ]);
    const charts = dashboard_charts(f, "");
    expect(charts.map((c) => [c.title, c.kind, c.series])).toEqual([
      ["Faturamento por dia", "line", "R$"],
      ["Evolução mensal das vendas", "line", "Vendas"],
      ["Vendas por forma de pagamento", "bar", "R$"],
      ["Produtos mais vendidos (quantidade)", "bar", "Quantidade"],
      ["Comparativo mensal de faturamento", "bar", "R$"],
    ]);
    expect(charts[0].points).toEqual([
      { name: "02/03/2026", value: 9 },
      { name: "10/03/2026", value: 1 },
      { name: "12/03/2026", value: 10 },
    ]);
    expect(charts[2].points.map((p) => p.name)).toEqual(["Débito", "Crédito", "Dinheiro", "PIX"]);
    expect(charts[3].points).toEqual([
      { name: "Arruela", value: 4 },
      { name: "Broca", value: 1 },
      { name: "Cimento", value: 0.05 },
    ]);
    expect(dashboard_charts(f, "p3")[3].points).toEqual([{ name: "Cimento", value: 0.05 }]);
    expect(dashboard_note(f)).toBe(
      "Lucro estimado com custo cadastrado atual. 1 item(ns) vendidos sem custo cadastrado confiável. Esses itens contribuem com zero no custo estimado; o cadastro original não foi alterado.",
    );
    // Without sales before the period, no variation; without items lacking a cost, the other note.
    const april = input({ ...MARCH, from: "2026-03-10", to: "2026-03-10" }).figures;
    expect(dashboard_metrics(april).at(-1)?.value).toBe("Não há faturamento no período anterior");
    expect(dashboard_note(april)).toBe(
      "Lucro estimado com custo cadastrado atual. Cancelamentos excluídos do faturamento.",
    );
    expect(
      dashboard_charts(input({ ...MARCH, from: "2025-01-01", to: "2025-01-02" }).figures, "").every(
        (c) => c.points.length === 0,
      ),
    ).toBe(true);
  });
});

describe("reports of one snapshot", () => {
  it("lists the selected sales with their gross, discounts and net", () => {
    const table = report("Vendas por período");
    expect(table.headers).toEqual([
      "Venda / data",
      "Cliente",
      "Terminal / operador",
      "Situação / sincronização",
      "Bruto",
      "Descontos",
      "Líquido",
    ]);
    expect(column(table, "Cliente")).toEqual([
      "ANA",
      "João",
      "Não identificado",
      "Não identificado",
      "ANA",
    ]);
    expect(column(table, "Situação / sincronização")).toEqual([
      "Concluída / Sincronizada",
      "Concluída / Não registrado",
      "Cancelada / Sincronizada",
      "Concluída / Conflito",
      "Concluída / Sincronizada",
    ]);
    expect(table.rows[1][0].split("\n")).toEqual(["s5", "10/03/2026, 09:00"]);
    expect(table.rows[1][2]).toBe("Não registrado\nNão registrado");
    expect(table.rows[4].slice(4)).toEqual([brl(1000), brl(100), brl(900)]);
    // The sale in conflict is listed but its net does not count.
    expect(table.totals).toEqual(["5 registros", `Líquido concluído: ${brl(2000)}`]);
    expect(table.notes).toHaveLength(5);
    expect(
      report("Histórico de compras", { ...MARCH, client: "c1" }).rows.map(
        (r) => r[0].split("\n")[0],
      ),
    ).toEqual(["s6", "s1"]);
  });

  it.each([
    ["Descontos concedidos", ["s5", "s1"], ["2 registros", `Líquido concluído: ${brl(1000)}`]],
    ["Vendas canceladas", ["s3"], ["1 registros", `Valor cancelado: ${brl(3000)}`]],
    ["Pagamentos mistos", ["s6", "s1"], ["2 registros", `Líquido concluído: ${brl(1900)}`]],
  ])("%s", (title, ids, totals) => {
    const table = report(title);
    expect(table.rows.map((r) => r[0].split("\n")[0])).toEqual(ids);
    expect(table.totals).toEqual(totals);
  });

  it.each([
    [
      "Vendas por dia",
      [
        ["12/03/2026", "1", brl(1000), brl(1000)],
        ["10/03/2026", "1", brl(100), brl(100)],
        ["02/03/2026", "1", brl(900), brl(900)],
      ],
    ],
    [
      "Vendas por cliente",
      [
        ["ANA", "2", brl(1900), brl(950)],
        ["João", "1", brl(100), brl(100)],
      ],
    ],
    [
      "Vendas por terminal",
      [
        ["t1", "2", brl(1900), brl(950)],
        ["Não registrado", "1", brl(100), brl(100)],
      ],
    ],
    [
      "Vendas por vendedor",
      [
        ["o1", "2", brl(1900), brl(950)],
        ["Não registrado", "1", brl(100), brl(100)],
      ],
    ],
    ["Comparativos mensais", [["2026-03", "3", brl(2000), brl(667)]]],
  ])("%s groups the counted sales", (title, rows) => {
    expect(report(title).rows).toEqual(rows);
  });

  it("gives the financial indicators, cost, profit and margin emphasised", () => {
    const table = report("Financeiro");
    expect(table.rows).toEqual([
      ["Faturamento bruto", brl(2150)],
      ["Descontos", brl(150)],
      ["Faturamento líquido", brl(2000)],
      ["Recebimentos nas vendas selecionadas", brl(2000)],
      ["Custo estimado", brl(500)],
      ["Lucro bruto estimado", brl(1500)],
      ["Margem estimada", "75%"],
      ["Ticket médio", brl(667)],
      ["Faturamento no período anterior", brl(500)],
    ]);
    expect(table.emphasised).toEqual([false, false, false, false, true, true, true, false, false]);
    const empty = report("Financeiro", { ...MARCH, from: "2025-01-01", to: "2025-01-01" });
    expect(empty.rows[6]).toEqual(["Margem estimada", "Sem faturamento no período"]);
  });

  it("ranks the products sold, and every catalogue product for the least sold", () => {
    expect(report("Vendas por produto").rows).toEqual([
      ["Arruela", "4", brl(900), brl(100), "55,556%", "150%"],
      ["Broca", "1", brl(1000), "Indisponível", "100%", "Indisponível"],
      ["Cimento", "0,05", brl(100), brl(2000), "0%", "50%"],
    ]);
    expect(
      report("Produtos mais vendidos", { ...MARCH, product: "p2" }).rows.map((r) => r[0]),
    ).toEqual(["Broca"]);
    const least = report("Produtos menos vendidos");
    expect(least.rows.map((r) => r.slice(0, 3))).toEqual([
      ["Serviço de corte", "0", brl(0)],
      ["Cimento", "0,05", brl(100)],
      ["Broca", "1", brl(1000)],
      ["Arruela", "4", brl(900)],
    ]);
    // Unsold: no net for a margin; a cost of zero gives no markup.
    expect(least.rows[0].slice(3)).toEqual([brl(0), "Indisponível", "Indisponível"]);
  });

  it.each([
    ["Estoque atual", ["Arruela", "Broca", "Cimento", "Serviço de corte"]],
    ["Produtos em falta", ["Broca"]],
    ["Produtos abaixo do mínimo", ["Arruela"]],
    ["Produtos sem controle de estoque", ["Serviço de corte"]],
  ])("%s", (title, names) => {
    const table = report(title);
    expect(table.rows.map((r) => r[0].split("\n")[0])).toEqual(names);
    expect(table.notes).toHaveLength(7);
  });

  it("values the controlled stock at its cost", () => {
    const table = report("Estoque atual");
    expect(table.rows).toEqual([
      ["Arruela\nCorredor 10", "Controlado", "10 un", "12", brl(100), brl(1000)],
      ["Broca\nCorredor 2", "Controlado", "0 un", "Indisponível", "Indisponível", brl(0)],
      ["Cimento\n", "Controlado", "1,5 kg", "1", brl(2000), brl(3000)],
      [
        "Serviço de corte\nCorredor 2",
        "Sem controle",
        "Não se aplica",
        "Indisponível",
        brl(0),
        "Não se aplica",
      ],
    ]);
    expect(table.totals).toEqual([`Valor do estoque: ${brl(4000)}`]);
  });

  it("lists the dated stock movements of the period", () => {
    const table = report("Movimentações de estoque");
    expect(table.rows).toEqual([
      ["02/03/2026, 10:00", "Arruela", "Venda", "-4", "t1\no1", "Sincronizada"],
    ]);
    expect(report("Movimentações de estoque", { ...MARCH, client: "c2" }).rows).toEqual([]);
  });

  it.each([
    [
      "Clientes cadastrados",
      [
        ["ANA", "11988887777", "Ativo", "2", brl(1900), "12/03/2026, 12:00"],
        ["BENTO", "", "Inativo", "0", brl(0), "Sem compras no período"],
      ],
    ],
    ["Clientes sem compras", [["BENTO", "", "Inativo", "0", brl(0), "Sem compras no período"]]],
  ])("%s", (title, rows) => {
    const table = report(title);
    expect(table.rows).toEqual(rows);
    expect(table.customer_ids).toEqual(rows.map((r) => (r[0] === "ANA" ? "c1" : "c2")));
  });

  it("shows the cash sessions opened and the movements of the period", () => {
    expect(report("Caixa: sessões").rows).toEqual([
      ["k2", "10/03/2026, 08:00", "Aberto", "t1\no1", "Aberto", brl(15000), "Indisponível"],
    ]);
    const movements = report("Caixa: movimentações");
    expect(movements.rows.map((r) => r.slice(1))).toEqual([
      ["Aberto", "Abertura", "t1\no1", brl(15000), brl(0), brl(0), brl(0)],
      ["Venda", "Venda s6", "t1\no1", brl(0), brl(0), brl(600), brl(400)],
    ]);
    expect(movements.totals).toEqual([
      `Dinheiro: ${brl(15000)}`,
      `PIX: ${brl(0)}`,
      `Débito: ${brl(600)}`,
      `Crédito: ${brl(400)}`,
    ]);
    expect(report("Caixa: movimentações", { ...MARCH, product: "p2" }).rows).toHaveLength(1);
  });

  it("compares the payments with the previous period", () => {
    const table = report("Pagamentos");
    expect(table.rows).toEqual([
      ["Dinheiro", brl(600), brl(500), brl(100)],
      ["PIX", brl(400), brl(0), brl(400)],
      ["Débito", brl(600), brl(0), brl(600)],
      ["Crédito", brl(400), brl(0), brl(400)],
    ]);
    expect(table.totals).toEqual([`Total: ${brl(2000)}`]);
  });

  it("keeps one audit event per id and kind, replaced by a later one not yet synced", () => {
    const events = audit_events(input());
    expect(events.map((e) => [e.id, e.kind, e.state])).toEqual([
      ["a1", "sale", "error"],
      ["a1", "Sincronização de venda", "synced"],
      ["a2", "Produto/estoque", "pending"],
    ]);
    expect(report("Auditoria").rows).toEqual([
      ["03/03/2026, 10:00", "sale", "s1\na1", "t1\no1", "Erro", "Recusada"],
      [
        "02/03/2026, 10:00",
        "Sincronização de venda",
        "s1\na1",
        "Não registrado\nNão registrado",
        "Sincronizada",
        "",
      ],
    ]);
    expect(report("Auditoria sem data").rows).toEqual([
      ["Data não registrada", "Produto/estoque", "p3\na2", "t1\no1", "Pendente", ""],
    ]);
    expect(report("Auditoria sem data", { ...MARCH, product: "p1" }).rows).toEqual([]);
  });
});

describe("stock check", () => {
  it("orders by name or by location, then name, then id, in pt-BR with numbers", async () => {
    const products = read_snapshot(fixture_snapshot()).products;
    const extra = [...products, { ...products[0], id: "p0", name: "arruela" }];
    expect(stock_check_products(extra, "name").map((p) => p.id)).toEqual([
      "p0",
      "p1",
      "p2",
      "p3",
      "p4",
    ]);
    expect(stock_check_products(products, "location").map((p) => p.id)).toEqual([
      "p3",
      "p2",
      "p4",
      "p1",
    ]);
    const table = stock_check(input(), "location");
    expect(table.rows).toEqual([
      ["—", "Cimento", "1,5 kg", brl(3000), brl(4500)],
      ["Corredor 2", "Broca", "0 un", brl(1000), brl(0)],
      ["Corredor 2", "Serviço de corte", "Sem controle", brl(5000), "Não se aplica"],
      ["Corredor 10", "Arruela", "10 un", brl(250), brl(2500)],
    ]);
    expect(table.totals).toEqual([]);
    // The spreadsheet, read back from its parts: the one sheet's name, the widths, the filter over
    // header and four rows, and the cells as shown.
    const bytes = workbook_bytes(stock_sheet_request(table));
    expect(strFromU8(bytes.subarray(0, 2))).toBe("PK");
    const parts = unzipSync(bytes);
    const workbook = strFromU8(parts["xl/workbook.xml"]);
    expect([...workbook.matchAll(/<sheet [^>]*name="([^"]+)"/g)].map((m) => m[1])).toEqual([
      "Conferir estoque",
    ]);
    const sheet = strFromU8(parts["xl/worksheets/sheet1.xml"]);
    expect(sheet).toMatch(/<autoFilter ref="A1:E5"/);
    const widths = [...sheet.matchAll(/<col min="(\d+)" max="\1" width="([\d.]+)"/g)].map((m) =>
      Number(m[2]),
    );
    // Widths in characters plus the cell padding the format adds.
    expect(widths.map(Math.floor)).toEqual([24, 48, 24, 24, 24]);
    const strings = strFromU8(parts["xl/sharedStrings.xml"] ?? new Uint8Array());
    for (const text of [
      "Localização",
      "Produto",
      "Valor unitário",
      "Corredor 10",
      "Serviço de corte",
      "Sem controle",
    ]) {
      expect(strings + sheet).toContain(text);
    }
  });
});

describe("texts", () => {
  it.each([
    ["Caixa: sessões", "caixa-sessoes"],
    ["Vendas por período", "vendas-por-periodo"],
    ["Produtos abaixo do mínimo", "produtos-abaixo-do-minimo"],
    ["Vendedores — desempenho", "vendedores-desempenho"],
    ["CONFERIR ESTOQUE", "conferir-estoque"],
  ])("the slug of %s is %s", (title, slug) => {
    expect(report_slug(title)).toBe(slug);
  });

  it("labels the states it knows and shows others as they are", () => {
    expect(["completed", "withdrawal", "review", "estranho"].map(status_label)).toEqual([
      "Concluída",
      "Sangria",
      "Em revisão",
      "estranho",
    ]);
  });
});
