// The report groups of the screen's tabs and the reports of each, in the order they are offered.
import * as R from "./register_reports";
import * as S from "./sales_reports";
import type { ReportInput, ReportTable } from "../../domain/reports/table";

export type ReportBuilder = (input: ReportInput) => ReportTable;

export interface ReportGroup {
  name: string;
  reports: { title: string; build: ReportBuilder }[];
}

const named = (title: string, build: (input: ReportInput, title: string) => ReportTable) => ({
  title,
  build: (input: ReportInput) => build(input, title),
});
const of = (title: string, build: ReportBuilder) => ({ title, build });

export const AUDIT_TAB = "Auditoria";
export const UNDATED_AUDIT = "Auditoria sem data";

export const REPORT_GROUPS: ReportGroup[] = [
  {
    name: "Vendas",
    reports: [
      named("Vendas por período", S.sales_by_period),
      of("Vendas por dia", S.sales_by_day),
      named("Vendas por produto", S.products_sold),
      of("Vendas por cliente", S.sales_by_customer),
      of("Vendas por terminal", S.sales_by_terminal),
      of("Vendas por vendedor", S.sales_by_seller),
      of("Descontos concedidos", S.discounts_given),
      of("Vendas canceladas", S.cancelled_sales),
    ],
  },
  {
    name: "Financeiro",
    reports: [of("Financeiro", S.financial), of("Comparativos mensais", S.monthly_comparison)],
  },
  {
    name: "Produtos",
    reports: [
      named("Produtos mais vendidos", S.products_sold),
      of("Produtos menos vendidos", S.least_sold),
    ],
  },
  {
    name: "Estoque",
    reports: [
      of("Estoque atual", R.current_stock),
      of("Produtos em falta", R.out_of_stock),
      of("Produtos abaixo do mínimo", R.below_minimum),
      of("Movimentações de estoque", R.stock_movements),
      of("Produtos sem controle de estoque", R.without_stock_control),
    ],
  },
  {
    name: "Clientes",
    reports: [
      named("Clientes cadastrados", R.registered_customers),
      named("Compras por cliente", R.registered_customers),
      of("Clientes sem compras", R.customers_without_purchases),
      named("Histórico de compras", S.sales_by_period),
    ],
  },
  {
    name: "Caixa",
    reports: [of("Caixa: sessões", R.cash_sessions), of("Caixa: movimentações", R.cash_movements)],
  },
  {
    name: "Pagamentos",
    reports: [of("Pagamentos", S.payments_by_method), of("Pagamentos mistos", S.mixed_payments)],
  },
  {
    name: AUDIT_TAB,
    reports: [of("Auditoria", R.audit), of(UNDATED_AUDIT, R.undated_audit)],
  },
];

export const DASHBOARD_TAB = "Dashboard gerencial";
export const STOCK_CHECK_TAB = "CONFERIR ESTOQUE";
export const CARD_FEES_TAB = "Taxas de Maquininha";
export const TABS = [
  DASHBOARD_TAB,
  ...REPORT_GROUPS.map((g) => g.name),
  STOCK_CHECK_TAB,
  CARD_FEES_TAB,
];

// The customer reports, which offer the reactivation of an inactive customer.
export const CUSTOMER_REPORTS = new Set([
  "Clientes cadastrados",
  "Compras por cliente",
  "Clientes sem compras",
]);
