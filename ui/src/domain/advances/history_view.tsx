// The advances history of an order: what came in and went out, then each entry, newest first, with
// the actions it offers.
import { format_date_time } from "../../kit/dates";
import { format_money_cents } from "../../kit/money";
import {
  cents,
  entry_actions,
  entry_amount,
  kind_label,
  method_label,
  SYNC_LABELS,
  type AdvanceSnapshot,
  type EntryAction,
  type HistoryEntry,
} from "./model";

const ACTION_LABELS: Record<Exclude<EntryAction, "waiting">, string> = {
  review: "Revisar recebimento",
  receipt: "Comprovante",
  reverse: "Estornar",
  refund: "Executar devolução",
};

export function HistoryView({
  snapshot,
  busy,
  onAction,
}: {
  snapshot: AdvanceSnapshot;
  busy: boolean;
  onAction: (action: Exclude<EntryAction, "waiting">, entry: HistoryEntry) => void;
}) {
  const entries = [...(snapshot.history ?? [])].reverse();
  return (
    <div className="advance-history">
      <dl className="order-advances-figures">
        <dt>Recebido</dt>
        <dd>{format_money_cents(cents(snapshot.received_cents))}</dd>
        <dt>Devolvido</dt>
        <dd>{format_money_cents(cents(snapshot.refunded_cents))}</dd>
        <dt>Disponível</dt>
        <dd>{format_money_cents(cents(snapshot.available_cents))}</dd>
      </dl>
      <p>{`Crédito gerado: ${format_money_cents(cents(snapshot.credit_cents))}`}</p>
      <p>{`Retido: ${format_money_cents(cents(snapshot.retained_cents))}`}</p>
      <p>{`Devolução pendente: ${format_money_cents(cents(snapshot.pending_refund_cents))}`}</p>
      <ol className="advance-history-entries">
        {entries.map((entry, index) => {
          const d = entry.document ?? {};
          const actions = entry_actions(entry, snapshot);
          const synced = entry.sync_state === "synced";
          return (
            <li key={entry.operation ?? index} className="advance-history-entry">
              <p>
                <strong>{kind_label(entry.kind)}</strong>{" "}
                <span>{format_date_time(entry.captured_at ?? null)}</span>
              </p>
              <p>{`${format_money_cents(entry_amount(entry))} · ${
                method_label(d.method) ?? "Crédito / destinação"
              }`}</p>
              <p>{`Operador: ${entry.operator ?? "—"} · Caixa: ${
                entry.session || "Sem nova movimentação de caixa"
              }`}</p>
              <p className={synced ? "advance-synced" : undefined}>
                {SYNC_LABELS[entry.sync_state ?? ""] ?? entry.sync_state ?? ""}
              </p>
              {d.note ? <p>{d.note}</p> : null}
              <p>{`Lançamento: ${entry.operation ?? "—"}`}</p>
              {entry.kind === "allocate" ? (
                <p>
                  {`Devolução: ${format_money_cents(cents(d.refund_cents))} · Crédito: ${format_money_cents(
                    cents(d.credit_cents),
                  )} · Retenção: ${format_money_cents(cents(d.retain_cents))} · Pendente: ${format_money_cents(
                    cents(d.pending_refund_cents),
                  )}`}
                </p>
              ) : null}
              <div className="advance-history-actions">
                {actions.map((action) =>
                  action === "waiting" ? (
                    <p key={action} className="kit-notice">
                      Regularização aguardando confirmação da Central
                    </p>
                  ) : (
                    <button
                      key={action}
                      type="button"
                      className="kit-button kit-button-quiet"
                      disabled={busy}
                      onClick={() => onAction(action, entry)}
                    >
                      {ACTION_LABELS[action]}
                    </button>
                  ),
                )}
              </div>
            </li>
          );
        })}
      </ol>
    </div>
  );
}

// The receipt's text lines on a sheet as wide as 80 mm paper.
export function ReceiptSheet({ lines }: { lines: readonly string[] }) {
  return (
    <div className="advance-receipt">
      <pre className="advance-receipt-sheet" aria-label="Comprovante">
        {lines.join("\n")}
      </pre>
      <p>Comprovante não fiscal. A impressão direta usa a impressora configurada no VEXUL.</p>
    </div>
  );
}
