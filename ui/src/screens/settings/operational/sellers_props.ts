// What the seller tabs are handed: the records and sales read, the tab, the filters of seller,
// status, text and period, and the actions that open an editor or release and pay a commission.
import type { StatusFilter } from "./listing";
import type { OperationalRecord, Period, PeriodPreset, SaleView } from "./model";

export type SellerTab = "Cadastro" | "Relatórios" | "Metas" | "Comissões" | "Pagamentos";
export const SELLER_TABS: readonly SellerTab[] = [
  "Cadastro",
  "Relatórios",
  "Metas",
  "Comissões",
  "Pagamentos",
];

export interface SellersAreaProps {
  store: string;
  company: string;
  now?: () => Date;
  records: OperationalRecord[];
  sales: SaleView[];
  access: OperationalRecord | null;
  busy: boolean;
  retry: boolean;
  tab: SellerTab;
  setTab: (t: SellerTab) => void;
  search: string;
  setSearch: (v: string) => void;
  statusFilter: StatusFilter;
  setStatusFilter: (v: StatusFilter) => void;
  sellerFilter: string;
  setSellerFilter: (v: string) => void;
  preset: PeriodPreset;
  setPreset: (p: PeriodPreset) => void;
  period: Period;
  setPeriod: (p: Period) => void;
  sellerName: (id: unknown) => string;
  onNewSeller: () => void;
  onEditSeller: (r: OperationalRecord) => void;
  onNewGoal: () => void;
  onEditGoal: (r: OperationalRecord) => void;
  onRelease: (sale: SaleView, amount: number) => void;
  onPay: (sale: SaleView, balance: number) => void;
}
