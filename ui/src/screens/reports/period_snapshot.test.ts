// The screen's read of a period (`reports_period_read`) against the whole snapshot (`reports_read`):
// every report, the stock check and the dashboard come out the same from either, for the periods
// each answer was read for. The answers are the native half's own, kept by its test of the read
// (tests/desktop_engine/sale_read_model_test.cpp, WholeReport) on a store of 60 sales of every
// kind, with movements, sessions and audit events of each queue.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { REPORT_GROUPS, UNDATED_AUDIT } from "./catalog";
import { dashboard_charts, dashboard_metrics, dashboard_note } from "./dashboard";
import { stock_check } from "./register_reports";
import { sales_figures, type ReportFilter } from "../../domain/reports/figures";
import type { Period } from "../../domain/reports/period";
import { read_snapshot, type Snapshot } from "../../domain/reports/snapshot";

const kept = (name: string): unknown =>
  JSON.parse(
    readFileSync(
      resolve(import.meta.dirname, `../../../../tests/desktop_engine/${name}.json`),
      "utf8",
    ),
  );

// Each answer kept, and the periods of the screen it must serve: the one it was read for, or,
// for a read open at one end, periods within it.
const READS: { file: string; periods: Period[] }[] = [
  {
    file: "period_report_whole",
    periods: [
      { from: "2026-05-01", to: "2026-05-20" },
      { from: "2026-04-01", to: "2026-04-30" },
      { from: "2026-05-20", to: "2026-05-21" },
    ],
  },
  { file: "period_report_one_day", periods: [{ from: "2026-05-07", to: "2026-05-07" }] },
  { file: "period_report_three_days", periods: [{ from: "2026-05-10", to: "2026-05-12" }] },
  {
    file: "period_report_from_a_day",
    periods: [
      { from: "2026-05-15", to: "2026-05-15" },
      { from: "2026-05-15", to: "2026-06-30" },
    ],
  },
  {
    file: "period_report_to_the_first_day",
    periods: [
      { from: "2026-05-01", to: "2026-05-01" },
      { from: "2025-01-01", to: "2026-05-01" },
    ],
  },
  { file: "period_report_before_the_history", periods: [{ from: "2026-01-01", to: "2026-01-31" }] },
  {
    file: "period_report_across_the_first_day",
    periods: [{ from: "2026-04-28", to: "2026-05-02" }],
  },
  {
    file: "period_report_across_the_last_day",
    periods: [{ from: "2026-05-19", to: "2026-06-15" }],
  },
];

// Everything the screen shows of a snapshot for a filter: each report of each tab, the stock
// check in both orders, and the dashboard's metrics, charts and note. The undated audit with a
// product chosen looks up sales of any time: the screen reads the whole snapshot for it.
function shown(snapshot: Snapshot, filter: ReportFilter) {
  const figures = sales_figures(snapshot, filter);
  const input = { snapshot, filter, figures };
  const reports = REPORT_GROUPS.flatMap((group) =>
    group.reports
      .filter((report) => !(report.title === UNDATED_AUDIT && filter.product !== ""))
      .map((report) => report.build(input)),
  );
  return {
    reports,
    stock: [stock_check(input, "name"), stock_check(input, "location")],
    metrics: dashboard_metrics(figures),
    charts: dashboard_charts(figures, filter.product),
    note: dashboard_note(figures),
  };
}

describe("the reports of a period's snapshot", () => {
  const whole = read_snapshot(kept("whole_report"));
  const products = ["", ...new Set(whole.sales.flatMap((s) => s.items.map((i) => i.product_id)))];

  it("have sales, movements and events to show in the periods tested", () => {
    const filter = { from: "2026-05-01", to: "2026-05-20", product: "" };
    const all = shown(whole, { ...filter, client: "", terminal: "", operator: "" });
    const rows = (title: string) => all.reports.find((r) => r.title === title)!.rows.length;
    expect(rows("Vendas por período")).toBeGreaterThan(40);
    for (const title of ["Movimentações de estoque", "Caixa: movimentações", "Auditoria"])
      expect(rows(title)).toBeGreaterThan(0);
    expect(products.length).toBeGreaterThan(2);
  });

  for (const { file, periods } of READS) {
    it(`are the whole snapshot's: ${file}`, () => {
      const narrow = read_snapshot(kept(file));
      expect(narrow.sales.length).toBeLessThanOrEqual(whole.sales.length);
      for (const period of periods) {
        for (const product of products) {
          const filter: ReportFilter = {
            ...period,
            product,
            client: "",
            terminal: "",
            operator: "",
          };
          expect(shown(narrow, filter), `${period.from} ${period.to} ${product}`).toEqual(
            shown(whole, filter),
          );
        }
      }
    });
  }
});
