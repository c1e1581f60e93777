// The report snapshot that `reports_read` answers, read into plain rows once: every member the
// reports use, with a missing or mistyped value read as absent rather than trusted.

type Json = Record<string, unknown>;

const obj = (value: unknown): Json =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {};
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const maybe_text = (value: unknown): string | null =>
  typeof value === "string" && value !== "" ? value : null;
const int = (value: unknown): number =>
  typeof value === "number" && Number.isSafeInteger(value) ? value : 0;
const maybe_int = (value: unknown): number | null =>
  typeof value === "number" && Number.isSafeInteger(value) ? value : null;
const num = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;
const maybe_num = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

export interface SaleItem {
  product_id: string;
  milliunits: number;
  unit_price_cents: number;
  discount_cents: number;
  name: string;
}

export interface Payment {
  method: string;
  amount_cents: number;
}

export interface Sale {
  id: string;
  occurred_at: string | null;
  status: string;
  sync_status: string | null;
  customer_id: string | null;
  customer: string;
  terminal_id: string | null;
  operator_id: string | null;
  total_cents: number;
  total_discount_cents: number;
  items: SaleItem[];
  payments: Payment[];
}

export interface Product {
  id: string;
  name: string;
  price_cents: number;
  cost_cents: number | null;
  stock_quantity: number;
  minimum_quantity: number | null;
  no_stock_control: boolean;
  storage_location: string;
  unit: string;
}

export interface Customer {
  id: string;
  name: string;
  phone: string;
  active: boolean;
}

export interface StockMovement {
  id: string;
  occurred_at: string | null;
  product_id: string;
  kind: string;
  delta: number;
  terminal_id: string | null;
  operator_id: string | null;
  state: string;
}

export interface CashSession {
  id: string;
  opened_at: string | null;
  closed_at: string | null;
  terminal_id: string | null;
  opened_by: string | null;
  status: string;
  opening_cents: number | null;
  difference_cents: number | null;
}

export interface CashMovement {
  occurred_at: string | null;
  kind: string;
  description: string;
  terminal_id: string | null;
  operator_id: string | null;
  sale_id: string | null;
  product_id: string | null;
  components: Record<string, number>;
}

export interface AuditEvent {
  id: string;
  kind: string;
  occurred_at: string | null;
  entity_id: string;
  terminal_id: string | null;
  operator_id: string | null;
  state: string;
  error: string;
}

export interface Snapshot {
  store: string;
  company: string;
  terminal: string;
  last_sync: string | null;
  sales: Sale[];
  products: Product[];
  customers: Customer[];
  stock_movements: StockMovement[];
  sessions: CashSession[];
  movements: CashMovement[];
  audit: AuditEvent[];
}

function sale_of(value: unknown): Sale {
  const v = obj(value);
  return {
    id: text(v.id),
    occurred_at: maybe_text(v.occurred_at),
    status: text(v.status),
    sync_status: maybe_text(v.sync_status),
    customer_id: maybe_text(v.customer_id),
    customer: text(v.customer),
    terminal_id: maybe_text(v.terminal_id),
    operator_id: maybe_text(v.operator_id),
    total_cents: int(v.total_cents),
    total_discount_cents: int(v.total_discount_cents),
    items: list(v.sale_items).map((item) => {
      const i = obj(item);
      return {
        product_id: text(i.product_id),
        milliunits: Math.round(num(i.quantity) * 1000),
        unit_price_cents: int(i.unit_price_cents),
        discount_cents: int(i.discount_cents),
        name: text(obj(i.products).name),
      };
    }),
    payments: list(v.payments).map((payment) => {
      const p = obj(payment);
      return { method: text(p.method), amount_cents: int(p.amount_cents) };
    }),
  };
}

function components_of(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [method, cents] of Object.entries(obj(value))) out[method] = int(cents);
  return out;
}

export function read_snapshot(value: unknown): Snapshot {
  const v = obj(value);
  return {
    store: text(v.store),
    company: text(v.company),
    terminal: text(v.terminal),
    last_sync: maybe_text(v.last_sync),
    sales: list(v.sales).map(sale_of),
    products: list(v.products).map((row) => {
      const p = obj(row);
      return {
        id: text(p.id),
        name: text(p.name),
        price_cents: int(p.price_cents),
        cost_cents: maybe_int(p.cost_cents),
        stock_quantity: num(p.stock_quantity),
        minimum_quantity: maybe_num(p.minimum_quantity),
        no_stock_control: p.no_stock_control === true || p.no_stock_control === 1,
        storage_location: text(p.storage_location),
        unit: text(p.unit),
      };
    }),
    customers: list(v.customers).map((row) => {
      const c = obj(row);
      return {
        id: text(c.id),
        name: text(c.name),
        phone: text(c.phone),
        active: c.active !== false,
      };
    }),
    stock_movements: list(v.stock_movements).map((row) => {
      const m = obj(row);
      return {
        id: text(m.id) || text(m.sale_id),
        occurred_at: maybe_text(m.occurred_at),
        product_id: text(m.product_id),
        kind: text(m.kind),
        delta: num(m.delta),
        terminal_id: maybe_text(m.terminal_id),
        operator_id: maybe_text(m.operator_id),
        state: text(m.state),
      };
    }),
    sessions: list(obj(v.cash).sessions).map((row) => {
      const s = obj(row);
      return {
        id: text(s.id),
        opened_at: maybe_text(s.opened_at),
        closed_at: maybe_text(s.closed_at),
        terminal_id: maybe_text(s.terminal_id),
        opened_by: maybe_text(s.opened_by),
        status: text(s.status),
        opening_cents: maybe_int(s.opening_cents),
        difference_cents: maybe_int(s.difference_cents),
      };
    }),
    movements: list(v.movements).map((row) => {
      const m = obj(row);
      return {
        occurred_at: maybe_text(m.occurred_at),
        kind: text(m.kind),
        description: text(m.description),
        terminal_id: maybe_text(m.terminal_id),
        operator_id: maybe_text(m.operator_id),
        sale_id: maybe_text(m.sale_id),
        product_id: maybe_text(m.product_id),
        components: components_of(m.components),
      };
    }),
    audit: list(v.audit).map((row) => {
      const a = obj(row);
      return {
        id: text(a.id),
        kind: text(a.kind),
        occurred_at: maybe_text(a.occurred_at),
        entity_id: text(a.entity_id),
        terminal_id: maybe_text(a.terminal_id),
        operator_id: maybe_text(a.operator_id),
        state: text(a.state),
        error: text(a.error),
      };
    }),
  };
}
