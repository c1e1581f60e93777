// The orders of the sales page: "Pedidos em Aberto" and the cancelled orders under the sales list
// share these rows, filters and actions (WhatsApp, reprint, clone, edit in the PDV window, A4,
// the audited cancellation and the order consultation).
import { useCallback, useEffect, useMemo, useState } from "react";
import { new_operation_id } from "../../kit/attempt";
import { shop_day } from "../../kit/dates";
import { ConfirmDialog, Dialog } from "../../kit/dialog";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { FailureLine } from "../../kit/lines";
import { DataTable, Pager, type Column } from "../../kit/list";
import { format_money_cents } from "../../kit/money";
import { paginate_rows } from "../../kit/paging";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import { AllocationDialog } from "../../domain/advances/advances_panel";
import { PdvEditorView } from "./editor";
import { A4Dialog } from "../../domain/print/a4_dialog";
import { head_view, type DocumentView } from "../../domain/print/document_view";
import { WhatsAppButton } from "../../domain/print/whatsapp_button";
import { commit_head_action, useRevisionAttempts } from "./head_actions";
import { ListFilters } from "./list_filters";
import { document_number_label } from "../../domain/sales/labels";
import { OrderConsultDialog } from "./order_consult";
import {
  DEFAULT_LIST_FIELD_LABELS,
  field_labels,
  field_values,
  order_locked,
  order_status_label,
  sort_orders,
  sync_trouble,
  type OrderHead,
} from "../../domain/sales/order_heads";
import "./sales.css";

export function useFieldLabels(store: string): string[] {
  const [labels, setLabels] = useState(DEFAULT_LIST_FIELD_LABELS);
  const load = useCallback(() => {
    invoke_command("ux_read", { store }).then(
      (answer) => setLabels(field_labels(answer)),
      () => {
        // The labels stay as they were: the defaults until the settings can be read.
      },
    );
  }, [store]);
  useEffect(() => load(), [load]);
  useWindowEvents([EVENTS.outboxChanged, EVENTS.syncResult, EVENTS.settingsChanged], load);
  return labels;
}

// ---- Reading the heads ----

const ORDER_RELOAD = [
  EVENTS.outboxChanged,
  EVENTS.syncResult,
  EVENTS.salesChanged,
  EVENTS.cashChanged,
];

// `pdv_orders`, sorted; a failed read keeps the last heads and tells its failure.
export function useOrderHeads(store: string, every_ms: number | null) {
  const [heads, setHeads] = useState<OrderHead[]>([]);
  const [error, setError] = useState("");
  const load = useCallback(() => {
    invoke_command("pdv_orders", { store }).then(
      (answer) => {
        setHeads(sort_orders(Array.isArray(answer) ? (answer as OrderHead[]) : []));
        setError("");
      },
      (failure) => setError(failure_text(failure)),
    );
  }, [store]);
  useEffect(() => {
    load();
    if (every_ms === null) return;
    const timer = setInterval(load, every_ms);
    return () => clearInterval(timer);
  }, [load, every_ms]);
  useWindowEvents(ORDER_RELOAD, load);
  const replace = useCallback((answer: OrderHead) => {
    setHeads((current) =>
      sort_orders(current.map((h) => (h.entity_id === answer.entity_id ? answer : h))),
    );
  }, []);
  return { heads, error, replace };
}

// ---- The list ----

export interface OrderFilter {
  text: string;
  from: string;
  to: string;
  status: string;
}

export function order_listed(head: OrderHead, filter: OrderFilter): boolean {
  const d = head.document;
  if (filter.status && d.status !== filter.status) return false;
  const day = d.occurred_at ? shop_day(d.occurred_at) : null;
  if (filter.from || filter.to) {
    if (!day) return false;
    if (filter.from && day < filter.from) return false;
    if (filter.to && day > filter.to) return false;
  }
  const haystack = [head.entity_id, d.customer ?? "", ...field_values(d)].join(" ").toLowerCase();
  return haystack.includes(filter.text.toLowerCase());
}

export const OPEN_STATUS_CHOICES: Array<[string, string]> = [
  ["", "Todos os estados"],
  ["open", "Aberto"],
  ["converted", "Finalização em revisão"],
];
export const CANCELLED_STATUS_CHOICES: Array<[string, string]> = [
  ["", "Todos os estados"],
  ["cancelled", "Cancelados"],
];

export function OrderList({
  session,
  heads,
  statusChoices,
  filtersShown,
  onReplace,
  label,
}: {
  session: SessionView;
  heads: readonly OrderHead[];
  statusChoices: Array<[string, string]>;
  filtersShown: boolean;
  onReplace: (head: OrderHead) => void;
  label: string;
}) {
  const store = session.storeId;
  const labels = useFieldLabels(store);
  const [filter, setFilter] = useState<OrderFilter>({ text: "", from: "", to: "", status: "" });
  const [page, setPage] = useState(1);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [cancelling, setCancelling] = useState<OrderHead | null>(null);
  const [cloning, setCloning] = useState<{ source: string; operation: string } | null>(null);
  const [consulting, setConsulting] = useState<OrderHead | null>(null);
  const [allocating, setAllocating] = useState<OrderHead | null>(null);
  const [a4, setA4] = useState<DocumentView | null>(null);
  const attempts = useRevisionAttempts();

  const listed = useMemo(() => heads.filter((h) => order_listed(h, filter)), [heads, filter]);
  const pagination = paginate_rows(listed, page);
  const set_filter = (change: Partial<OrderFilter>) => {
    setFilter((current) => ({ ...current, ...change }));
    setPage(1);
  };
  const act = (work: Promise<unknown>) =>
    work.then(
      () => setError(""),
      (failure) => setError(failure_text(failure)),
    );
  const open_order = (head: OrderHead) =>
    void act(invoke_command("pdv_open", { mode: "order", entity: head.entity_id }));

  const cancel = async (head: OrderHead) => {
    if (busy || head.document.status !== "open") return;
    setBusy(true);
    setError("");
    try {
      const advances = (await invoke_command("order_advances_read", {
        store,
        order: head.entity_id,
      })) as { snapshot?: { available_cents?: unknown } } | null;
      const available = advances?.snapshot?.available_cents;
      // Money held for the order: where it goes is decided first, then the cancellation again.
      if (typeof available === "number" && available > 0) {
        setCancelling(null);
        setAllocating(head);
        return;
      }
      const attempt = attempts(
        `${store}:${session.operatorId}:${head.entity_id}:${head.revision}`,
        () => ({ ...head.document }),
      );
      const answer = await commit_head_action(
        store,
        session.operatorId,
        head,
        "cancel_order",
        attempt,
      );
      setCancelling(null);
      if (answer) onReplace(answer);
    } catch (failure) {
      setError(failure_text(failure));
    } finally {
      setBusy(false);
    }
  };

  const columns: Column<OrderHead>[] = [
    {
      key: "number",
      header: "NUM. PEDIDO",
      cell: (h) => document_number_label(h.commercial_number, h.sync_status),
    },
    {
      key: "customer",
      header: "Cliente",
      cell: (h) => (
        <>
          {h.document.customer || "—"}
          {h.document.status !== "cancelled" && sync_trouble(h) ? (
            <small className="sales-wait">
              Este pedido precisa de revisão. Os dados continuam salvos.
            </small>
          ) : null}
          {h.document.status === "converted" ? (
            <small className="sales-wait">
              Confira a conversão no histórico; não finalize novamente.
            </small>
          ) : null}
        </>
      ),
    },
    ...labels.map((header, i): Column<OrderHead> => ({
      key: `field${i + 1}`,
      header,
      cell: (h) => field_values(h.document)[i] || "—",
    })),
    {
      key: "total",
      header: "Total",
      cell: (h) => format_money_cents(Number(h.document.total_cents) || 0),
    },
    {
      key: "status",
      header: "Status",
      cell: (h) =>
        h.document.status === "cancelled" ? (
          <strong className="sales-cancelled-status">Cancelado</strong>
        ) : (
          order_status_label(h.document.status)
        ),
    },
    {
      key: "actions",
      header: "Ações",
      className: "sales-actions-cell",
      cell: (h) => {
        const locked = order_locked(h) || busy;
        const view = head_view(h, "order");
        return (
          <>
            <WhatsAppButton session={session} view={view} />
            {h.document.status === "open" ? (
              <WhatsAppButton session={session} view={view} ready />
            ) : null}
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() =>
                void act(invoke_command("print_open", { sale: h.entity_id, kind: "order" }))
              }
            >
              Imprimir pedido
            </button>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={locked}
              onClick={() => setCloning({ source: h.entity_id, operation: new_operation_id() })}
            >
              Clonar pedido
            </button>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              title="Editar/Finalizar"
              disabled={locked}
              onClick={() => open_order(h)}
            >
              Editar pedido
            </button>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => setA4(view)}
            >
              A4
            </button>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={locked}
              onClick={() => setCancelling(h)}
            >
              Cancelar pedido
            </button>
          </>
        );
      },
    },
  ];

  return (
    <section className="sales-list" aria-label={label}>
      <FailureLine failure={error} />
      {filtersShown ? (
        <ListFilters filter={filter} searchLabel="Cliente ou identificação" onChange={set_filter}>
          <select
            aria-label="Status do pedido"
            value={filter.status}
            onChange={(event) => set_filter({ status: event.target.value })}
          >
            {statusChoices.map(([value, text]) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
        </ListFilters>
      ) : null}
      <DataTable
        columns={columns}
        rows={pagination.rows}
        rowKey={(h) => h.entity_id}
        empty="Nenhum pedido encontrado."
        onActivate={(h) => (order_locked(h) || busy ? setConsulting(h) : open_order(h))}
      />
      <Pager pagination={pagination} onPage={setPage} summary="" label={`Páginas de ${label}`} />
      {cloning ? (
        <Dialog
          open
          wide
          title="Clonar pedido — revisar novo pedido"
          onClose={() => setCloning(null)}
        >
          <PdvEditorView
            session={session}
            mode="order"
            entity={null}
            operation={cloning.operation}
            cloneFrom={cloning.source}
            inWindow={false}
            showTitle={false}
            onSaved={() => {
              setCloning(null);
              dispatch_window_event(EVENTS.outboxChanged);
            }}
            onBack={() => setCloning(null)}
          />
        </Dialog>
      ) : null}
      <ConfirmDialog
        open={cancelling !== null}
        title="Cancelar pedido em aberto?"
        message={
          "O pedido continuará registrado como Cancelado, com seus dados originais. " +
          (cancelling?.document.stock_commitment_version === 1
            ? "As quantidades comprometidas serão devolvidas ao estoque uma única vez."
            : "Este pedido legado não tem compromisso de estoque registrado; não haverá ajuste retroativo.") +
          " Os pagamentos são preservados e a operação será sincronizada com os outros terminais."
        }
        cancelLabel="Voltar"
        confirmLabel="Confirmar cancelamento"
        busy={busy}
        onCancel={() => setCancelling(null)}
        onConfirm={() => cancelling && void cancel(cancelling)}
      >
        <FailureLine failure={error} />
      </ConfirmDialog>
      {allocating ? (
        <AllocationDialog
          store={store}
          order={allocating.entity_id}
          onAllocated={() => {
            setAllocating(null);
            dispatch_window_event(EVENTS.cashChanged);
            setCancelling(allocating);
          }}
          onClose={() => setAllocating(null)}
        />
      ) : null}
      {consulting ? (
        <OrderConsultDialog
          session={session}
          head={consulting}
          labels={labels}
          onClose={() => setConsulting(null)}
        />
      ) : null}
      {a4 ? <A4Dialog open session={session} view={a4} onClose={() => setA4(null)} /> : null}
    </section>
  );
}
