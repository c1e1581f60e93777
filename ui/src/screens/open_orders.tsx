// "Pedidos em Aberto": the open orders of this terminal's store, with their filters, the edit of an
// order in its PDV window, reprints and the audited cancellation.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { new_operation_id } from "../kit/attempt";
import { format_date_time, shop_day } from "../kit/dates";
import { ConfirmDialog, Dialog } from "../kit/dialog";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../kit/events";
import { failure_text } from "../kit/failure";
import { FailureLine } from "../kit/lines";
import { format_money_cents } from "../kit/money";
import { invoke_command } from "../native/channel";
import type { SessionView } from "../shell/session";
import { PdvEditorView } from "./pdv/editor";
import { document_number_label } from "./sales/labels";

const RELOAD = [EVENTS.outboxChanged, EVENTS.syncResult, EVENTS.salesChanged, EVENTS.cashChanged];
const PER_PAGE = 30;

export interface OrderHead {
  entity_id: string;
  entity_kind: string;
  revision: number;
  commercial_number?: number | null;
  sync_status: string;
  sync_error: string | null;
  document: {
    occurred_at?: string;
    customer?: string;
    custom_fields?: Array<{ label: string; value: string }>;
    total_cents?: number;
    status?: string;
    stock_commitment_version?: number;
  } & Record<string, unknown>;
}

export const ORDER_STATUS: Record<string, string> = {
  open: "Aberto",
  converted: "Finalização em revisão",
  cancelled: "Cancelado",
};

// Newest `occurred_at` first (missing dates last), then the greater id.
export function sort_orders(heads: OrderHead[]): OrderHead[] {
  return [...heads].sort((a, b) => {
    const da = a.document.occurred_at ?? "";
    const db = b.document.occurred_at ?? "";
    if (da !== db) return !da ? 1 : !db ? -1 : da < db ? 1 : -1;
    return a.entity_id < b.entity_id ? 1 : a.entity_id > b.entity_id ? -1 : 0;
  });
}

export function order_locked(head: OrderHead): boolean {
  return (
    head.document.status !== "open" ||
    head.sync_status === "error" ||
    head.sync_status === "conflict" ||
    !!head.sync_error
  );
}

export default function OpenOrders({ session }: { session: SessionView }) {
  const store = session.storeId;
  const [heads, setHeads] = useState<OrderHead[]>([]);
  const [error, setError] = useState("");
  const [text, setText] = useState("");
  const [status, setStatus] = useState("");
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [page, setPage] = useState(1);
  const [cancelling, setCancelling] = useState<OrderHead | null>(null);
  const [busy, setBusy] = useState(false);
  const [cloning, setCloning] = useState<{ source: string; operation: string } | null>(null);
  const operations = useRef(new Map<string, string>());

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
    const timer = setInterval(load, 30_000);
    return () => clearInterval(timer);
  }, [load]);
  useWindowEvents(RELOAD, load);

  const listed = useMemo(
    () =>
      heads.filter((head) => {
        const d = head.document;
        if (d.status === "cancelled") return false;
        if (status && d.status !== status) return false;
        const day = d.occurred_at ? shop_day(d.occurred_at) : null;
        if ((from || to) && !day) return false;
        if (from && day && day < from) return false;
        if (to && day && day > to) return false;
        const hay = [
          head.entity_id,
          d.customer ?? "",
          ...(d.custom_fields ?? []).map((f) => f.value),
        ]
          .join(" ")
          .toLowerCase();
        return hay.includes(text.toLowerCase());
      }),
    [heads, status, from, to, text],
  );
  const page_count = Math.max(1, Math.ceil(listed.length / PER_PAGE));
  const current = Math.min(Math.max(page, 1), page_count);
  const rows = listed.slice((current - 1) * PER_PAGE, current * PER_PAGE);
  const act = (work: Promise<unknown>) =>
    work.then(
      () => setError(""),
      (failure) => setError(failure_text(failure)),
    );

  const cancel = async (head: OrderHead) => {
    if (busy) return;
    setBusy(true);
    try {
      const advances = (await invoke_command("order_advances_read", {
        store,
        order: head.entity_id,
      })) as {
        snapshot?: { available_cents?: number };
      };
      if ((advances?.snapshot?.available_cents ?? 0) > 0)
        throw "Há sinais neste pedido; defina o destino antes de cancelar.";
      const key = `${store}:${session.operatorId}:${head.entity_id}:${head.revision}`;
      const operation = operations.current.get(key) ?? new_operation_id();
      operations.current.set(key, operation);
      await invoke_command("pdv_commit", {
        store,
        command: {
          operation,
          action: "cancel_order",
          entity: head.entity_id,
          expected_revision: head.revision,
          operator: session.operatorId,
          document: head.document as never,
          reason: "",
        },
      });
      setCancelling(null);
      load();
    } catch (failure) {
      setError(failure_text(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="sales-list" aria-label="Pedidos em Aberto">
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
        <select
          aria-label="Status do pedido"
          value={status}
          onChange={(e) => (setStatus(e.target.value), setPage(1))}
        >
          <option value="">Todos os estados</option>
          <option value="open">Aberto</option>
          <option value="converted">Finalização em revisão</option>
        </select>
      </div>
      {rows.length === 0 ? (
        <p className="kit-empty">Nenhum pedido encontrado.</p>
      ) : (
        <table className="kit-table">
          <thead>
            <tr>
              <th scope="col">NUM. PEDIDO</th>
              <th scope="col">Cliente</th>
              <th scope="col">Data</th>
              <th scope="col">Total</th>
              <th scope="col">Status</th>
              <th scope="col">Ações</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((head) => {
              const locked = order_locked(head) || busy;
              const d = head.document;
              return (
                <tr key={head.entity_id}>
                  <td>{document_number_label(head.commercial_number, head.sync_status)}</td>
                  <td>
                    {d.customer || "—"}
                    {d.status !== "cancelled" &&
                    (head.sync_status === "error" ||
                      head.sync_status === "conflict" ||
                      head.sync_error) ? (
                      <small className="sales-wait">
                        Este pedido precisa de revisão. Os dados continuam salvos.
                      </small>
                    ) : null}
                    {d.status === "converted" ? (
                      <small className="sales-wait">
                        Confira a conversão no histórico; não finalize novamente.
                      </small>
                    ) : null}
                  </td>
                  <td>{format_date_time(d.occurred_at)}</td>
                  <td>{format_money_cents(Number(d.total_cents) || 0)}</td>
                  <td>{ORDER_STATUS[d.status ?? ""] ?? d.status}</td>
                  <td className="sales-actions-cell">
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      onClick={() =>
                        void act(
                          invoke_command("print_open", { sale: head.entity_id, kind: "order" }),
                        )
                      }
                    >
                      Imprimir pedido
                    </button>
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      disabled={locked}
                      onClick={() =>
                        setCloning({ source: head.entity_id, operation: new_operation_id() })
                      }
                    >
                      Clonar pedido
                    </button>
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      disabled={locked}
                      onClick={() =>
                        void act(
                          invoke_command("pdv_open", { mode: "order", entity: head.entity_id }),
                        )
                      }
                    >
                      Editar pedido
                    </button>
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      disabled={locked}
                      onClick={() => setCancelling(head)}
                    >
                      Cancelar pedido
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <nav className="kit-pager" aria-label="Páginas de pedidos">
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={current <= 1}
          onClick={() => setPage(current - 1)}
        >
          Anterior
        </button>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={current >= page_count}
          onClick={() => setPage(current + 1)}
        >
          Próxima
        </button>
      </nav>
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
      />
    </section>
  );
}
