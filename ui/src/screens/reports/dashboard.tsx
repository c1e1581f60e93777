// "Dashboard gerencial": the period's metrics, five charts and the note on costs.
import {
  Bar,
  BarChart,
  CartesianGrid,
  Line,
  LineChart,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from "recharts";
import type { ReactElement } from "react";
import { to_number, type SalesFigures } from "../../domain/reports/figures";
import { method_label, money, number_text, percent_text } from "../../domain/reports/format";
import { day_label } from "../../domain/reports/period";

export interface Metric {
  label: string;
  value: string;
}

export function dashboard_metrics(f: SalesFigures): Metric[] {
  const variation =
    f.previous_net === 0n
      ? "Não há faturamento no período anterior"
      : percent_text(
          ((to_number(f.net) - to_number(f.previous_net)) / to_number(f.previous_net)) * 100,
        );
  return [
    { label: "Faturamento líquido", value: money(f.net) },
    { label: "Vendas concluídas", value: String(f.count) },
    { label: "Lucro bruto estimado", value: money(f.profit) },
    { label: "Ticket médio", value: money(f.ticket) },
    { label: "Descontos", value: money(f.discounts) },
    { label: "Vendas canceladas", value: String(f.cancelled) },
    { label: "Período anterior", value: money(f.previous_net) },
    { label: "Variação de faturamento", value: variation },
  ];
}

export function dashboard_note(f: SalesFigures): string {
  return (
    "Lucro estimado com custo cadastrado atual. " +
    (f.missing_items > 0
      ? `${f.missing_items} item(ns) vendidos sem custo cadastrado confiável. Esses itens contribuem com zero no custo estimado; o cadastro original não foi alterado.`
      : "Cancelamentos excluídos do faturamento.")
  );
}

export interface ChartPoint {
  name: string;
  value: number;
}

export interface ChartData {
  title: string;
  kind: "line" | "bar";
  series: string;
  points: ChartPoint[];
}

const reais = (cents: bigint) => to_number(cents) / 100;

export function dashboard_charts(f: SalesFigures, product: string): ChartData[] {
  const months = [...f.months.keys()].sort();
  const top = f.products.filter((p) => !product || p.product_id === product).slice(0, 5);
  return [
    {
      title: "Faturamento por dia",
      kind: "line",
      series: "R$",
      points: [...f.days.keys()]
        .sort()
        .map((day) => ({ name: day_label(day), value: reais(f.days.get(day) ?? 0n) })),
    },
    {
      title: "Evolução mensal das vendas",
      kind: "line",
      series: "Vendas",
      points: months.map((month) => ({ name: month, value: f.month_counts.get(month) ?? 0 })),
    },
    {
      title: "Vendas por forma de pagamento",
      kind: "bar",
      series: "R$",
      points: [...f.payments].map(([method, cents]) => ({
        name: method_label(method),
        value: reais(cents),
      })),
    },
    {
      title: "Produtos mais vendidos (quantidade)",
      kind: "bar",
      series: "Quantidade",
      points: top.map((p) => ({ name: p.name, value: to_number(p.milliunits) / 1000 })),
    },
    {
      title: "Comparativo mensal de faturamento",
      kind: "bar",
      series: "R$",
      points: months.map((month) => ({ name: month, value: reais(f.months.get(month) ?? 0n) })),
    },
  ];
}

function Chart({ chart }: { chart: ChartData }) {
  let body: ReactElement;
  if (chart.points.length === 0) {
    body = <p className="reports-chart-empty">Nenhum registro no período selecionado.</p>;
  } else {
    const axes = [
      <CartesianGrid key="grid" strokeDasharray="3 3" />,
      <XAxis key="x" dataKey="name" />,
      <YAxis key="y" tickFormatter={(v: number) => number_text(v)} />,
      <Tooltip key="tip" formatter={(v) => number_text(Number(v))} />,
    ];
    body = (
      <ResponsiveContainer width="100%" height={220}>
        {chart.kind === "line" ? (
          <LineChart data={chart.points}>
            {axes}
            <Line
              type="monotone"
              dataKey="value"
              name={chart.series}
              stroke="#144e9c"
              isAnimationActive={false}
            />
          </LineChart>
        ) : (
          <BarChart data={chart.points}>
            {axes}
            <Bar dataKey="value" name={chart.series} fill="#144e9c" isAnimationActive={false} />
          </BarChart>
        )}
      </ResponsiveContainer>
    );
  }
  return (
    <figure className="reports-chart" aria-label={chart.title}>
      <figcaption>{chart.title}</figcaption>
      {body}
    </figure>
  );
}

export function Dashboard({ figures, product }: { figures: SalesFigures; product: string }) {
  return (
    <section className="reports-dashboard" aria-label="Dashboard gerencial">
      <dl className="reports-metrics">
        {dashboard_metrics(figures).map((metric) => (
          <div key={metric.label} className="reports-metric">
            <dt>{metric.label}</dt>
            <dd>{metric.value}</dd>
          </div>
        ))}
      </dl>
      <div className="reports-charts">
        {dashboard_charts(figures, product).map((chart) => (
          <Chart key={chart.title} chart={chart} />
        ))}
      </div>
      <p className="reports-note">{dashboard_note(figures)}</p>
    </section>
  );
}
