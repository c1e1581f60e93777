// The coordinated closing of the whole shared cash across all computers: one closing request per
// panel, started when the panel appears, read every 2.5 s (one read at a time), and finalized only
// when the central service reports every computer confirmed. The session stays open in every state
// but a confirmed closing.
import { useCallback, useEffect, useRef, useState } from "react";
import { format_date_time } from "../../kit/dates";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { FailureLine } from "../../kit/lines";
import { cash_closing } from "../../domain/cash/access";
import type { CashSession, LocalCheck } from "../../domain/cash/model";
import { money } from "./parts";

export const READ_INTERVAL_MS = 2500;
export const TICK_MS = 200;
export const MINIMUM_WAIT_MS = 5000;
export const FIRST_PRESENCE_TIMEOUT_S = 45;

export const WAIT_ALL = "Aguarde a confirmação de todos os computadores. O caixa permanece aberto.";
export const NOT_CONFIRMED =
  "Fechamento ainda não confirmado. Consulte esta conferência antes de tentar novamente.";
export const CANCEL_NOT_CONFIRMED = "Cancelamento não confirmado. Consulte a mesma conferência.";
export const CLOSING_CONFIRMED = "Fechamento confirmado pela Central. Histórico preservado.";
export const CLOSING_CANCELLED = "Conferência cancelada. O caixa permanece aberto.";
export const WAIT_ENDED =
  "A espera automática terminou. Os computadores identificados acima ainda não comprovaram suas operações. Ausência de comunicação não significa fila vazia. Consulte novamente ou cancele a conferência mantendo o caixa aberto; nenhum dado será descartado.";

interface ClosingRequest {
  request_id: string;
  revision: number;
  epoch: number;
  state: string;
}

interface Blocker {
  code: string;
  terminal_id?: string;
  terminal_name?: string;
  pending?: number;
  conflicts?: number;
}

export interface ClosingStatus {
  request: ClosingRequest | null;
  session: { status?: string; revision?: number } | null;
  expected: { sales_cents: number; cash_cents: number } | null;
  expected_sha256: string | null;
  blockers: Blocker[];
  participants: Array<{
    terminal_id: string;
    terminal_name?: string;
    acknowledged_at?: string | null;
  }>;
  presence: Array<{ terminal_id: string; state: string }>;
  presence_timeout_seconds: unknown;
}

function object_of(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

function list_of<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((v) => object_of(v) !== null) as T[]) : [];
}

export function read_status(value: unknown): ClosingStatus {
  const answer = object_of(value) ?? {};
  const request = object_of(answer.request);
  const expected = object_of(answer.expected);
  return {
    request: request ? (request as unknown as ClosingRequest) : null,
    session: object_of(answer.session) as ClosingStatus["session"],
    expected:
      expected &&
      typeof expected.sales_cents === "number" &&
      typeof expected.cash_cents === "number"
        ? { sales_cents: expected.sales_cents, cash_cents: expected.cash_cents }
        : null,
    expected_sha256: typeof answer.expected_sha256 === "string" ? answer.expected_sha256 : null,
    blockers: list_of<Blocker>(answer.blockers),
    participants: list_of(answer.participants),
    presence: list_of(answer.presence),
    presence_timeout_seconds: answer.presence_timeout_seconds,
  };
}

// The presence timeout a read brings, when it is a whole number of seconds from 15 to 300.
export function presence_timeout(value: unknown, previous: number): number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 15 && value <= 300
    ? value
    : previous;
}

export function countdown_seconds(elapsed_ms: number): number {
  return Math.max(0, Math.ceil((MINIMUM_WAIT_MS - elapsed_ms) / 1000));
}

export function blocker_text(blocker: Blocker): string {
  const t = blocker.terminal_name || "Computador ainda não identificado";
  switch (blocker.code) {
    case "minimum_wait":
      return "Conferindo e sincronizando as movimentações do caixa. Aguarde...";
    case "terminal_not_confirmed":
      return `${t}: confirmação ainda não recebida. Conecte esse computador e mantenha o VEXUL aberto para sincronizar.`;
    case "terminal_pending":
      return `${t}: ${blocker.pending ?? 0} operação(ões) aguardando sincronização. Aguarde a entrega antes de fechar.`;
    case "terminal_conflicts":
      return `${t}: ${blocker.conflicts ?? 0} operação(ões) precisam de conferência. Consulte a sincronização nesse computador; os dados estão preservados.`;
    case "participants_unknown":
      return "A Central ainda não confirmou os computadores participantes. Atualize a conferência.";
    case "request_aborted":
      return "A conferência foi cancelada. O caixa permanece aberto.";
    case "request_closed":
      return "O fechamento deste caixa já foi confirmado pela Central.";
    default:
      return "Não foi possível confirmar a conferência. Atualize o estado antes de continuar; os dados estão preservados.";
  }
}

function presence_label(state: string | undefined): string {
  if (state === "recent_contact") return "Comunicação recente";
  if (state === "no_recent_contact") return "Sem comunicação recente";
  return "Comunicação não comprovada";
}

function new_request_id(): string {
  return crypto.randomUUID();
}

export function SharedClosingPanel({
  store,
  session,
  countedCents,
  notes,
  localCheck,
  onConfirmed,
  onCancelled,
}: {
  store: string;
  session: CashSession;
  countedCents: number;
  notes: string;
  localCheck: LocalCheck;
  onConfirmed: (message: string) => void;
  onCancelled: (message: string) => void;
}) {
  const [request_id] = useState(new_request_id);
  const [status, setStatus] = useState<ClosingStatus | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [timeout_s, setTimeoutS] = useState(FIRST_PRESENCE_TIMEOUT_S);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Reads in flight or waiting: the timer and "Sincronizar e consultar" skip while any runs; a
  // press waits its turn instead, since it decides on what the central answers after it.
  const reading = useRef(0);
  const reads = useRef<Promise<unknown>>(Promise.resolve());
  const alive = useRef(true);
  const started_at = useRef(Date.now());
  const timeout_ref = useRef(FIRST_PRESENCE_TIMEOUT_S);

  const read_fresh = useCallback((): Promise<ClosingStatus> => {
    reading.current += 1;
    const next = reads.current
      .catch(() => undefined)
      .then(async () => {
        const answer = read_status(
          await cash_closing(store, { action: "read", session_id: session.id }),
        );
        if (!alive.current) return answer;
        timeout_ref.current = presence_timeout(
          answer.presence_timeout_seconds,
          timeout_ref.current,
        );
        setTimeoutS(timeout_ref.current);
        setStatus(answer);
        return answer;
      })
      .finally(() => {
        reading.current -= 1;
      });
    reads.current = next;
    return next;
  }, [store, session.id]);

  const read = useCallback(
    async (): Promise<ClosingStatus | null> => (reading.current > 0 ? null : read_fresh()),
    [read_fresh],
  );

  const start = useCallback(
    (revision: number) =>
      cash_closing(store, { action: "start", session_id: session.id, request_id, revision }),
    [store, session.id, request_id],
  );

  // Once, on appearing: the request starts, then the first read.
  useEffect(() => {
    alive.current = true;
    started_at.current = Date.now();
    void (async () => {
      try {
        await start(session.revision);
        await read_fresh();
      } catch (failure) {
        if (alive.current) setError(failure_text(failure));
      }
    })();
    const tick = window.setInterval(() => setElapsed(Date.now() - started_at.current), TICK_MS);
    const poll = window.setInterval(() => {
      if (reading.current > 0) return;
      read().catch((failure: unknown) => {
        if (alive.current) setError(failure_text(failure));
      });
    }, READ_INTERVAL_MS);
    return () => {
      alive.current = false;
      window.clearInterval(tick);
      window.clearInterval(poll);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const request = status?.request ?? null;
  const closed = request?.state === "closed";
  const cancelled = request?.state === "aborted";
  const countdown = countdown_seconds(elapsed);
  const expired = elapsed >= timeout_s * 1000;
  const blockers = status?.blockers ?? [];

  const run = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } catch (failure) {
      if (alive.current) setError(failure_text(failure));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const synchronize = () => {
    if (reading.current > 0) return;
    void run(async () => {
      const answer = await read();
      if (answer && !answer.request && answer.session?.status === "open") {
        await start(answer.session.revision ?? session.revision);
        await read_fresh();
      }
      setError(null);
      dispatch_window_event(EVENTS.outboxChanged);
    });
  };

  const cancel = () =>
    void run(async () => {
      if (!request) return;
      await cash_closing(store, {
        action: "cancel",
        session_id: session.id,
        request_id: request.request_id,
        revision: request.revision,
        epoch: request.epoch,
      });
      const answer = await read_fresh();
      if (answer?.request?.state !== "aborted") {
        setError(CANCEL_NOT_CONFIRMED);
        return;
      }
      onCancelled(CLOSING_CANCELLED);
    });

  const finish = () =>
    void run(async () => {
      const answer = await read_fresh();
      const current = answer.request;
      if (current?.state === "closed") {
        onConfirmed(CLOSING_CONFIRMED);
        return;
      }
      if (
        !current ||
        current.state !== "frozen" ||
        !answer.expected_sha256 ||
        answer.blockers.length > 0
      ) {
        setError(WAIT_ALL);
        return;
      }
      await cash_closing(store, {
        action: "finalize",
        session_id: session.id,
        request_id: current.request_id,
        revision: current.revision,
        epoch: current.epoch,
        counted_cents: countedCents,
        notes,
        expected_sha256: answer.expected_sha256,
        local_check: localCheck,
      });
      const after = await read_fresh();
      if (after?.request?.state !== "closed") {
        setError(NOT_CONFIRMED);
        return;
      }
      dispatch_window_event(EVENTS.outboxChanged);
      onConfirmed(CLOSING_CONFIRMED);
    });

  const title = closed
    ? "Fechamento confirmado pela Central"
    : cancelled
      ? "Conferência cancelada"
      : "Conferência de todos os computadores";
  const main_disabled =
    busy || countdown > 0 || !request || (!closed && (cancelled || blockers.length > 0));
  const presence_of = (terminal: string) =>
    status?.presence.find((p) => p.terminal_id === terminal)?.state;

  return (
    <section className="cash-panel" aria-label="Conferência do caixa compartilhado">
      <h3>{title}</h3>
      {countdown > 0 ? (
        <p role="status">
          Conferindo e sincronizando as movimentações do caixa. Aguarde... {countdown}s
        </p>
      ) : null}
      {status?.expected ? (
        <p>
          Vendas consolidadas: {money(status.expected.sales_cents)} · Dinheiro esperado:{" "}
          {money(status.expected.cash_cents)}
        </p>
      ) : null}
      <ul className="cash-closing-blockers" aria-label="Pendências da conferência">
        {blockers.map((blocker, index) => (
          <li key={`${blocker.code}-${blocker.terminal_id ?? index}`}>{blocker_text(blocker)}</li>
        ))}
      </ul>
      <ul className="cash-closing-participants" aria-label="Computadores participantes">
        {(status?.participants ?? []).map((p) => (
          <li key={p.terminal_id}>
            {p.terminal_name ?? p.terminal_id} · {presence_label(presence_of(p.terminal_id))} ·{" "}
            {p.acknowledged_at
              ? `Última confirmação: ${format_date_time(p.acknowledged_at)}`
              : "Confirmação ainda não recebida"}
          </li>
        ))}
      </ul>
      {!closed && !cancelled && expired && blockers.length > 0 ? <p>{WAIT_ENDED}</p> : null}
      <div className="cash-closing-actions">
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={busy}
          onClick={synchronize}
        >
          Sincronizar e consultar
        </button>
        {!closed && !cancelled ? (
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={busy || !request}
            onClick={cancel}
          >
            Cancelar conferência e manter aberto
          </button>
        ) : null}
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={main_disabled}
          onClick={finish}
        >
          {closed ? "Concluir" : "Confirmar fechamento do caixa inteiro"}
        </button>
      </div>
      <FailureLine failure={error} />
    </section>
  );
}
