// "SINAIS / PAGAMENTOS RECEBIDOS": the money an order holds, with the movements it takes. Beside
// the order editor (which can save a new order first), in the order consultation and in the cash
// screen; the allocation dialog that a cancellation opens is here too.
import { useEffect, useRef, useState } from "react";
import { Dialog } from "../../kit/dialog";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { FailureLine, LoadingLine, NoticeLine } from "../../kit/lines";
import { format_money_cents } from "../../kit/money";
import { MovementDialog, type DialogStart } from "./movement_dialog";
import {
  empty_form,
  panel_figures,
  panel_notices,
  register_disabled,
  register_step,
  regularise_offered,
  SAVE_CHANGES_TEXT,
  SAVE_FIRST_TEXT,
  type AdvancesView,
} from "./model";
import { useAdvancesView } from "./use_advances_view";
import "./advances.css";

export function raise_advance_events(): void {
  dispatch_window_event(EVENTS.outboxChanged);
  dispatch_window_event(EVENTS.cashChanged);
}

export function AdvancesPanel({
  store,
  order,
  totalCents,
  onSaveFirst,
  onView,
}: {
  store: string;
  /** Absent for an order never saved. */
  order: string | null;
  totalCents: number;
  /** Saves the order without closing its editor and answers its id. */
  onSaveFirst?: () => Promise<string | null>;
  onView?: (view: AdvancesView) => void;
}) {
  const [saved, setSaved] = useState<string | null>(null);
  const current = order ?? saved;
  const { view, error } = useAdvancesView(store, current, onView);
  const [dialog, setDialog] = useState<DialogStart | null>(null);
  const [waitingToOpen, setWaitingToOpen] = useState(false);
  const [notice, setNotice] = useState("");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (waitingToOpen && view && view.snapshot.order === current) {
      setWaitingToOpen(false);
      setDialog({ kind: "form", form: empty_form("receive") });
    }
  }, [waitingToOpen, view, current]);

  const register = async () => {
    setNotice("");
    const step = register_step(current, view, totalCents);
    if (step === "save changes") return setNotice(SAVE_CHANGES_TEXT);
    if (step === "open") return setDialog({ kind: "form", form: empty_form("receive") });
    if (!onSaveFirst) return setNotice(SAVE_FIRST_TEXT);
    setSaving(true);
    try {
      const id = await onSaveFirst();
      if (!id) return setNotice(SAVE_FIRST_TEXT);
      setSaved(id);
      setWaitingToOpen(true);
    } catch {
      setNotice(SAVE_FIRST_TEXT);
    } finally {
      setSaving(false);
    }
  };

  const figures = view ? panel_figures(view.snapshot, totalCents) : null;
  return (
    <section className="order-advances" aria-label="Sinais e pagamentos recebidos">
      <h3>SINAIS / PAGAMENTOS RECEBIDOS</h3>
      <FailureLine failure={error} />
      {current && !view && !error ? <LoadingLine /> : null}
      {view && figures ? (
        <>
          <dl className="order-advances-figures">
            <dt>Total</dt>
            <dd>{format_money_cents(figures.total)}</dd>
            <dt>{figures.heldLabel}</dt>
            <dd>{format_money_cents(figures.held)}</dd>
            <dt>Saldo</dt>
            <dd>{format_money_cents(figures.balance)}</dd>
          </dl>
          <p>{figures.countText}</p>
          {panel_notices(view.snapshot, totalCents).map((text) => (
            <p key={text} className="kit-notice">
              {text}
            </p>
          ))}
        </>
      ) : null}
      <div className="order-advances-actions">
        <button
          type="button"
          className="kit-button"
          disabled={saving || register_disabled(view)}
          onClick={() => void register()}
        >
          + Registrar sinal
        </button>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={!view}
          onClick={() => setDialog({ kind: "history" })}
        >
          Histórico
        </button>
        {regularise_offered(view) ? (
          <button
            type="button"
            className="kit-button kit-button-quiet"
            onClick={() => setDialog({ kind: "form", form: empty_form("allocate") })}
          >
            Regularizar valores / preparar cancelamento
          </button>
        ) : null}
      </div>
      <NoticeLine text={notice} />
      {dialog && view ? (
        <MovementDialog
          store={store}
          view={view}
          start={dialog}
          onClose={() => setDialog(null)}
          onSaved={raise_advance_events}
        />
      ) : null}
    </section>
  );
}

// Where the money of an order being cancelled goes: the allocation dialog over the order's view.
// `onAllocated` once an allocation was recorded and the dialog closed; `onClose` otherwise.
export function AllocationDialog({
  store,
  order,
  onAllocated,
  onClose,
}: {
  store: string;
  order: string;
  onAllocated: () => void;
  onClose: () => void;
}) {
  const { view, error } = useAdvancesView(store, order);
  const allocated = useRef(false);
  if (!view) {
    return (
      <Dialog open title="Destinação dos valores recebidos" onClose={onClose}>
        {error ? <FailureLine failure={error} /> : <LoadingLine />}
      </Dialog>
    );
  }
  return (
    <MovementDialog
      store={store}
      view={view}
      start={{ kind: "form", form: empty_form("allocate") }}
      onSaved={() => {
        allocated.current = true;
        raise_advance_events();
      }}
      onClose={() => (allocated.current ? onAllocated() : onClose())}
    />
  );
}
