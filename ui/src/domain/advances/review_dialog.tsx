// "Conferir recebimento em conflito": an administrator confirms that a receipt the Central refused
// was really received, with a justification; the review is stored before it is sent and repeated
// unchanged until its outcome is known.
import { useRef, useState } from "react";
import { Dialog } from "../../kit/dialog";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { CheckboxField } from "../../kit/fields";
import { BusyButton, FailureLine } from "../../kit/lines";
import { format_money_cents } from "../../kit/money";
import {
  confirm_review,
  load_review,
  native_invoke,
  new_review,
  window_storage,
  type ReviewAttempt,
} from "./attempts";
import { cents, order_label, type AdvanceSnapshot, type HistoryEntry } from "./model";

export function can_confirm_review(confirmed: boolean, reason: string, busy: boolean): boolean {
  return !busy && confirmed && reason.trim().length >= 5;
}

export function ReviewDialog({
  store,
  snapshot,
  entry,
  onClose,
  onSaved,
}: {
  store: string;
  snapshot: AdvanceSnapshot;
  entry: HistoryEntry;
  onClose: () => void;
  onSaved: () => void;
}) {
  const source = entry.operation ?? "";
  const storage = window_storage();
  const [stored, setStored] = useState<ReviewAttempt | null>(() => {
    const found = load_review(storage, store, source);
    return found.kind === "stored" ? found.value : null;
  });
  const [confirmed, setConfirmed] = useState(stored?.confirmed ?? false);
  const [reason, setReason] = useState(stored?.reason ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);

  const confirm = async () => {
    if (running.current) return;
    if (!stored && !can_confirm_review(confirmed, reason, false)) return;
    running.current = true;
    setBusy(true);
    setError("");
    const review = stored ?? new_review(source, confirmed, reason);
    setStored(review);
    try {
      const outcome = await confirm_review(native_invoke, storage, store, review);
      if (outcome.kind === "confirmed") {
        dispatch_window_event(EVENTS.outboxChanged);
        onSaved();
        onClose();
        return;
      }
      setError(outcome.failure);
      if (outcome.kind === "refused") setStored(null);
    } catch (failure) {
      setError(failure_text(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const locked = stored !== null || busy;
  return (
    <Dialog
      open
      title="Conferir recebimento em conflito"
      description="Somente administrador. A operação original e a justificativa serão preservadas. Esta ação não recebe dinheiro novamente."
      dismissible={!busy}
      onClose={onClose}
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
            busyLabel="Registrando revisão…"
            disabled={!stored && !can_confirm_review(confirmed, reason, busy)}
            onClick={() => void confirm()}
          >
            {stored ? "Repetir a mesma revisão" : "Confirmar conferência e regularizar"}
          </BusyButton>
        </>
      }
    >
      <p>{`Pedido: ${order_label(snapshot)} · ${snapshot.customer || "Cliente não identificado"}`}</p>
      <p>{`Recebimento a conferir: ${format_money_cents(cents(entry.document?.amount_cents))}`}</p>
      <p>{`Confirmado na Central: ${format_money_cents(cents(snapshot.confirmed_cents))}`}</p>
      <p>{`Registrado neste computador: ${format_money_cents(cents(snapshot.available_cents))}`}</p>
      <p>{`Total do pedido: ${format_money_cents(cents(snapshot.total_cents))}`}</p>
      <p>
        A Central revalidará o pedido e o caixa original. Se houver valor recebido a mais, ele
        ficará identificado como excedente e deverá ser destinado por devolução ou crédito. Um caixa
        fechado não será reescrito.
      </p>
      <CheckboxField
        label="Confirmo que este valor foi efetivamente recebido e que conferi o lançamento original."
        checked={confirmed}
        disabled={locked}
        onChange={setConfirmed}
      />
      <label className="kit-field">
        <span>Justificativa</span>
        <textarea
          maxLength={500}
          value={reason}
          disabled={locked}
          onChange={(event) => setReason(event.target.value)}
        />
      </label>
      <FailureLine failure={error} />
    </Dialog>
  );
}
