// The main window's sync scheduler. The native half has no timer of its own: this decides when a
// run starts (at start, when the network comes or goes, on the outbox and session events, on auth
// changes and on a 5-second tick that waits out the back-off), keeps one run at a time with at most
// one queued re-run, backs off after network and sign-in failures and publishes every outcome as
// the window event `vexul-sync-result`. It also turns the native progress event into the change
// events the open screens reload on.
import { acquire_online_token, on_auth_change } from "../cloud/client";
import { dispatch_window_event, EVENTS } from "../kit/events";
import { failure_text } from "../kit/failure";
import { bridge_listen, native_bridge } from "../native/bridge";
import { invoke_command, listen_native } from "../native/channel";

export interface SyncResultDetail {
  delivered?: number;
  pending?: number;
  pending_sales?: number;
  blocked_operational?: number;
  note_reviews?: number;
  conflicts?: number;
  completedAt?: number;
  lastCompletedAt?: number;
  serverReached?: boolean;
  authenticated?: boolean;
  offline?: boolean;
  unavailable?: boolean;
  error?: string;
  reconnecting?: boolean;
  receivedAt?: number;
}

export type SyncErrorClass = "busy" | "network" | "authentication" | "other";

export const BUSY_TEXT = "Sincronização já em andamento";

export function classify_sync_error(failure: unknown): SyncErrorClass {
  const text = failure_text(failure).trim();
  if (text === BUSY_TEXT) return "busy";
  const lower = text.toLowerCase();
  const has = (words: string[]) => words.some((w) => lower.includes(w));
  if (
    has([
      "conexão temporariamente indisponível",
      "cloud_network_failed",
      "network",
      "timeout",
      "failed to fetch",
      // Rate limits of the cloud wait out the back-off like network failures.
      "http 429",
      "rate_limit",
      "rate limit",
    ])
  ) {
    return "network";
  }
  if (
    has([
      "sessão online",
      "entre online com a mesma conta",
      "identidade online não corresponde",
      "sessão mudou durante a autorização",
      "mesmo operador da sessão local",
    ])
  ) {
    return "authentication";
  }
  return "other";
}

const ERROR_MESSAGES: Record<SyncErrorClass, string> = {
  authentication:
    "Compartilhamento interrompido. Entre novamente na mesma conta para atualizar os terminais. Os dados locais estão preservados.",
  network:
    "Conexão temporariamente indisponível. A atualização será tentada novamente automaticamente. Os dados locais estão preservados.",
  busy: "Atualização em andamento.",
  other:
    "Não foi possível concluir uma etapa da atualização. Confira os detalhes em Configurações → Sincronização. Os dados locais estão preservados.",
};

export function sync_error_message(failure: unknown): string {
  return ERROR_MESSAGES[classify_sync_error(failure)];
}

// ---- Status store ----

type Subscriber = (detail: SyncResultDetail) => void;
let snapshot: SyncResultDetail = {};
const subscribers = new Set<Subscriber>();

export function sync_status(): SyncResultDetail {
  return snapshot;
}

export function subscribe_sync_status(subscriber: Subscriber): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}

function publish(next: SyncResultDetail) {
  snapshot = next;
  for (const subscriber of [...subscribers]) subscriber(snapshot);
}

export function apply_sync_detail(detail: SyncResultDetail): void {
  if (detail.error !== undefined && classify_sync_error(detail.error) === "busy") return;
  publish({
    ...detail,
    receivedAt: Date.now(),
    lastCompletedAt: detail.completedAt ?? detail.lastCompletedAt ?? snapshot.lastCompletedAt,
  });
}

export function reset_sync_status(): void {
  publish({});
}

// Binds the store to the window's events; answers the unbinding.
function bind_status_store(target: Window): () => void {
  const on_result = (event: Event) => {
    const detail = (event as CustomEvent).detail as unknown;
    if (detail && typeof detail === "object") apply_sync_detail(detail as SyncResultDetail);
  };
  const on_session = () => reset_sync_status();
  target.addEventListener(EVENTS.syncResult, on_result);
  target.addEventListener(EVENTS.localSessionChanged, on_session);
  return () => {
    target.removeEventListener(EVENTS.syncResult, on_result);
    target.removeEventListener(EVENTS.localSessionChanged, on_session);
  };
}

// The text of the status line for a snapshot, or "" when it has nothing to say.
export function status_line_text(detail: SyncResultDetail): string {
  if (detail.reconnecting) return "Conta reconectada. Atualizando os terminais…";
  if (detail.error !== undefined) return sync_error_message(detail.error);
  const reviews = detail.note_reviews ?? 0;
  const note =
    reviews > 0 ? `${reviews} anotações antigas para revisão; preservadas separadamente.` : "";
  const conflicts = Math.max(0, (detail.conflicts ?? 0) - reviews);
  const sales = detail.pending_sales ?? detail.pending ?? 0;
  const blocked = detail.blocked_operational ?? 0;
  const queued = detail.pending ?? 0;
  let main = "";
  if (conflicts > 0) main = `${conflicts} operações precisam de revisão. Os dados estão salvos.`;
  else if (detail.offline) main = "Sem internet. Os dados continuam salvos neste terminal.";
  else if (sales > 0) main = `${sales} venda${sales === 1 ? "" : "s"} aguardando sincronização`;
  else if (blocked > 0) {
    main = `${blocked} atualizações de usuários/vendedores aguardando liberação. Os dados estão salvos.`;
  } else if (queued > 0) main = `${queued} operações aguardando sincronização`;
  return [main, note].filter(Boolean).join(" · ");
}

// ---- Runs ----

interface LocalSessionRecord {
  store_id: string;
  operator_id: string;
  generation?: number;
}

function read_local_session(answer: unknown): LocalSessionRecord | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  if (typeof a.store_id !== "string" || typeof a.operator_id !== "string") return null;
  return {
    store_id: a.store_id,
    operator_id: a.operator_id,
    generation: typeof a.generation === "number" ? a.generation : undefined,
  };
}

const session_key = (s: LocalSessionRecord | null) =>
  s ? `${s.store_id}:${s.operator_id}:${s.generation ?? ""}` : "closed";

const LAST_SYNC_PREFIX = "vexul:last-sync:";
const TEMPLATES_PREFIX = "vexul:whatsapp:templates:v1:";
export const TICK_MS = 5_000;

export function back_off_wait_ms(step: number): number {
  return Math.min(300_000, 5_000 * 2 ** step);
}

// The stored time of the store's last completed run; writing first when a value is given.
function last_sync(store: string, write?: number): number | undefined {
  try {
    if (write !== undefined) window.localStorage.setItem(LAST_SYNC_PREFIX + store, String(write));
    const stored = Number(window.localStorage.getItem(LAST_SYNC_PREFIX + store));
    return Number.isFinite(stored) && stored > 0 ? stored : write;
  } catch {
    return write;
  }
}

const state = {
  inFlight: null as Promise<void> | null,
  rerun: false,
  lastKey: null as string | null,
  store: null as string | null,
  operator: null as string | null,
  step: 0,
  deadline: 0,
};

// The scheduler's counters, for the status displays and tests.
export function back_off(): { step: number; deadline: number } {
  return { step: state.step, deadline: state.deadline };
}

// Back to a fresh window's state.
export function reset_sync_scheduler(): void {
  state.inFlight = null;
  state.rerun = false;
  state.lastKey = null;
  state.store = null;
  state.operator = null;
  state.step = 0;
  state.deadline = 0;
  snapshot = {};
}

async function refresh_templates(store: string): Promise<void> {
  const answer = (await invoke_command("ux_read", { store, compact: true })) as {
    whatsapp?: { document?: Record<string, unknown> | null };
  } | null;
  const document = answer?.whatsapp?.document;
  if (
    document &&
    ["sale", "order", "quote", "ready"].every((name) => typeof document[name] === "string")
  ) {
    try {
      window.localStorage.setItem(TEMPLATES_PREFIX + store, JSON.stringify(document));
    } catch {
      // The templates are read again after the next run.
    }
  }
}

const COUNT_FIELDS = [
  "delivered",
  "pending",
  "pending_sales",
  "blocked_operational",
  "note_reviews",
  "conflicts",
] as const;

async function run_once(): Promise<void> {
  try {
    const first = read_local_session(await invoke_command("local_session"));
    const key = session_key(first);
    if (state.lastKey !== null && state.lastKey !== key) {
      dispatch_window_event(EVENTS.localSessionChanged);
    }
    state.lastKey = key;
    state.store = first?.store_id ?? null;
    state.operator = first?.operator_id ?? null;
    if (!first) {
      dispatch_window_event(EVENTS.syncResult, { unavailable: true });
      return;
    }
    if (!navigator.onLine) {
      // The sales whose sync status is "pending" or "syncing", counted by the native half; a
      // failed read counts none.
      let pending = 0;
      try {
        const counted = await invoke_command("sale_waiting_count", { store: first.store_id });
        pending = typeof counted === "number" ? counted : 0;
      } catch {
        pending = 0;
      }
      dispatch_window_event(EVENTS.syncResult, {
        offline: true,
        serverReached: false,
        lastCompletedAt: last_sync(first.store_id),
        pending,
      });
      return;
    }
    const { token } = await acquire_online_token(first.operator_id);
    const second = read_local_session(await invoke_command("local_session"));
    if (session_key(second) !== key) return;
    const answer = (await invoke_command("sync_cycle", { store: first.store_id, token })) as Record<
      string,
      unknown
    > | null;
    try {
      await refresh_templates(first.store_id);
    } catch {
      // The templates wait for the next run.
    }
    state.step = 0;
    state.deadline = 0;
    const now = Date.now();
    last_sync(first.store_id, now);
    const detail: SyncResultDetail = { completedAt: now, serverReached: true, authenticated: true };
    for (const field of COUNT_FIELDS) {
      const value = answer?.[field];
      if (typeof value === "number") detail[field] = value;
    }
    dispatch_window_event(EVENTS.syncResult, detail);
  } catch (failure) {
    const kind = classify_sync_error(failure);
    if (kind === "busy") return;
    if (kind === "network" || kind === "authentication") {
      state.step = Math.min(state.step + 1, 6);
      state.deadline = Date.now() + back_off_wait_ms(state.step);
    }
    const detail: SyncResultDetail = {
      error: failure_text(failure, "Falha inesperada da sincronização."),
    };
    const last = state.store ? last_sync(state.store) : undefined;
    if (last !== undefined) detail.lastCompletedAt = last;
    if (kind === "network") detail.serverReached = false;
    if (kind === "authentication") detail.authenticated = false;
    dispatch_window_event(EVENTS.syncResult, detail);
  }
}

// Starts a run, or joins the one in flight; with `queue`, one more run follows it.
export function request_sync(queue = false): Promise<void> {
  if (state.inFlight) {
    if (queue) state.rerun = true;
    return state.inFlight;
  }
  const run = run_once().finally(() => {
    state.inFlight = null;
    if (state.rerun) {
      state.rerun = false;
      queueMicrotask(() => void request_sync());
    }
  });
  state.inFlight = run;
  return run;
}

// For "Sincronizar agora": fails unless a new completed result arrived.
export async function sync_and_confirm(): Promise<SyncResultDetail> {
  const before = snapshot;
  await request_sync();
  const after = snapshot;
  if (!navigator.onLine || after.offline) throw new Error("Sem conexão com a internet.");
  if (after.unavailable) throw new Error("Entre na loja para sincronizar.");
  if (after.error !== undefined) throw new Error(after.error);
  if (after.completedAt === undefined || after === before) {
    throw new Error("O servidor ainda não confirmou a sincronização.");
  }
  return after;
}

const PHASE_EVENTS: Record<string, string[]> = {
  finance: [EVENTS.financeChanged],
  cash: [EVENTS.cashChanged],
  pricing: [EVENTS.settingsChanged],
  products: [EVENTS.productChanged],
  preferences: [EVENTS.settingsChanged],
  profile: [EVENTS.settingsChanged],
  receipt: [EVENTS.salesChanged],
  snapshot: [EVENTS.salesChanged],
  numbers: [EVENTS.salesChanged],
};

export function start_sync_scheduler(target: Window = window): () => void {
  reset_sync_scheduler();
  const stops: Array<() => void> = [bind_status_store(target)];
  let stopped = false;
  const keep = (stop: () => void) => {
    if (stopped) stop();
    else stops.push(stop);
  };
  const trigger = () => void request_sync(true);

  for (const name of ["online", "offline", EVENTS.outboxChanged, EVENTS.localSessionChanged]) {
    target.addEventListener(name, trigger);
    stops.push(() => target.removeEventListener(name, trigger));
  }
  on_auth_change(() => trigger()).then(keep, () => {
    if (!stopped) {
      dispatch_window_event(EVENTS.syncResult, {
        error: "Configuração do acesso online indisponível neste instalador.",
      });
    }
  });

  const tick = target.setInterval(() => {
    if (Date.now() >= state.deadline) void request_sync();
  }, TICK_MS);
  stops.push(() => target.clearInterval(tick));

  void listen_native(EVENTS.syncProgress, (payload) => {
    dispatch_window_event(EVENTS.syncProgress, payload);
    const p = (payload ?? {}) as { store?: unknown; phase?: unknown };
    if (p.store !== state.store || typeof p.phase !== "string") return;
    for (const name of PHASE_EVENTS[p.phase] ?? []) dispatch_window_event(name, payload);
    if (p.phase === "preferences" && typeof p.store === "string") {
      refresh_templates(p.store).catch(() => {});
    }
  }).then(keep);
  void listen_native(EVENTS.outboxChanged, () => dispatch_window_event(EVENTS.outboxChanged)).then(
    keep,
  );
  listen_session_changes().then(keep, () => {
    dispatch_window_event(EVENTS.syncResult, {
      error: "Não foi possível receber notificações da sessão nativa; conferência periódica ativa.",
    });
  });

  trigger();
  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}

// Unlike the other relays, a failed subscription here is told to the operator.
async function listen_session_changes(): Promise<() => void> {
  const bridge = native_bridge();
  if (!bridge) return () => {};
  return bridge_listen(bridge, EVENTS.localSessionChanged, () =>
    dispatch_window_event(EVENTS.localSessionChanged),
  );
}
