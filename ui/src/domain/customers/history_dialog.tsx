// A customer's purchase history, the details of one operation and the comment kept on it.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  BusyButton,
  Dialog,
  dispatch_window_event,
  EVENTS,
  failure_text,
  FailureLine,
  format_date_time,
  format_money_cents,
  invoke_command,
  LoadingLine,
  new_operation_id,
  useWindowEvents,
} from "../../kit";
import type { SaleView } from "../sales/labels";
import { SaleDetails } from "../sales/sale_view";
import { ConflictReview } from "./conflict_review";
import { history_rows, type HistoryRow } from "./history";
import { failure_branch, mask_digits, type CustomerRecord } from "./model";

const KIND_LABEL = { sale: "Venda", order: "Pedido", quote: "Orçamento" } as const;

const STATE_TEXT: Record<string, string> = {
  pending: "Salvo neste terminal. Aguardando sincronização.",
  synced: "",
};

export function OperationComment({ store, noteKey }: { store: string; noteKey: string }) {
  const [text, setText] = useState("");
  const [revision, setRevision] = useState(0);
  const [state, setState] = useState("synced");
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState("");
  const [error, setError] = useState("");
  const [review, setReview] = useState(false);
  const attempt = useRef<{ operation: string; text: string; revision: number } | null>(null);
  const reads = useRef(0);
  const busy = useRef({ editing, saving });
  busy.current = { editing, saving };

  const read = useCallback(
    (force = false) => {
      if (!force && (busy.current.editing || busy.current.saving || attempt.current)) return;
      const version = ++reads.current;
      return invoke_command("operation_note_read", { store, key: noteKey }).then(
        (answer) => {
          if (version !== reads.current) return;
          const a = answer as { document?: { text?: unknown }; revision?: number; state?: string };
          setText(typeof a.document?.text === "string" ? a.document.text : "");
          setRevision(typeof a.revision === "number" ? a.revision : 0);
          setState(a.state ?? "synced");
          return a.state;
        },
        (failure) => {
          if (version === reads.current) setError(failure_text(failure));
          throw failure;
        },
      );
    },
    [store, noteKey],
  );
  useEffect(() => {
    void read()?.catch(() => {});
  }, [read]);
  useWindowEvents([EVENTS.syncResult], () => void read()?.catch(() => {}));

  const save = async () => {
    if (saving) return;
    attempt.current ??= { operation: new_operation_id(), text, revision };
    setSaving(true);
    setError("");
    setMessage("");
    try {
      await invoke_command("ux_save", {
        store,
        key: noteKey,
        operation: attempt.current.operation,
        expected: attempt.current.revision,
        document: { text: attempt.current.text },
      });
      attempt.current = null;
      setEditing(false);
      setRevision((r) => r + 1);
      setMessage("Comentário salvo.");
      dispatch_window_event(EVENTS.outboxChanged);
      try {
        const after = await read(true);
        if (after === "pending")
          setMessage("Comentário salvo neste terminal. Aguardando sincronização.");
      } catch {
        setMessage("Comentário salvo. Reabra os detalhes para conferir a sincronização.");
      }
    } catch (failure) {
      const shown = failure_text(failure);
      const branch = failure_branch(shown);
      if (branch === "conflict") {
        attempt.current = null;
        setError(shown);
        setReview(true);
      } else if (branch === "changed") {
        attempt.current = null;
        const typed = text;
        await read(true)?.catch(() => {});
        setText(typed);
        setError(
          "O comentário foi atualizado em outra janela. Seu texto foi preservado; confira antes de salvar novamente.",
        );
      } else {
        setError(shown);
      }
    } finally {
      setSaving(false);
    }
  };

  const status =
    state in STATE_TEXT
      ? STATE_TEXT[state]
      : "Comentário salvo neste computador. A sincronização precisa ser conferida.";
  return (
    <section className="customer-comment" aria-label="Comentário desta operação">
      <h3>Comentário desta operação</h3>
      <textarea
        aria-label="Comentário desta operação"
        value={text}
        maxLength={4000}
        disabled={saving || attempt.current !== null}
        onChange={(event) => {
          setEditing(true);
          setText(event.target.value);
        }}
      />
      {status ? <p>{status}</p> : null}
      {message ? <p role="status">{message}</p> : null}
      <FailureLine failure={error} />
      <BusyButton
        className="kit-button kit-button-primary"
        busy={saving}
        busyLabel="Salvando…"
        onClick={() => void save()}
      >
        {attempt.current ? "Repetir salvamento" : "Salvar comentário"}
      </BusyButton>
      {state === "error" || state === "conflict" || review ? (
        <button type="button" className="kit-button" onClick={() => setReview(true)}>
          Revisar conflito
        </button>
      ) : null}
      {review ? (
        <ConflictReview
          store={store}
          reviewKey={noteKey}
          localText={text}
          onClose={() => setReview(false)}
          onResolved={(resolved) => {
            setReview(false);
            setEditing(false);
            setError("");
            setMessage(resolved);
            void read(true)?.catch(() => {});
          }}
        />
      ) : null}
    </section>
  );
}

// A sale of the history in the sales list's own view, read from the sales this terminal keeps.
function RecordedSale({ store, row }: { store: string; row: HistoryRow }) {
  const [sale, setSale] = useState<SaleView | null>(null);
  const [error, setError] = useState("");
  useEffect(() => {
    let alive = true;
    invoke_command("sale_view", { store, sale: row.id }).then(
      (answer) => {
        if (!alive) return;
        const found = answer as SaleView | null;
        if (found && typeof found === "object" && found.id === row.id) setSale(found);
        else setError("Venda não encontrada neste terminal.");
      },
      (failure) => {
        if (alive) setError(failure_text(failure));
      },
    );
    return () => {
      alive = false;
    };
  }, [store, row.id]);
  if (sale) return <SaleDetails sale={sale} />;
  if (!error) return <LoadingLine />;
  return (
    <>
      <FailureLine failure={error} />
      <p>{`Venda ${row.id}`}</p>
      <p>{row.items}</p>
      <p>{`Total: ${format_money_cents(row.totalCents)}`}</p>
    </>
  );
}

const FIELD_LABELS: Array<[string, string, ((v: string) => string)?]> = [
  ["phone", "Telefone", (v) => mask_digits("phone", v)],
  ["cpf", "CPF", (v) => mask_digits("cpf", v)],
  ["cnpj", "CNPJ", (v) => mask_digits("cnpj", v)],
  ["email", "E-mail"],
  ["city", "Cidade"],
];

export function HistoryDialog({
  store,
  customer,
  onClose,
}: {
  store: string;
  customer: CustomerRecord;
  onClose: () => void;
}) {
  const [rows, setRows] = useState<HistoryRow[] | null>(null);
  const [error, setError] = useState("");
  const [details, setDetails] = useState<HistoryRow | null>(null);
  const name = typeof customer.name === "string" ? customer.name : "";
  useEffect(() => {
    invoke_command("customer_history", { store, customer: customer.id }).then(
      (answer) => setRows(history_rows({ id: customer.id, name }, answer as never)),
      (failure) => setError(failure_text(failure)),
    );
  }, [store, customer.id, name]);
  const created = typeof customer.created_at === "string" ? customer.created_at : "";
  const notes = typeof customer.notes === "string" && customer.notes ? customer.notes : "—";
  return (
    <Dialog open wide title={name} onClose={onClose}>
      <dl className="customer-summary">
        {FIELD_LABELS.map(([key, label, shown]) => {
          const value = typeof customer[key] === "string" ? (customer[key] as string) : "";
          return (
            <div key={key}>
              <dt>{label}</dt>
              <dd>{value ? (shown ? shown(value) : value) : "—"}</dd>
            </div>
          );
        })}
      </dl>
      <p>{created ? `Cadastro: ${format_date_time(created)}` : "Legado — data não disponível"}</p>
      <p>{`Observações: ${notes}`}</p>
      <FailureLine failure={error} />
      {!rows && !error ? <LoadingLine /> : null}
      {rows && rows.length === 0 ? <p>Nenhuma operação encontrada neste terminal.</p> : null}
      {rows && rows.length ? (
        <ul className="customer-history" aria-label="Histórico do cliente">
          {rows.map((row) => (
            <li key={`${row.kind}:${row.id}`}>
              <strong>
                {`${KIND_LABEL[row.kind]} · ${row.occurredAt ? format_date_time(row.occurredAt) : "Legado"}`}
              </strong>
              {row.byName ? <em> Vínculo por nome legado; conferir identidade</em> : null}
              <div>{row.items}</div>
              <div>{`${format_money_cents(row.totalCents)} · ${row.status}${row.notes ? ` · ${row.notes}` : ""}`}</div>
              <button type="button" className="kit-button" onClick={() => setDetails(row)}>
                Abrir detalhes
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {details ? (
        <Dialog open wide title="Detalhes da operação original" onClose={() => setDetails(null)}>
          {details.kind === "sale" ? (
            <RecordedSale store={store} row={details} />
          ) : (
            <>
              <p>{`${KIND_LABEL[details.kind]} ${details.id}`}</p>
              <p>{name}</p>
              {details.lines.map((line, i) => (
                <p key={i}>{line}</p>
              ))}
              <p>{`Total: ${format_money_cents(details.totalCents)}`}</p>
              {details.notes ? <p>{details.notes}</p> : null}
              <p>{details.status}</p>
            </>
          )}
          <OperationComment
            store={store}
            noteKey={`operation_note:${customer.id}:${details.kind}:${details.id}`}
          />
        </Dialog>
      ) : null}
    </Dialog>
  );
}
