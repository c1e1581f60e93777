// The opening of the shared cash: the float typed by the operator travels to the central service
// through the shared closing channel; the session is open only once that answer says so.
import { useRef, useState } from "react";
import { attempt_for, type KeptAttempt } from "../../kit/attempt";
import { format_date_time } from "../../kit/dates";
import { Dialog } from "../../kit/dialog";
import { dispatch_window_event, EVENTS, request_settings_tile } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { BusyButton, FailureLine, NoticeLine } from "../../kit/lines";
import { parse_money_text } from "../../kit/money";
import { cash_closing } from "./access";
import { cash_in_review, open_session, terminal_name, type CashOverview } from "./model";

export const OPENING_INVALID = "Informe um valor inicial válido, inclusive R$ 0,00.";
export const OPENING_UNCONFIRMED =
  "A abertura não foi confirmada. Consulte a sessão compartilhada antes de tentar novamente.";
export const OPENED_TEXT = "Caixa aberto. Pronto para vender.";

// Why this overview may not open a session; null when it may. Only the shared cash's own
// terminal opens it; the other terminals sell once they receive the open session.
export function opening_refusal(overview: CashOverview): string | null {
  if (!overview.configuration) {
    return "Configure o Terminal do Caixa compartilhado em Configurações > Caixa.";
  }
  if (open_session(overview)) return "O caixa já está aberto.";
  if (cash_in_review(overview)) return "Existe uma sessão em revisão. Consulte o histórico.";
  if (overview.configuration.terminal_id !== overview.terminal) {
    return "A abertura deve ser realizada no Terminal do Caixa compartilhado. Os demais terminais podem vender após receber a sessão aberta.";
  }
  return null;
}

function confirmed_open(answer: unknown): boolean {
  if (typeof answer !== "object" || answer === null) return false;
  const a = answer as { status?: unknown; session?: { status?: unknown } | null };
  return a.status === "accepted" && a.session?.status === "open";
}

export function OpeningDialog({
  open,
  store,
  overview,
  onClose,
  onOpened,
}: {
  open: boolean;
  store: string;
  overview: CashOverview | null;
  onClose: () => void;
  onOpened: (message: string) => void;
}) {
  const [amount, setAmount] = useState("0,00");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [kept, setKept] = useState<KeptAttempt | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const [shown, setShown] = useState(open);

  // Each opening starts from a fresh form, reset as it is drawn: an effect would run after the
  // drawing and overwrite what the operator typed as soon as the field showed.
  if (open !== shown) {
    setShown(open);
    if (open) {
      setAmount("0,00");
      setError(null);
      setKept(null);
      setBusy(false);
    }
  }

  if (!open) return null;

  if (overview && !overview.configuration && !open_session(overview)) {
    return (
      <Dialog
        open
        title="CONFIGURAÇÃO DO CAIXA NECESSÁRIA"
        description="Configuração inicial do terminal"
        onClose={onClose}
        footer={
          <>
            <button type="button" className="kit-button kit-button-quiet" onClick={onClose}>
              Voltar
            </button>
            <button
              type="button"
              className="kit-button kit-button-primary"
              onClick={() => {
                onClose();
                request_settings_tile("Caixa");
              }}
            >
              IR PARA CONFIGURAÇÕES DO CAIXA
            </button>
          </>
        }
      >
        <p>
          Para abrir o caixa pela primeira vez, é necessário configurá-lo antes. Acesse
          Configurações → Caixa e conclua a configuração.
        </p>
      </Dialog>
    );
  }

  const refusal = overview ? opening_refusal(overview) : null;
  const submit = async () => {
    if (busy || !overview || refusal || !overview.configuration) return;
    const cents = parse_money_text(amount);
    if (cents === null) {
      setError(OPENING_INVALID);
      return;
    }
    const attempt = attempt_for(kept, {
      action: "open",
      session: null,
      expected_revision: overview.configuration.revision,
      document: { opening_cents: cents },
    });
    setKept(attempt);
    setBusy(true);
    setError(null);
    try {
      const answer = await cash_closing(store, {
        action: "open",
        session_id: attempt.operation,
        opening_cents: cents,
      });
      if (!confirmed_open(answer)) {
        setError(OPENING_UNCONFIRMED);
        return;
      }
      dispatch_window_event(EVENTS.cashChanged);
      dispatch_window_event(EVENTS.outboxChanged);
      setKept(null);
      onOpened(OPENED_TEXT);
    } catch (failure) {
      setError(failure_text(failure, OPENING_UNCONFIRMED));
    } finally {
      setBusy(false);
    }
  };

  const configured = overview?.configuration ?? null;
  return (
    <Dialog
      open
      title="Abrir Caixa"
      description="Prepare o fundo de troco para iniciar as operações financeiras."
      onClose={onClose}
      dismissible={!busy}
      footer={
        <>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={busy}
            onClick={onClose}
          >
            Voltar
          </button>
          <BusyButton
            className="kit-button kit-button-primary"
            busy={busy}
            busyLabel="Abrindo…"
            disabled={!overview || refusal !== null}
            onClick={() => void submit()}
          >
            ABRIR CAIXA
          </BusyButton>
        </>
      }
    >
      <dl className="cash-figures">
        <div>
          <dt>Caixa compartilhado</dt>
          <dd>{configured && overview ? terminal_name(overview, configured.terminal_id) : "—"}</dd>
        </div>
        <div>
          <dt>Data e hora</dt>
          <dd>{format_date_time(new Date())}</dd>
        </div>
      </dl>
      <div className="kit-field">
        <label htmlFor="cash-opening-amount">Valor inicial / Fundo de troco</label>
        <input
          id="cash-opening-amount"
          ref={field}
          autoFocus
          inputMode="decimal"
          value={amount}
          disabled={kept !== null || busy}
          onChange={(event) => setAmount(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              void submit();
            }
          }}
        />
        <small className="kit-field-hint">
          Informe o dinheiro físico disponível. Pode ser R$ 0,00.
        </small>
      </div>
      <NoticeLine text={refusal} />
      <FailureLine failure={error} />
    </Dialog>
  );
}
