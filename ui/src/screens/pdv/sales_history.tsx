// "Concluídas" and "Histórico de Vendas": the sales of the open cash session, with their filters,
// the sale view, and the actions on a sale (edit in its PDV window, cancel with an audited
// command, reprint).
import { useCallback, useEffect, useMemo, useState } from "react";
import { shop_day, format_date_time } from "../../kit/dates";
import { Dialog } from "../../kit/dialog";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { FailureLine, LoadingLine } from "../../kit/lines";
import { format_money_cents } from "../../kit/money";
import { paginate_rows } from "../../kit/paging";
import { ListFilters } from "./list_filters";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import { useCashState } from "../../domain/cash/readers";
import { A4Dialog } from "../../domain/print/a4_dialog";
import { sale_row_view, type DocumentView } from "../../domain/print/document_view";
import { WhatsAppButton } from "../../domain/print/whatsapp_button";
import type { OrderHead } from "../../domain/sales/order_heads";
import { CANCELLED_STATUS_CHOICES, OrderList, useOrderHeads } from "./orders";
import { SaleDetails } from "../../domain/sales/sale_view";
import "./sales.css";
import { SaleSearch } from "../../domain/sales/sale_search";
import { CancelSaleDialog } from "./cancel_sale_dialog";
import { SalesPager } from "./sales_pager";

export { SaleDetails };
import {
  document_number_label,
  LIST_METHOD_LABELS,
  payment_labels,
  sale_status_label,
  type SaleView,
} from "../../domain/sales/labels";

const RELOAD = [EVENTS.syncResult, EVENTS.salesChanged, EVENTS.outboxChanged];
const STATUS_FILTERS: Array<[string, string]> = [
  ["", "Todos os estados"],
  ["completed", "Concluída"],
  ["pending", "Pendente"],
  ["cancelled", "Cancelados"],
];

export interface SaleFilter {
  text: string;
  from: string;
  to: string;
  method: string;
  status: string;
}

// Whether a sale of the open session passes the list's filter (plain lower-casing).
export function sale_listed(sale: SaleView, session: string | null, filter: SaleFilter): boolean {
  if (!session || sale.cash_session_id !== session) return false;
  const day = sale.occurred_at ? shop_day(sale.occurred_at) : null;
  if (filter.from || filter.to) {
    if (!day) return false;
    if (filter.from && day < filter.from) return false;
    if (filter.to && day > filter.to) return false;
  }
  if (filter.method && !sale.payments.some((p) => p.method === filter.method)) return false;
  if (filter.status && sale.status !== filter.status) return false;
  const haystack = [sale.customer ?? "", sale.id, sale.operator_id, payment_labels(sale.payments)]
    .join(" ")
    .toLowerCase();
  return haystack.includes(filter.text.toLowerCase());
}

export default function SalesHistory({
  session,
  refresh,
}: {
  session: SessionView;
  refresh: number;
}) {
  const store = session.storeId;
  const [sales, setSales] = useState<SaleView[] | null>(null);
  const [review, setReview] = useState(false);
  const [readError, setReadError] = useState("");
  const [actionError, setActionError] = useState("");
  const [filtersShown, setFiltersShown] = useState(false);
  const [filter, setFilter] = useState<SaleFilter>({
    text: "",
    from: "",
    to: "",
    method: "",
    status: "",
  });
  const [page, setPage] = useState(1);
  const [details, setDetails] = useState<SaleView | null>(null);
  const [cancelling, setCancelling] = useState<SaleView | null>(null);
  const cash = useCashState(store);
  const orders = useOrderHeads(store, null);
  const [a4, setA4] = useState<DocumentView | null>(null);

  // The sales of the open cash session and whether any sale of the history needs a review, read
  // once the cash state is known: only what the list shows crosses from the native half.
  const session_id = cash.state?.session?.id ?? null;
  const cash_known = cash.answered;
  const load = useCallback(() => {
    if (!cash_known) return;
    invoke_command("sale_session_list", { store, session: session_id }).then(
      (answer) => {
        const list = (answer ?? {}) as { sales?: unknown; review?: unknown };
        setSales(Array.isArray(list.sales) ? (list.sales as SaleView[]) : []);
        setReview(list.review === true);
        setReadError("");
      },
      (failure) => {
        setSales((current) => {
          if (current === null) setReadError("Não foi possível consultar o histórico.");
          return current;
        });
        void failure;
      },
    );
  }, [store, session_id, cash_known]);
  useEffect(() => load(), [load, refresh]);
  useWindowEvents(RELOAD, load);
  useWindowEvents([EVENTS.filterToggle], () => setFiltersShown((shown) => !shown));
  const [searching, setSearching] = useState(false);
  useWindowEvents([EVENTS.saleSearch], () => setSearching(true));

  const listed = useMemo(
    () => (sales ?? []).filter((sale) => sale_listed(sale, session_id, filter)),
    [sales, session_id, filter],
  );
  const pagination = paginate_rows(listed, page);
  const set_filter = (change: Partial<SaleFilter>) => {
    setFilter((current) => ({ ...current, ...change }));
    setPage(1);
  };
  const act = (work: Promise<unknown>) =>
    work.then(
      () => setActionError(""),
      (failure) => setActionError(failure_text(failure)),
    );

  if (sales === null && !readError) return <LoadingLine text="Carregando vendas…" />;
  if (readError) return <FailureLine failure={readError} />;
  const cancelled = orders.heads.filter((o) => o.document.status === "cancelled");
  const of_session = (o: OrderHead) =>
    session_id !== null && o.cash_session_id === session_id && !o.cash_session_closed;
  const cancelled_shown =
    filter.status === "cancelled"
      ? cancelled
      : filter.status === ""
        ? cancelled.filter(of_session)
        : [];
  const others_exist = filter.status === "" && cancelled.some((o) => !of_session(o));
  const empty_text = cash.error
    ? cash.error
    : filter.text
      ? "Nenhuma venda encontrada."
      : "Nenhuma venda registrada no caixa atual.";

  return (
    <section className="sales-list" aria-label="Vendas concluídas">
      <FailureLine failure={actionError} />
      {review ? (
        <p role="alert" className="kit-failure">
          Há vendas que precisam de revisão. Os dados continuam salvos; entre em contato com o
          suporte.
        </p>
      ) : null}
      {filtersShown ? (
        <ListFilters filter={filter} searchLabel="Pesquisar vendas" onChange={set_filter}>
          <select
            aria-label="Forma de pagamento"
            value={filter.method}
            onChange={(e) => set_filter({ method: e.target.value })}
          >
            <option value="">Todas as formas</option>
            {Object.entries(LIST_METHOD_LABELS).map(([m, label]) => (
              <option key={m} value={m}>
                {label}
              </option>
            ))}
          </select>
          <select
            aria-label="Status da venda"
            value={filter.status}
            onChange={(e) => set_filter({ status: e.target.value })}
          >
            {STATUS_FILTERS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </ListFilters>
      ) : null}
      {listed.length === 0 ? (
        <p className="kit-empty">{empty_text}</p>
      ) : (
        <table className="kit-table">
          <thead>
            <tr>
              <th scope="col">Data e hora</th>
              <th scope="col">NUM. PEDIDO</th>
              <th scope="col">Cliente</th>
              <th scope="col">Total</th>
              <th scope="col">Forma de Pagamento</th>
              <th scope="col">Status</th>
              <th scope="col">Ações</th>
            </tr>
          </thead>
          <tbody>
            {pagination.rows.map((sale) => (
              <tr key={sale.id} data-sale={sale.id}>
                <td>{format_date_time(sale.occurred_at)}</td>
                <td>{document_number_label(sale.commercial_number, sale.sync_status)}</td>
                <td>
                  {sale.customer || "—"}
                  {sale.sync_wait_reason ? (
                    <small className="sales-wait">{sale.sync_wait_reason}</small>
                  ) : null}
                </td>
                <td>{format_money_cents(sale.total_cents)}</td>
                <td>{payment_labels(sale.payments)}</td>
                <td>{sale_status_label(sale.status)}</td>
                <td className="sales-actions-cell">
                  <WhatsAppButton session={session} view={sale_row_view(sale)} />
                  <button
                    type="button"
                    className="kit-button kit-button-quiet"
                    onClick={() => setDetails(sale)}
                  >
                    Ver detalhes
                  </button>
                  {session.admin && sale.status === "completed" ? (
                    <>
                      <button
                        type="button"
                        className="kit-button kit-button-quiet"
                        onClick={() =>
                          void act(invoke_command("pdv_open", { mode: "edit", entity: sale.id }))
                        }
                      >
                        Editar venda
                      </button>
                      <button
                        type="button"
                        className="kit-button kit-button-quiet"
                        onClick={() => setCancelling(sale)}
                      >
                        Cancelar venda
                      </button>
                    </>
                  ) : null}
                  <button
                    type="button"
                    className="kit-button kit-button-quiet"
                    onClick={() => void act(invoke_command("print_open", { sale: sale.id }))}
                  >
                    Imprimir venda
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <SalesPager page={pagination.page} count={pagination.page_count} onPage={setPage} />
      <p className="kit-pager-summary">{`Mostrando ${pagination.first} a ${pagination.last} de ${pagination.total} registros`}</p>
      {cancelled_shown.length || others_exist ? (
        <section className="sales-cancelled">
          {cancelled_shown.length ? (
            <>
              <h3>Pedidos cancelados</h3>
              <OrderList
                session={session}
                heads={cancelled_shown}
                statusChoices={CANCELLED_STATUS_CHOICES}
                filtersShown={filtersShown}
                onReplace={orders.replace}
                label="Pedidos cancelados"
              />
            </>
          ) : null}
          {others_exist ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => {
                set_filter({ status: "cancelled" });
                setFiltersShown(true);
              }}
            >
              Consultar cancelados anteriores ou sem caixa
            </button>
          ) : null}
        </section>
      ) : null}
      <Dialog
        open={details !== null}
        title="Detalhes da venda"
        onClose={() => setDetails(null)}
        wide
      >
        {details ? (
          <>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => setA4(sale_row_view(details))}
            >
              A4
            </button>
            <SaleDetails sale={details} />
          </>
        ) : null}
      </Dialog>
      {a4 ? <A4Dialog open session={session} view={a4} onClose={() => setA4(null)} /> : null}
      {searching ? <SaleSearch store={store} onClose={() => setSearching(false)} /> : null}
      {cancelling ? (
        <CancelSaleDialog
          store={store}
          operator={session.operatorId}
          sale={cancelling}
          onDone={(changed) => {
            setCancelling(null);
            if (changed) load();
          }}
        />
      ) : null}
    </section>
  );
}
