// "Orçamentos": the saved quotes from the interface preferences, with their filters, the quote
// editor on a quote, its approval as an order and its cancellation, each kept per revision.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { new_operation_id } from "../kit/attempt";
import { format_date_time } from "../kit/dates";
import { EVENTS, useWindowEvents } from "../kit/events";
import { failure_text } from "../kit/failure";
import { FailureLine } from "../kit/lines";
import { format_money_cents } from "../kit/money";
import { invoke_command } from "../native/channel";
import type { SessionView } from "../shell/session";
import type { OrderHead } from "./open_orders";

const QUOTE_STATUS: Record<string, string> = {
  pending: "Pendente",
  converted_order: "Convertido em pedido",
  converted_sale: "Convertido em venda",
  cancelled: "Cancelado",
};
const PER_PAGE = 30;

export default function SavedQuotes({
  session,
  onOpenQuote,
}: {
  session: SessionView;
  onOpenQuote: (quote: unknown) => void;
}) {
  const store = session.storeId;
  const [quotes, setQuotes] = useState<OrderHead[]>([]);
  const [error, setError] = useState("");
  const [text, setText] = useState("");
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [page, setPage] = useState(1);
  const [busy, setBusy] = useState(false);
  const kept = useRef(new Map<string, { operation: string; document: Record<string, unknown> }>());

  const load = useCallback(() => {
    invoke_command("ux_read", { store }).then(
      (answer) => {
        const list = (answer as { quotes?: unknown } | null)?.quotes;
        setQuotes(Array.isArray(list) ? (list as OrderHead[]) : []);
        setError("");
      },
      (failure) => setError(failure_text(failure)),
    );
  }, [store]);
  useEffect(() => load(), [load]);
  useWindowEvents([EVENTS.syncResult, EVENTS.outboxChanged], load);

  const listed = useMemo(
    () =>
      quotes.filter((q) => {
        const day = (q.document.occurred_at ?? "").slice(0, 10);
        if (from && (!day || day < from)) return false;
        if (to && (!day || day > to)) return false;
        const hay = [
          q.document.customer ?? "",
          ...(q.document.custom_fields ?? []).map((f) => f.value),
        ]
          .join(" ")
          .toLowerCase();
        return hay.includes(text.toLowerCase());
      }),
    [quotes, from, to, text],
  );
  const page_count = Math.max(1, Math.ceil(listed.length / PER_PAGE));
  const current = Math.min(Math.max(page, 1), page_count);

  const commit = async (
    quote: OrderHead,
    action: "quote_order" | "cancel_quote",
    question: string,
  ) => {
    if (busy || !window.confirm(question)) return;
    setBusy(true);
    const key = `${action}:${quote.entity_id}:${quote.revision}`;
    const attempt = kept.current.get(key) ?? {
      operation: new_operation_id(),
      document:
        action === "quote_order"
          ? { ...quote.document, converted_order_id: new_operation_id() }
          : { ...quote.document },
    };
    kept.current.set(key, attempt);
    try {
      await invoke_command("pdv_commit", {
        store,
        command: {
          operation: attempt.operation,
          action,
          entity: quote.entity_id,
          expected_revision: quote.revision,
          operator: session.operatorId,
          document: attempt.document as never,
          reason: "",
        },
      });
      load();
    } catch (failure) {
      setError(failure_text(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="sales-list" aria-label="Orçamentos">
      <FailureLine failure={error} />
      <div className="sales-filters">
        <input
          type="search"
          aria-label="Cliente ou identificação"
          placeholder="Cliente ou identificação"
          value={text}
          onChange={(event) => (setText(event.target.value), setPage(1))}
        />
        <input
          type="date"
          aria-label="Data inicial"
          value={from}
          onChange={(e) => (setFrom(e.target.value), setPage(1))}
        />
        <input
          type="date"
          aria-label="Data final"
          value={to}
          onChange={(e) => (setTo(e.target.value), setPage(1))}
        />
      </div>
      {quotes.length === 0 ? (
        <p className="kit-empty">Nenhum orçamento cadastrado.</p>
      ) : (
        <table className="kit-table">
          <thead>
            <tr>
              <th scope="col">Data</th>
              <th scope="col">Cliente</th>
              <th scope="col">Total</th>
              <th scope="col">Status</th>
              <th scope="col">Ações</th>
            </tr>
          </thead>
          <tbody>
            {listed.slice((current - 1) * PER_PAGE, current * PER_PAGE).map((q) => {
              const status = q.document.status ?? "";
              const troubled = q.sync_status === "conflict" || q.sync_status === "error";
              const actionable = status === "pending" && !troubled && !busy;
              return (
                <tr key={q.entity_id}>
                  <td>{format_date_time(q.document.occurred_at)}</td>
                  <td>{q.document.customer || "—"}</td>
                  <td>{format_money_cents(Number(q.document.total_cents) || 0)}</td>
                  <td>
                    {(QUOTE_STATUS[status] ?? status) + (troubled ? " · conferir conflito" : "")}
                  </td>
                  <td className="sales-actions-cell">
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      onClick={() =>
                        invoke_command("print_open", { sale: q.entity_id, kind: "quote" }).catch(
                          (f) => setError(failure_text(f)),
                        )
                      }
                    >
                      Imprimir orçamento
                    </button>
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      disabled={!actionable}
                      onClick={() => onOpenQuote(q)}
                    >
                      Editar / Converter em venda
                    </button>
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      disabled={!actionable}
                      onClick={() =>
                        void commit(
                          q,
                          "quote_order",
                          "Aprovar este orçamento e converter em pedido em aberto?",
                        )
                      }
                    >
                      Aprovar → Pedido
                    </button>
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      disabled={!actionable}
                      onClick={() =>
                        void commit(
                          q,
                          "cancel_quote",
                          "Cancelar este orçamento? o histórico será preservado.",
                        )
                      }
                    >
                      Cancelar
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <nav className="kit-pager" aria-label="Páginas de orçamentos">
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={current <= 1}
          onClick={() => setPage(current - 1)}
        >
          Anterior
        </button>
        <span>{`Página ${current}`}</span>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={current >= page_count}
          onClick={() => setPage(current + 1)}
        >
          Próxima
        </button>
      </nav>
    </section>
  );
}
