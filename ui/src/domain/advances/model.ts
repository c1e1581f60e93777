// The money an open order holds before it becomes a sale, as the advances view tells it: the
// figures and notices of the panel, what each history entry offers, the movement a dialog builds
// and whether it may be confirmed. Integer cents throughout; nothing here talks to the backend.
import { format_money_cents, format_money_plain, parse_money_text } from "../../kit/money";

export type AdvanceAction = "receive" | "credit_use" | "reverse" | "allocate" | "refund_execute";
export type AdvanceMethod = "pix" | "cash" | "debit" | "credit";

export interface AdvanceDocument {
  amount_cents?: number;
  refund_cents?: number;
  credit_cents?: number;
  retain_cents?: number;
  pending_refund_cents?: number;
  method?: string;
  note?: string;
  source?: string;
}

export interface HistoryEntry {
  operation?: string;
  kind?: string;
  captured_at?: string;
  operator?: string;
  session?: string | null;
  sync_state?: string;
  resolution_pending?: boolean;
  document?: AdvanceDocument;
}

export interface AdvanceCredit {
  source: string;
  amount_cents: number;
}

export interface AdvanceSnapshot {
  order?: string;
  number?: number | null;
  customer?: string;
  motorcycle?: string;
  status?: string;
  revision?: number;
  total_cents?: number;
  received_cents?: number;
  refunded_cents?: number;
  available_cents?: number;
  confirmed_cents?: number;
  credit_cents?: number;
  retained_cents?: number;
  pending_refund_cents?: number;
  count?: number;
  settled?: boolean;
  settlement_sync_state?: string | null;
  credits?: AdvanceCredit[];
  history?: HistoryEntry[];
}

export interface AdvancesView {
  snapshot: AdvanceSnapshot;
  components: Record<string, number>;
}

export const KIND_LABELS: Record<AdvanceAction, string> = {
  receive: "Sinal recebido",
  credit_use: "Crédito utilizado",
  reverse: "Estorno",
  allocate: "Destinação financeira",
  refund_execute: "Devolução executada",
};

export const METHOD_LABELS: Record<AdvanceMethod, string> = {
  pix: "PIX",
  cash: "Dinheiro",
  debit: "Cartão de débito",
  credit: "Cartão de crédito",
};
export const ADVANCE_METHODS: readonly AdvanceMethod[] = ["pix", "cash", "debit", "credit"];

export const SYNC_LABELS: Record<string, string> = {
  synced: "Confirmado na Central",
  pending: "Registrado neste computador — aguardando sincronização",
  error: "Pendência de sincronização",
  conflict: "Conflito — requer revisão",
};

export const cents = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;

const text_of = (value: unknown): string => (typeof value === "string" ? value : "");

export function kind_label(kind: unknown): string {
  return KIND_LABELS[kind as AdvanceAction] ?? text_of(kind);
}

export function method_label(method: unknown): string | null {
  return METHOD_LABELS[method as AdvanceMethod] ?? null;
}

// The answer of `order_advances_read`, with every part the screens read made safe to read.
export function read_view(answer: unknown): AdvancesView {
  const value = (answer ?? {}) as { snapshot?: unknown; components?: unknown };
  const snapshot =
    value.snapshot && typeof value.snapshot === "object" ? (value.snapshot as AdvanceSnapshot) : {};
  const components: Record<string, number> = {};
  if (value.components && typeof value.components === "object") {
    for (const [method, amount] of Object.entries(value.components as Record<string, unknown>)) {
      if (typeof amount === "number" && Number.isSafeInteger(amount)) components[method] = amount;
    }
  }
  return {
    snapshot: {
      ...snapshot,
      history: Array.isArray(snapshot.history) ? snapshot.history : [],
      credits: Array.isArray(snapshot.credits) ? snapshot.credits : [],
    },
    components,
  };
}

export interface PanelFigures {
  total: number;
  heldLabel: string;
  held: number;
  balance: number;
  countText: string;
}

export function panel_figures(snapshot: AdvanceSnapshot, totalCents: number): PanelFigures {
  const held = cents(snapshot.available_cents);
  const settled = snapshot.settled === true;
  return {
    total: totalCents,
    heldLabel: settled ? "Sinais aplicados" : "Recebidos / crédito",
    held,
    balance: settled ? 0 : Math.max(0, totalCents - held),
    countText: `${cents(snapshot.count)} pagamento(s)`,
  };
}

export function panel_notices(snapshot: AdvanceSnapshot, totalCents: number): string[] {
  const notices: string[] = [];
  const held = cents(snapshot.available_cents);
  const confirmed = cents(snapshot.confirmed_cents);
  if (snapshot.settled === true && snapshot.settlement_sync_state !== "synced") {
    notices.push("Abatimento registrado localmente. Confira a sincronização da finalização.");
  }
  if (held !== confirmed) {
    notices.push(
      `Confirmado na Central: ${format_money_cents(confirmed)}. Há registros locais pendentes.`,
    );
  }
  if (totalCents < held) {
    notices.push(
      `Excedente: ${format_money_cents(held - totalCents)}. Regularize por devolução ou crédito.`,
    );
  }
  return notices;
}

const in_trouble = (entry: HistoryEntry) =>
  entry.sync_state === "error" || entry.sync_state === "conflict";

// "+ Registrar sinal" is refused once a view says the order takes no new money.
export function register_disabled(view: AdvancesView | null): boolean {
  if (!view) return false;
  const s = view.snapshot;
  return s.status !== "open" || s.settled === true || (s.history ?? []).some(in_trouble);
}

export type RegisterStep = "save first" | "save changes" | "open";

// What pressing "+ Registrar sinal" does: save a new order first, ask for the editor's changes to
// be saved, or open the receipt dialog.
export function register_step(
  order: string | null,
  view: AdvancesView | null,
  editorTotal: number,
): RegisterStep {
  if (!order) return "save first";
  if (!view || cents(view.snapshot.total_cents) !== editorTotal) return "save changes";
  return "open";
}

export const SAVE_FIRST_TEXT = "Salve o pedido antes de registrar o sinal.";
export const SAVE_CHANGES_TEXT = "Salve as alterações do pedido antes de registrar o sinal.";

export function regularise_offered(view: AdvancesView | null): boolean {
  return !!view && view.snapshot.status === "open" && cents(view.snapshot.available_cents) > 0;
}

export function order_label(snapshot: AdvanceSnapshot): string {
  const number = snapshot.number;
  return typeof number === "number" ? String(number) : text_of(snapshot.order).slice(0, 8);
}

export function dialog_description(snapshot: AdvanceSnapshot): string {
  return `Pedido ${order_label(snapshot)} · ${snapshot.customer || "Cliente não identificado"} · ${
    snapshot.motorcycle ?? ""
  }`;
}

const ALLOCATION_KEYS = [
  "refund_cents",
  "credit_cents",
  "retain_cents",
  "pending_refund_cents",
] as const;

// What an entry moved: its amount, or the four amounts of an allocation together.
export function entry_amount(entry: HistoryEntry): number {
  const d = entry.document ?? {};
  if (entry.kind === "allocate")
    return ALLOCATION_KEYS.reduce((sum, key) => sum + cents(d[key]), 0);
  return cents(d.amount_cents);
}

export type EntryAction = "waiting" | "review" | "receipt" | "reverse" | "refund";

// What the history offers for one entry, in the order shown.
export function entry_actions(entry: HistoryEntry, snapshot: AdvanceSnapshot): EntryAction[] {
  const history = snapshot.history ?? [];
  const named = (kind: string) =>
    history.some((e) => e.kind === kind && e.document?.source === entry.operation);
  const actions: EntryAction[] = [];
  if (entry.resolution_pending === true) actions.push("waiting");
  else if (entry.kind === "receive" && in_trouble(entry)) actions.push("review");
  if (entry.kind === "receive" || entry.kind === "credit_use") actions.push("receipt");
  if (
    entry.kind === "receive" &&
    snapshot.status === "open" &&
    snapshot.settled !== true &&
    !named("reverse")
  ) {
    actions.push("reverse");
  }
  if (
    entry.kind === "allocate" &&
    cents(entry.document?.pending_refund_cents) > 0 &&
    !named("refund_execute")
  ) {
    actions.push("refund");
  }
  return actions;
}

// The movement dialog's form, as typed.
export interface MovementForm {
  action: AdvanceAction;
  amount: string;
  refund: string;
  credit: string;
  retain: string;
  pending: string;
  method: AdvanceMethod;
  note: string;
  source: string | null;
}

export function empty_form(action: AdvanceAction): MovementForm {
  return {
    action,
    amount: "",
    refund: "",
    credit: "",
    retain: "",
    pending: "",
    method: "pix",
    note: "",
    source: null,
  };
}

const typed = (text: string) => parse_money_text(text) ?? 0;

export function allocation_sum(form: MovementForm): number {
  return typed(form.refund) + typed(form.credit) + typed(form.retain) + typed(form.pending);
}

export interface MovementSummary {
  orderTotal: number;
  before: number;
  entryLabel: string;
  entry: number;
  after: number;
  remaining: number;
}

export function movement_summary(form: MovementForm, snapshot: AdvanceSnapshot): MovementSummary {
  const total = cents(snapshot.total_cents);
  const before = cents(snapshot.available_cents);
  const allocation = form.action === "allocate";
  const entry = allocation ? allocation_sum(form) : typed(form.amount);
  const adds = form.action === "receive" || form.action === "credit_use";
  const after = Math.max(0, adds ? before + entry : before - entry);
  return {
    orderTotal: total,
    before,
    entryLabel: allocation ? "Total dos destinos" : "Novo lançamento",
    entry,
    after,
    remaining: Math.max(0, total - after),
  };
}

// "Confirmar lançamento": a stored attempt is always repeated; a new one needs an amount, and an
// allocation a sum that the money held covers.
export function can_confirm(
  form: MovementForm,
  snapshot: AdvanceSnapshot,
  confirming: boolean,
  stored: boolean,
): boolean {
  if (confirming) return false;
  if (stored) return true;
  if (form.action === "allocate") {
    const sum = allocation_sum(form);
    return sum > 0 && sum <= cents(snapshot.available_cents);
  }
  return typed(form.amount) > 0;
}

export interface AdvanceCommand {
  operation: string;
  order: string;
  action: AdvanceAction;
  expected_revision: number;
  document: AdvanceDocument;
}

export function movement_document(form: MovementForm): AdvanceDocument {
  if (form.action === "allocate") {
    return {
      refund_cents: typed(form.refund),
      credit_cents: typed(form.credit),
      retain_cents: typed(form.retain),
      pending_refund_cents: typed(form.pending),
      method: form.method,
      note: form.note,
    };
  }
  const document: AdvanceDocument = {
    amount_cents: typed(form.amount),
    method: form.method,
    note: form.note,
  };
  if (form.action !== "receive" && form.source) document.source = form.source;
  return document;
}

export function build_command(
  operation: string,
  form: MovementForm,
  snapshot: AdvanceSnapshot,
): AdvanceCommand {
  return {
    operation,
    order: text_of(snapshot.order),
    action: form.action,
    expected_revision: cents(snapshot.revision),
    document: movement_document(form),
  };
}

// The form a history action starts: the receipt reversed, or the pending refund paid.
export function form_for_entry(action: "reverse" | "refund", entry: HistoryEntry): MovementForm {
  const d = entry.document ?? {};
  const method = (ADVANCE_METHODS as readonly string[]).includes(text_of(d.method))
    ? (d.method as AdvanceMethod)
    : "pix";
  if (action === "reverse") {
    return {
      ...empty_form("reverse"),
      amount: format_money_plain(cents(d.amount_cents)),
      method,
      source: entry.operation ?? null,
    };
  }
  return {
    ...empty_form("refund_execute"),
    amount: format_money_plain(cents(d.pending_refund_cents)),
    method,
    source: entry.operation ?? null,
  };
}

export const DIALOG_TITLES: Record<AdvanceAction | "history" | "receipt", string> = {
  receive: "Registrar sinal",
  credit_use: "Utilizar crédito do cliente",
  reverse: "Estornar sinal",
  refund_execute: "Executar devolução pendente",
  allocate: "Destinação dos valores recebidos",
  history: "Histórico de sinais",
  receipt: "Comprovante de sinal",
};

// The form a stored attempt shows, locked, until it is repeated.
export function form_from_command(command: AdvanceCommand): MovementForm {
  const d = command.document ?? {};
  const plain = (value: unknown) => format_money_plain(cents(value));
  const method = (ADVANCE_METHODS as readonly string[]).includes(text_of(d.method))
    ? (d.method as AdvanceMethod)
    : "pix";
  return {
    action: command.action,
    amount: plain(d.amount_cents),
    refund: plain(d.refund_cents),
    credit: plain(d.credit_cents),
    retain: plain(d.retain_cents),
    pending: plain(d.pending_refund_cents),
    method,
    note: text_of(d.note),
    source: typeof d.source === "string" ? d.source : null,
  };
}
