// "Orçamentos": the saved quotes from the interface preferences, with their filters, the quote
// editor on a quote, its approval as an order and its cancellation, each kept per revision.
import { useCallback, useEffect, useMemo, useState } from "react";
import { new_operation_id } from "../../kit/attempt";
import { format_date_time } from "../../kit/dates";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { FailureLine } from "../../kit/lines";
import { DataTable, Pager, type Column } from "../../kit/list";
import { format_money_cents } from "../../kit/money";
import { paginate_rows } from "../../kit/paging";
import { ListFilters } from "./list_filters";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import { A4Dialog } from "../../domain/print/a4_dialog";
import { head_view, type DocumentView } from "../../domain/print/document_view";
import { WhatsAppButton } from "../../domain/print/whatsapp_button";
import { commit_head_action, useRevisionAttempts } from "./head_actions";
import { field_values, type OrderHead } from "../../domain/sales/order_heads";

const QUOTE_STATUS: Record<string, string> = {
  pending: "Pendente",
  converted_order: "Convertido em pedido",
  converted_sale: "Convertido em venda",
  cancelled: "Cancelado",
};

interface QuoteFilter {
  text: string;
  from: string;
  to: string;
}

// The saved quotes compare the first ten characters of the stored timestamp.
export function quote_listed(quote: OrderHead, filter: QuoteFilter): boolean {
  const day = (quote.document.occurred_at ?? "").slice(0, 10);
  if (filter.from && (!day || day < filter.from)) return false;
  if (filter.to && (!day || day > filter.to)) return false;
  const haystack = [quote.document.customer ?? "", ...field_values(quote.document)]
    .join(" ")
    .toLowerCase();
  return haystack.includes(filter.text.toLowerCase());
}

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
  const [filter, setFilter] = useState<QuoteFilter>({ text: "", from: "", to: "" });
  const [page, setPage] = useState(1);
  const [busy, setBusy] = useState(false);
  const [a4, setA4] = useState<DocumentView | null>(null);
  const attempts = useRevisionAttempts();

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

  const listed = useMemo(() => quotes.filter((q) => quote_listed(q, filter)), [quotes, filter]);
  const pagination = paginate_rows(listed, page);
  const set_filter = (change: Partial<QuoteFilter>) => {
    setFilter((current) => ({ ...current, ...change }));
    setPage(1);
  };

  const commit = async (
    quote: OrderHead,
    action: "quote_order" | "cancel_quote",
    question: string,
  ) => {
    if (busy || !window.confirm(question)) return;
    setBusy(true);
    // The approval's order id belongs to the attempt: a retry converts into the same order.
    const attempt = attempts(`${action}:${quote.entity_id}:${quote.revision}`, () =>
      action === "quote_order"
        ? { ...quote.document, converted_order_id: new_operation_id() }
        : { ...quote.document },
    );
    try {
      const answer = await commit_head_action(store, session.operatorId, quote, action, attempt);
      setError("");
      if (answer)
        setQuotes((current) => current.map((q) => (q.entity_id === answer.entity_id ? answer : q)));
    } catch (failure) {
      setError(failure_text(failure));
    } finally {
      setBusy(false);
    }
  };

  const columns: Column<OrderHead>[] = [
    { key: "date", header: "Data", cell: (q) => format_date_time(q.document.occurred_at) },
    { key: "customer", header: "Cliente", cell: (q) => q.document.customer || "—" },
    {
      key: "total",
      header: "Total",
      cell: (q) => format_money_cents(Number(q.document.total_cents) || 0),
    },
    {
      key: "status",
      header: "Status",
      cell: (q) => {
        const status = q.document.status ?? "";
        const troubled = q.sync_status === "conflict" || q.sync_status === "error";
        return (QUOTE_STATUS[status] ?? status) + (troubled ? " · conferir conflito" : "");
      },
    },
    {
      key: "actions",
      header: "Ações",
      className: "sales-actions-cell",
      cell: (q) => {
        const troubled = q.sync_status === "conflict" || q.sync_status === "error";
        const actionable = q.document.status === "pending" && !troubled && !busy;
        const view = head_view(q, "quote");
        return (
          <>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => setA4(view)}
            >
              A4
            </button>
            <WhatsAppButton session={session} view={view} />
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() =>
                invoke_command("print_open", { sale: q.entity_id, kind: "quote" }).then(
                  () => setError(""),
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
          </>
        );
      },
    },
  ];

  return (
    <section className="sales-list" aria-label="Orçamentos">
      <FailureLine failure={error} />
      <ListFilters filter={filter} searchLabel="Cliente ou identificação" onChange={set_filter} />
      {quotes.length === 0 ? (
        <p className="kit-empty">Nenhum orçamento cadastrado.</p>
      ) : (
        <DataTable columns={columns} rows={pagination.rows} rowKey={(q) => q.entity_id} />
      )}
      <Pager
        pagination={pagination}
        onPage={setPage}
        summary={`Página ${pagination.page}`}
        label="Páginas de orçamentos"
      />
      {a4 ? <A4Dialog open session={session} view={a4} onClose={() => setA4(null)} /> : null}
    </section>
  );
}
