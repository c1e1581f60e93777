// What the cash screens read of the native cash overview, and the only arithmetic of their own:
// the money typed by the operator and the bank comparison of the closing dialog.
import { parse_money_text } from "../../kit/money";

export type Cents = Record<string, number>;

export interface CashSummary {
  opening_cents: number;
  sales_cents: number;
  received_cents: number;
  cash_cents: number;
  supply_cents: number;
  withdrawal_cents: number;
  sale_count: number;
  mixed_count: number;
  advance_cents: number;
  receipts: Cents;
}

export interface BankSummary {
  receipts: Cents;
  pending_receipts: Cents;
  refund_receipts: Cents;
  local_cents?: number;
  confirmed_cents: number;
  pending_cents: number;
}

export interface CardSummary {
  gross_cents: number;
  net_cents: number;
  fee_cents: number;
  methods: Record<string, { gross_cents: number }>;
}

export interface CashMovement {
  id: string;
  operation_id: string;
  kind: string;
  description: string;
  occurred_at: string;
  terminal_id: string;
  components: Cents;
}

export interface CashSession {
  id: string;
  terminal_id: string;
  status: string;
  revision: number;
  opened_at: string | null;
  closed_at: string | null;
  review_reason: string;
  summary: CashSummary;
  bank_summary: BankSummary | null;
  card_summary: CardSummary | null;
  counted_cents: number | null;
  difference_cents: number | null;
  expected_cash_cents: number | null;
  notes: string;
  bank_check: Record<string, unknown> | null;
  movements: CashMovement[] | null;
}

export interface CashIssue {
  state: string;
  error: string;
  action: string;
  operation: string;
}

export interface Terminal {
  id: string;
  name: string;
}

export interface CashOverview {
  configuration: { terminal_id: string; revision: number } | null;
  terminal: string;
  terminals: Terminal[];
  active: CashSession | null;
  sessions: CashSession[];
  issues: CashIssue[];
}

type Loose = Record<string, unknown>;

function object(value: unknown): Loose | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Loose)
    : null;
}
function text(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}
function cents(value: unknown): number {
  return typeof value === "number" && Number.isSafeInteger(value) ? value : 0;
}
function optional_cents(value: unknown): number | null {
  return typeof value === "number" && Number.isSafeInteger(value) ? value : null;
}
function cents_map(value: unknown): Cents {
  const out: Cents = {};
  const source = object(value);
  if (!source) return out;
  for (const [key, amount] of Object.entries(source)) {
    if (typeof amount === "number" && Number.isSafeInteger(amount)) out[key] = amount;
  }
  return out;
}

function read_summary(value: unknown): CashSummary {
  const s = object(value) ?? {};
  return {
    opening_cents: cents(s.opening_cents),
    sales_cents: cents(s.sales_cents),
    received_cents: cents(s.received_cents),
    cash_cents: cents(s.cash_cents),
    supply_cents: cents(s.supply_cents),
    withdrawal_cents: cents(s.withdrawal_cents),
    sale_count: cents(s.sale_count),
    mixed_count: cents(s.mixed_count),
    advance_cents: cents(s.advance_cents),
    receipts: cents_map(s.receipts),
  };
}

function read_bank(value: unknown): BankSummary | null {
  const b = object(value);
  if (!b) return null;
  return {
    receipts: cents_map(b.receipts),
    pending_receipts: cents_map(b.pending_receipts),
    refund_receipts: cents_map(b.refund_receipts),
    local_cents: optional_cents(b.local_cents) ?? undefined,
    confirmed_cents: cents(b.confirmed_cents),
    pending_cents: cents(b.pending_cents),
  };
}

function read_card(value: unknown): CardSummary | null {
  const c = object(value);
  if (!c) return null;
  const methods: CardSummary["methods"] = {};
  for (const [key, entry] of Object.entries(object(c.methods) ?? {})) {
    methods[key] = { gross_cents: cents(object(entry)?.gross_cents) };
  }
  return {
    gross_cents: cents(c.gross_cents),
    net_cents: cents(c.net_cents),
    fee_cents: cents(c.fee_cents),
    methods,
  };
}

function read_movement(value: unknown): CashMovement | null {
  const m = object(value);
  if (!m) return null;
  return {
    id: text(m.id),
    operation_id: text(m.operation_id),
    kind: text(m.kind),
    description: text(m.description),
    occurred_at: text(m.occurred_at),
    terminal_id: text(m.terminal_id),
    components: cents_map(m.components),
  };
}

export function read_session(value: unknown): CashSession | null {
  const s = object(value);
  if (!s || typeof s.id !== "string") return null;
  const movements = Array.isArray(s.movements)
    ? s.movements.map(read_movement).filter((m): m is CashMovement => m !== null)
    : null;
  return {
    id: s.id,
    terminal_id: text(s.terminal_id),
    status: text(s.status),
    revision: cents(s.revision),
    opened_at: typeof s.opened_at === "string" ? s.opened_at : null,
    closed_at: typeof s.closed_at === "string" ? s.closed_at : null,
    review_reason: text(s.review_reason),
    summary: read_summary(s.summary),
    bank_summary: read_bank(s.bank_summary),
    card_summary: read_card(s.card_summary),
    counted_cents: optional_cents(s.counted_cents),
    difference_cents: optional_cents(s.difference_cents),
    expected_cash_cents: optional_cents(object(s.expected)?.cash_cents),
    notes: text(s.notes),
    bank_check: object(s.bank_check),
    movements,
  };
}

export const OVERVIEW_INVALID = "Resposta de caixa inválida.";

export function read_overview(value: unknown): CashOverview {
  const o = object(value);
  if (!o || !Array.isArray(o.sessions)) throw new Error(OVERVIEW_INVALID);
  const configuration = object(o.configuration);
  const terminals: Terminal[] = [];
  for (const entry of Array.isArray(o.terminals) ? o.terminals : []) {
    const t = object(entry);
    if (t && typeof t.id === "string") terminals.push({ id: t.id, name: text(t.name) });
  }
  const issues: CashIssue[] = [];
  for (const entry of Array.isArray(o.issues) ? o.issues : []) {
    const i = object(entry);
    if (!i) continue;
    const event = object(i.event) ?? {};
    issues.push({
      state: text(i.state),
      error: text(i.error),
      action: text(event.action),
      operation: text(event.operation),
    });
  }
  return {
    configuration:
      configuration && typeof configuration.terminal_id === "string"
        ? { terminal_id: configuration.terminal_id, revision: cents(configuration.revision) }
        : null,
    terminal: text(o.terminal),
    terminals,
    active: read_session(o.active),
    sessions: o.sessions.map(read_session).filter((s): s is CashSession => s !== null),
    issues,
  };
}

// The open cash as the counter's screens show it, without the history of sessions: whether the
// overview's `active` is a session, the open session (in review or not) and whether a session is
// held for review.
export interface CashState {
  active: boolean;
  session: CashSession | null;
  review: boolean;
}

export function read_state(value: unknown): CashState {
  const o = object(value);
  if (!o || typeof o.active !== "boolean" || typeof o.review !== "boolean")
    throw new Error(OVERVIEW_INVALID);
  return { active: o.active, session: read_session(o.session), review: o.review };
}

// In review when a session is held for review or an operation ended in error or conflict.
export function cash_in_review(overview: CashOverview): boolean {
  return (
    overview.sessions.some((s) => s.status === "review") ||
    overview.issues.some((i) => i.state === "error" || i.state === "conflict")
  );
}

export function open_session(overview: CashOverview): CashSession | null {
  return overview.active ?? overview.sessions.find((s) => s.status === "open") ?? null;
}

export function last_closing(overview: CashOverview): CashSession | null {
  return overview.sessions.find((s) => s.closed_at !== null) ?? null;
}

export function terminal_name(overview: CashOverview, id: string): string {
  const found = overview.terminals.find((t) => t.id === id);
  return found && found.name ? found.name : `Terminal ${id.slice(0, 8)}`;
}

export const MOVEMENT_LABELS: Record<string, string> = {
  open: "Abertura",
  sale: "Venda",
  cancel: "Cancelamento",
  edit: "Ajuste",
  withdrawal: "Sangria",
  supply: "Suprimento",
  order_advance: "Sinal de pedido",
  order_refund: "Devolução de sinal",
};

export const METHOD_LABELS: Record<string, string> = {
  cash: "Dinheiro",
  pix: "PIX",
  debit: "Débito",
  credit: "Crédito",
};

export function movement_label(kind: string): string {
  return MOVEMENT_LABELS[kind] ?? kind;
}

export function movement_methods(movement: CashMovement): string {
  const keys = Object.keys(movement.components);
  return keys.length ? keys.map((k) => METHOD_LABELS[k] ?? k).join(" + ") : "—";
}

export function movement_total(movement: CashMovement): number {
  return Object.values(movement.components).reduce((sum, value) => sum + value, 0);
}

// The money-text rule with one leading "-" allowed, the value then negated.
export function parse_signed_money_text(value: string): number | null {
  const trimmed = value.trim();
  const negative = trimmed.startsWith("-");
  const cents_value = parse_money_text(negative ? trimmed.slice(1) : trimmed);
  if (cents_value === null) return null;
  return negative && cents_value !== 0 ? -cents_value : cents_value;
}

export interface BankComparison {
  receipts: { pix: number; debit: number; credit: number };
  gross: number;
  expected: number;
  net: number | null;
  comparable: boolean;
  fee: number;
  pending: number;
  difference: number | null;
}

// The bank side of the closing: what the terminal recorded per method, the card gross of the
// ticked methods still to settle (G), the bank amount expected (E), the net the acquirer paid
// (N) for a typed bank value (B), the fee (F), what stays pending (P) and the difference (D).
export function bank_comparison(
  bank: BankSummary,
  card: CardSummary | null,
  ticked: { debit: boolean; credit: boolean },
  typed: number | null,
): BankComparison {
  const r = (m: string) => (bank.receipts[m] ?? 0) + (bank.pending_receipts[m] ?? 0);
  const ref = (m: string) => bank.refund_receipts[m] ?? 0;
  const receipts = { pix: r("pix"), debit: r("debit"), credit: r("credit") };
  const refunds_cards = ref("debit") + ref("credit");
  const card_net = card?.net_cents ?? 0;
  let gross = 0;
  for (const method of ["debit", "credit"] as const) {
    if (!ticked[method]) continue;
    gross += receipts[method] + ref(method) - (card?.methods[method]?.gross_cents ?? 0);
  }
  const expected = receipts.pix + card_net + gross - refunds_cards;
  const net = typed === null ? null : typed - receipts.pix - card_net + refunds_cards;
  const some_refund = Object.values(bank.refund_receipts).some((v) => v > 0);
  const comparable =
    gross >= 0 &&
    (receipts.pix >= 0 || ref("pix") > 0) &&
    typed !== null &&
    Number.isSafeInteger(typed) &&
    (typed >= 0 || some_refund) &&
    (gross === 0 || (net !== null && net >= 0 && net <= gross));
  const fee = comparable && gross > 0 && net !== null ? gross - net : 0;
  const pending =
    receipts.debit + receipts.credit + refunds_cards - (card?.gross_cents ?? 0) - gross;
  const difference = typed === null ? null : typed - expected + fee;
  return { receipts, gross, expected, net, comparable, fee, pending, difference };
}

export interface LocalCheck {
  bank_counted_cents: number;
  bank_expected_basis: "closing_cards";
  bank_expected_cents: number;
  card_received_methods: string[];
  card_same_receipts_confirmed: true;
}

export function local_check(
  comparison: BankComparison,
  ticked: { debit: boolean; credit: boolean },
  typed: number,
): LocalCheck {
  return {
    bank_counted_cents: typed,
    bank_expected_basis: "closing_cards",
    bank_expected_cents: comparison.expected,
    card_received_methods: (["debit", "credit"] as const).filter((m) => ticked[m]),
    card_same_receipts_confirmed: true,
  };
}
