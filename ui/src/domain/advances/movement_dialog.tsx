// The movement dialog of an order's advances: a receipt, a credit used, a reversal, a pending
// refund paid or an allocation of what is held, each confirmed once; the history with what each
// entry offers; and the receipt's sheet when it was not printed.
import { useEffect, useRef, useState } from "react";
import { format_date_time } from "../../kit/dates";
import { Dialog } from "../../kit/dialog";
import { failure_has, failure_text } from "../../kit/failure";
import { SelectField, TextField } from "../../kit/fields";
import { BusyButton, FailureLine, NoticeLine } from "../../kit/lines";
import { format_money_cents } from "../../kit/money";
import { new_operation_id } from "../../kit/attempt";
import { CASH_CLOSED, read_sale_ready } from "../cash/access";
import {
  ALREADY_RECORDED_TEXT,
  confirm_movement,
  load_attempt,
  native_invoke,
  print_failure_text,
  STORED_ATTEMPT_TEXT,
  UNREADABLE_ATTEMPT_TEXT,
  window_storage,
  type Stored,
} from "./attempts";
import { HistoryView, ReceiptSheet } from "./history_view";
import {
  ADVANCE_METHODS,
  build_command,
  can_confirm,
  dialog_description,
  DIALOG_TITLES,
  empty_form,
  form_for_entry,
  form_from_command,
  METHOD_LABELS,
  movement_summary,
  type AdvanceCommand,
  type AdvancesView,
  type HistoryEntry,
  type MovementForm,
} from "./model";
import { ReviewDialog } from "./review_dialog";

export type DialogStart = { kind: "form"; form: MovementForm } | { kind: "history" };

type Shown = { kind: "form" } | { kind: "history" } | { kind: "receipt"; lines: string[] };

export function MovementDialog({
  store,
  view,
  start,
  onClose,
  onSaved,
}: {
  store: string;
  view: AdvancesView;
  start: DialogStart;
  onClose: () => void;
  /** A movement was recorded: the owner reads the view again and raises its events. */
  onSaved: () => void;
}) {
  const snapshot = view.snapshot;
  const order = snapshot.order ?? "";
  const storage = window_storage();
  const [shown, setShown] = useState<Shown>({
    kind: start.kind === "history" ? "history" : "form",
  });
  const [stored, setStored] = useState<Stored<AdvanceCommand>>(() =>
    load_attempt(storage, store, order),
  );
  const [form, setForm] = useState<MovementForm>(() => {
    if (stored.kind === "stored") return form_from_command(stored.value);
    return start.kind === "form" ? start.form : empty_form("receive");
  });
  const [cashText, setCashText] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [reviewing, setReviewing] = useState<HistoryEntry | null>(null);
  const running = useRef(false);

  useEffect(() => {
    let live = true;
    read_sale_ready(store).then(
      (id) => live && setCashText(`Caixa associado: ${id}`),
      (failure) =>
        live &&
        setCashText(
          failure_has(failure, CASH_CLOSED)
            ? "Caixa aberto obrigatório para movimentar dinheiro"
            : failure_text(failure),
        ),
    );
    return () => {
      live = false;
    };
  }, [store]);

  const attempt = stored.kind === "stored" ? stored.value : null;
  const locked = confirming || attempt !== null;
  const change = (patch: Partial<MovementForm>) => setForm((current) => ({ ...current, ...patch }));

  const confirm = async () => {
    if (running.current || !can_confirm(form, snapshot, false, attempt !== null)) return;
    running.current = true;
    setConfirming(true);
    setError("");
    setNotice("");
    const command = attempt ?? build_command(new_operation_id(), form, snapshot);
    try {
      const outcome = await confirm_movement(native_invoke, storage, store, command);
      if (outcome.kind === "unknown") {
        setStored({ kind: "stored", value: command });
        setError(outcome.failure);
        return;
      }
      setStored({ kind: "none" });
      if (outcome.kind === "refused") {
        setError(outcome.failure);
        return;
      }
      onSaved();
      if (outcome.kind === "already recorded") {
        setError(outcome.failure);
        setNotice(ALREADY_RECORDED_TEXT);
        return;
      }
      if (outcome.printed || outcome.lines === null) {
        if (outcome.printFailure) setError(print_failure_text(outcome.printFailure));
        else onClose();
        return;
      }
      if (outcome.printFailure) setError(print_failure_text(outcome.printFailure));
      setShown({ kind: "receipt", lines: outcome.lines });
    } catch (failure) {
      setError(failure_text(failure));
    } finally {
      running.current = false;
      setConfirming(false);
    }
  };

  const reprint = async (entry: HistoryEntry) => {
    setError("");
    try {
      const answer = (await native_invoke("order_advance_print", {
        store,
        operation: entry.operation,
        manual: true,
      })) as { printed?: unknown; lines?: unknown; error?: unknown } | null;
      if (typeof answer?.error === "string" && answer.error) setError(answer.error);
      if (answer?.printed !== true && Array.isArray(answer?.lines)) {
        setShown({ kind: "receipt", lines: answer.lines.map(String) });
      }
    } catch (failure) {
      setError(failure_text(failure));
    }
  };

  const on_entry = (action: "review" | "receipt" | "reverse" | "refund", entry: HistoryEntry) => {
    if (action === "review") return setReviewing(entry);
    if (action === "receipt") return void reprint(entry);
    const again = load_attempt(storage, store, order);
    setStored(again);
    setForm(
      again.kind === "stored" ? form_from_command(again.value) : form_for_entry(action, entry),
    );
    setShown({ kind: "form" });
  };

  const title =
    shown.kind === "history"
      ? DIALOG_TITLES.history
      : shown.kind === "receipt"
        ? DIALOG_TITLES.receipt
        : DIALOG_TITLES[form.action];
  const footer =
    shown.kind === "form" ? (
      <>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={confirming}
          onClick={onClose}
        >
          Voltar
        </button>
        <BusyButton
          className="kit-button kit-button-primary"
          busy={confirming}
          busyLabel="Confirmando…"
          disabled={!can_confirm(form, snapshot, confirming, attempt !== null)}
          onClick={() => void confirm()}
        >
          {attempt ? "Repetir a mesma confirmação" : "Confirmar lançamento"}
        </BusyButton>
      </>
    ) : shown.kind === "receipt" ? (
      <button type="button" className="kit-button kit-button-primary" onClick={onClose}>
        Concluir
      </button>
    ) : (
      <button type="button" className="kit-button kit-button-quiet" onClick={onClose}>
        Voltar
      </button>
    );

  return (
    <Dialog
      open
      wide={shown.kind === "history"}
      title={title}
      description={dialog_description(snapshot)}
      dismissible={!confirming}
      onClose={onClose}
      footer={footer}
    >
      {shown.kind === "form" ? (
        <MovementFields
          form={form}
          view={view}
          locked={locked}
          cashText={cashText}
          storedText={
            attempt
              ? STORED_ATTEMPT_TEXT
              : stored.kind === "unreadable"
                ? UNREADABLE_ATTEMPT_TEXT
                : ""
          }
          onChange={change}
        />
      ) : shown.kind === "history" ? (
        <HistoryView snapshot={snapshot} busy={confirming} onAction={on_entry} />
      ) : (
        <ReceiptSheet lines={shown.lines} />
      )}
      <NoticeLine text={notice} />
      <FailureLine failure={error} />
      {reviewing ? (
        <ReviewDialog
          store={store}
          snapshot={snapshot}
          entry={reviewing}
          onClose={() => setReviewing(null)}
          onSaved={onSaved}
        />
      ) : null}
    </Dialog>
  );
}

const METHOD_CHOICES = ADVANCE_METHODS.map((m) => ({ value: m, label: METHOD_LABELS[m] }));

function MovementFields({
  form,
  view,
  locked,
  cashText,
  storedText,
  onChange,
}: {
  form: MovementForm;
  view: AdvancesView;
  locked: boolean;
  cashText: string;
  storedText: string;
  onChange: (patch: Partial<MovementForm>) => void;
}) {
  const snapshot = view.snapshot;
  const credits = snapshot.credits ?? [];
  const summary = movement_summary(form, snapshot);
  const incoming = form.action === "receive" || form.action === "credit_use";
  const fixed = form.action === "reverse" || form.action === "refund_execute";
  return (
    <div className="advance-form">
      {storedText ? <p className="kit-notice">{storedText}</p> : null}
      <p>{cashText}</p>
      {incoming && credits.length > 0 ? (
        <SelectField
          label="Origem"
          value={form.action === "credit_use" ? (form.source ?? "") : ""}
          disabled={locked}
          choices={[
            { value: "", label: "Novo recebimento" },
            ...credits.map((c) => ({
              value: c.source,
              label: `Crédito disponível: ${format_money_cents(c.amount_cents)} · ${c.source.slice(0, 8)}`,
            })),
          ]}
          onChange={(source) =>
            onChange(
              source ? { action: "credit_use", source } : { action: "receive", source: null },
            )
          }
        />
      ) : null}
      <p>{`Operador identificado pela sessão. Data e hora: ${format_date_time(
        new Date(),
      )} — confirmação automática no recebimento.`}</p>
      {form.action === "allocate" ? (
        <>
          <TextField
            label="Devolver agora"
            value={form.refund}
            disabled={locked}
            onChange={(refund) => onChange({ refund })}
          />
          <TextField
            label="Crédito ao cliente"
            value={form.credit}
            disabled={locked}
            onChange={(credit) => onChange({ credit })}
          />
          <TextField
            label="Retenção justificada"
            value={form.retain}
            disabled={locked}
            onChange={(retain) => onChange({ retain })}
          />
          <TextField
            label="Devolução pendente"
            value={form.pending}
            disabled={locked}
            onChange={(pending) => onChange({ pending })}
          />
        </>
      ) : (
        <TextField
          label="Valor (R$)"
          value={form.amount}
          disabled={locked}
          readOnly={fixed}
          onChange={(amount) => onChange({ amount })}
        />
      )}
      {form.action !== "credit_use" ? (
        <SelectField
          label="Forma de pagamento / devolução"
          value={form.method}
          disabled={locked || form.action === "reverse"}
          choices={METHOD_CHOICES}
          onChange={(method) => onChange({ method: method as MovementForm["method"] })}
        />
      ) : null}
      <label className="kit-field">
        <span>
          {incoming
            ? "Observação (opcional)"
            : "Justificativa e fundamento da destinação (obrigatórios)"}
        </span>
        <textarea
          maxLength={500}
          value={form.note}
          disabled={locked}
          onChange={(event) => onChange({ note: event.target.value })}
        />
      </label>
      <dl className="order-advances-figures">
        <dt>Valor do pedido:</dt>
        <dd>{format_money_cents(summary.orderTotal)}</dd>
        <dt>Recebido anteriormente:</dt>
        <dd>{format_money_cents(summary.before)}</dd>
        <dt>{summary.entryLabel}</dt>
        <dd>{format_money_cents(summary.entry)}</dd>
        <dt>Total recebido após lançamento:</dt>
        <dd>{format_money_cents(summary.after)}</dd>
        <dt>Saldo restante:</dt>
        <dd>{format_money_cents(summary.remaining)}</dd>
      </dl>
    </div>
  );
}
