// The rules of the Operacional screen that need no window: labels and role defaults, the
// commission of a sale, the sales a period covers, the seller performance and commission rows, the
// goals' progress and the period presets, all on the shop's calendar (America/Sao_Paulo).
import { shop_day } from "../../../kit/dates";

export type RecordKind = "user" | "seller" | "goal" | "release" | "payment";

export interface OperationalRecord {
  kind: RecordKind | string;
  id: string;
  revision: number;
  document: Record<string, unknown>;
  sync_status?: string | null;
  sync_error?: string | null;
}

export interface SaleView {
  id: string;
  occurred_at?: string | null;
  status?: string | null;
  sync_status?: string | null;
  sync_error?: string | null;
  total_cents?: number | null;
  seller_id?: string | null;
  seller_name?: string | null;
  seller_commission_bps?: number | null;
}

export const PROFILE_LABELS: Record<string, string> = {
  admin: "Administrador",
  manager: "Gerente",
  operator: "Operador",
};

// The thirteen permission keys in the order the screen shows them, with their labels.
export const PERMISSIONS: ReadonlyArray<readonly [string, string]> = [
  ["sales.read", "Consultar vendas"],
  ["sales.write", "Realizar vendas"],
  ["sales.edit", "Editar vendas"],
  ["sales.cancel", "Cancelar vendas"],
  ["orders.manage", "Gerenciar pedidos"],
  ["products.manage", "Gerenciar produtos"],
  ["stock.adjust", "Ajustar estoque"],
  ["cash.manage", "Acessar caixa"],
  ["reports.read", "Relatórios gerais"],
  ["clients.manage", "Gerenciar clientes"],
  ["users.manage", "Gerenciar usuários"],
  ["sellers.manage", "Gerenciar vendedores"],
  ["settings.manage", "Configurações administrativas"],
];

export const ADMIN_ONLY_KEYS = ["users.manage", "settings.manage"] as const;

export const PAYMENT_METHODS: ReadonlyArray<readonly [string, string]> = [
  ["pix", "PIX"],
  ["cash", "Dinheiro"],
  ["debit", "Débito"],
  ["credit", "Crédito"],
  ["transfer", "Transferência"],
];

// ---- Permissions ----

// An access record grants a key when its operator is active and the key is true in its map.
export function has_permission(access: unknown, key: string): boolean {
  const document = (access as { document?: unknown } | null)?.document as
    { active?: unknown; permissions?: unknown } | undefined;
  if (!document || document.active !== true) return false;
  const permissions = document.permissions as Record<string, unknown> | null | undefined;
  return !!permissions && typeof permissions === "object" && permissions[key] === true;
}

export function role_defaults(role: string): Record<string, boolean> {
  const granted =
    role === "admin"
      ? PERMISSIONS.map(([key]) => key)
      : role === "manager"
        ? PERMISSIONS.map(([key]) => key).filter(
            (key) => !(ADMIN_ONLY_KEYS as readonly string[]).includes(key),
          )
        : role === "operator"
          ? ["sales.read", "sales.write", "orders.manage", "cash.manage"]
          : [];
  return Object.fromEntries(PERMISSIONS.map(([key]) => [key, granted.includes(key)]));
}

// ---- Money ----

export const COMMISSION_INVALID_TEXT = "Valor de comissão inválido";
export const COMMISSION_LIMIT_TEXT = "Comissão fora do limite";

// (total × rate + 5000) / 10000, truncated, computed exactly: the product of two safe integers
// leaves the safe range long before the result does.
export function commission_cents(total_cents: unknown, bps: unknown): number {
  if (
    typeof total_cents !== "number" ||
    !Number.isSafeInteger(total_cents) ||
    typeof bps !== "number" ||
    !Number.isInteger(bps) ||
    bps < 0 ||
    bps > 10_000
  ) {
    throw new Error(COMMISSION_INVALID_TEXT);
  }
  const result = (BigInt(total_cents) * BigInt(bps) + 5000n) / 10000n;
  if (result > BigInt(Number.MAX_SAFE_INTEGER) || result < -BigInt(Number.MAX_SAFE_INTEGER)) {
    throw new Error(COMMISSION_LIMIT_TEXT);
  }
  return Number(result);
}

// A sale's commission at its frozen rate (0 without one).
function sale_commission(sale: SaleView): number {
  return commission_cents(sale.total_cents ?? 0, sale.seller_commission_bps ?? 0);
}

export function format_percent(value: number): string {
  return `${new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 3 }).format(value)}%`;
}

// ---- Periods ----

export interface Period {
  from: string;
  to: string;
}

function add_days(day: string, days: number): string {
  const date = new Date(`${day}T00:00:00Z`);
  date.setUTCDate(date.getUTCDate() + days);
  return date.toISOString().slice(0, 10);
}

export const PERIOD_PRESETS = [
  "Hoje",
  "Ontem",
  "Últimos 7 dias",
  "Últimos 30 dias",
  "Mês atual",
  "Mês anterior",
  "Personalizado",
] as const;
export type PeriodPreset = (typeof PERIOD_PRESETS)[number];

// The days of a preset, as the shop's calendar has them at `now`; "Personalizado" keeps `current`.
export function preset_period(preset: PeriodPreset, now: Date, current: Period): Period {
  const today = shop_day(now) ?? now.toISOString().slice(0, 10);
  const first_of_month = `${today.slice(0, 8)}01`;
  switch (preset) {
    case "Hoje":
      return { from: today, to: today };
    case "Ontem": {
      const day = add_days(today, -1);
      return { from: day, to: day };
    }
    case "Últimos 7 dias":
      return { from: add_days(today, -6), to: today };
    case "Últimos 30 dias":
      return { from: add_days(today, -29), to: today };
    case "Mês atual":
      return { from: first_of_month, to: today };
    case "Mês anterior": {
      const last = add_days(first_of_month, -1);
      return { from: `${last.slice(0, 8)}01`, to: last };
    }
    case "Personalizado":
      return current;
  }
}

// ---- Sales, performance and commissions ----

const NOT_COUNTED = ["excluded", "error", "conflict"];

export function is_done(sale: SaleView): boolean {
  return sale.status === "completed" && !NOT_COUNTED.includes(sale.sync_status ?? "");
}

// The distinct sales of the period (by their shop day) that name a seller, and that seller when
// one is chosen.
export function sales_in_scope(
  sales: readonly SaleView[],
  period: Period,
  seller: string | null = null,
): SaleView[] {
  const seen = new Set<string>();
  const out: SaleView[] = [];
  for (const sale of sales) {
    if (seen.has(sale.id)) continue;
    const day = sale.occurred_at ? shop_day(sale.occurred_at) : null;
    if (!day || day < period.from || day > period.to) continue;
    if (!sale.seller_id || (seller !== null && sale.seller_id !== seller)) continue;
    seen.add(sale.id);
    out.push(sale);
  }
  return out;
}

export interface PerformanceRow {
  seller: OperationalRecord;
  count: number;
  net: number;
  ticket: number;
  commission: number;
}

export function performance_rows(
  sellers: readonly OperationalRecord[],
  sales: readonly SaleView[],
  period: Period,
  chosen: string | null = null,
): PerformanceRow[] {
  const scope = sales_in_scope(sales, period).filter(is_done);
  return sellers
    .filter((seller) => chosen === null || seller.id === chosen)
    .map((seller) => {
      const own = scope.filter((sale) => sale.seller_id === seller.id);
      const net = own.reduce((sum, sale) => sum + (sale.total_cents ?? 0), 0);
      return {
        seller,
        count: own.length,
        net,
        ticket: own.length ? net / own.length : 0,
        commission: own.reduce((sum, sale) => sum + sale_commission(sale), 0),
      };
    })
    .sort((a, b) => b.net - a.net);
}

// The seller report's heading, total line and notes, as the screen, the PDF and the print show them.
export const SELLER_REPORT_TITLE = "Vendedores — desempenho";

export function seller_report_lines(
  rows: readonly PerformanceRow[],
  chosen_name: string | null,
  money: (cents: number) => string,
): { total: string; notes: string[] } {
  const sold = rows.reduce((sum, row) => sum + row.net, 0);
  return {
    total: `Total vendido: ${money(sold)}`,
    notes: [
      `Filtro de vendedor: ${chosen_name ?? "Todos"}`,
      "Escopo: dados disponíveis neste terminal; consolidação de todos os PCs não garantida.",
      "Base de comissão: valor líquido concluído, após descontos, × percentual congelado no documento. Não representa lucro.",
      "Vendas pendentes entram uma vez como estimativa. Erro/conflito/excluídas não entram; liberação e pagamento exigem venda sincronizada.",
      "Cancelamentos e estados de devolução/estorno excluem valores. Não reconstruímos devoluções históricas que não estejam registradas.",
    ],
  };
}

const is_synced_record = (record: OperationalRecord) =>
  record.sync_status == null || record.sync_status === "synced";

export interface CommissionRow {
  sale: SaleView;
  cancelled: boolean;
  counted: boolean;
  estimated: number;
  release: OperationalRecord | null;
  released: number;
  paid: number;
  unconfirmedPayment: boolean;
  balance: number;
  toRecover: number;
  mayRelease: boolean;
  cancelledAmount: number;
  reason: string | null;
}

export function commission_row(
  sale: SaleView,
  records: readonly OperationalRecord[],
): CommissionRow {
  const cancelled = sale.status !== "completed";
  const counted = !cancelled && !NOT_COUNTED.includes(sale.sync_status ?? "");
  const synced = sale.sync_status === "synced";
  const estimated = counted ? sale_commission(sale) : 0;
  const release = records.find((r) => r.kind === "release" && r.id === sale.id) ?? null;
  const amount = (record: OperationalRecord) => {
    const value = record.document.amount_cents;
    return typeof value === "number" ? value : 0;
  };
  const released =
    synced && counted && release && is_synced_record(release)
      ? Math.min(amount(release), estimated)
      : 0;
  const payments = records.filter((r) => r.kind === "payment" && r.document.sale_id === sale.id);
  const paid = payments.filter(is_synced_record).reduce((sum, r) => sum + amount(r), 0);
  const unconfirmedPayment = payments.some((r) => !is_synced_record(r));
  const balance = Math.max(0, released - paid);
  const toRecover = synced || cancelled ? Math.max(0, paid - released) : 0;
  const mayRelease = synced && counted && estimated > 0 && !release;
  const cancelledAmount = cancelled ? sale_commission(sale) : 0;

  let reason: string | null = null;
  if (unconfirmedPayment) {
    reason = "Pagamento anterior aguardando confirmação ou revisão; não inicie outro pagamento.";
  } else if (cancelled) {
    reason = "Venda cancelada, devolvida ou estornada.";
  } else if (sale.sync_status === "excluded") {
    reason = "Venda excluída do envio; exige revisão administrativa.";
  } else if (synced) {
    if (release && !is_synced_record(release)) {
      const review =
        release.sync_status === "error" || release.sync_status === "conflict"
          ? " ou revisão administrativa"
          : "";
      const detail = release.sync_error ? `: ${release.sync_error}` : "";
      reason = `Liberação aguardando confirmação${review}${detail}.`;
    } else if (estimated === 0) {
      reason = "Venda sem comissão.";
    } else if (release && released <= paid) {
      reason = "Comissão sem saldo disponível.";
    }
  } else {
    reason = `Venda concluída neste terminal; confirmação do servidor pendente${
      sale.sync_error ? `: ${sale.sync_error}` : "."
    }`;
  }
  return {
    sale,
    cancelled,
    counted,
    estimated,
    release,
    released,
    paid,
    unconfirmedPayment,
    balance,
    toRecover,
    mayRelease,
    cancelledAmount,
    reason,
  };
}

export interface GoalProgress {
  realised: number;
  target: number;
  attainment: number;
  remaining: number;
}

// Over the goal's own days, whatever period the screen shows.
export function goal_progress(
  goal: OperationalRecord,
  sellers: readonly OperationalRecord[],
  sales: readonly SaleView[],
): GoalProgress {
  const document = goal.document;
  const seller = typeof document.seller_id === "string" ? document.seller_id : null;
  const period = { from: String(document.from ?? ""), to: String(document.to ?? "") };
  const row = seller
    ? performance_rows(
        sellers.filter((s) => s.id === seller).length
          ? sellers
          : [{ kind: "seller", id: seller, revision: 0, document: {} }],
        sales,
        period,
        seller,
      )[0]
    : undefined;
  const realised = row?.net ?? 0;
  const target = typeof document.target_cents === "number" ? document.target_cents : 0;
  return {
    realised,
    target,
    attainment: target ? (realised / target) * 100 : 0,
    remaining: Math.max(0, target - realised),
  };
}

// Whether two periods share a day.
export function overlaps(a: Period, b: Period): boolean {
  return a.from <= b.to && b.from <= a.to;
}
