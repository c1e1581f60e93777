// "Consulta do pedido": an order read as it stands (a locked or cancelled one included), with its
// items, its totals, the money received for it and, once cancelled, who cancelled it and where.
import { format_date_time } from "../../kit/dates";
import { Dialog } from "../../kit/dialog";
import { DataTable, type Column } from "../../kit/list";
import { format_money_cents } from "../../kit/money";
import type { SessionView } from "../../session/session";
import { AdvancesPanel } from "../../domain/advances/advances_panel";
import { quantity_text } from "../../domain/print/document_view";
import { document_number_label } from "../../domain/sales/labels";
import {
  field_values,
  order_status_label,
  type OrderHead,
  type OrderItem,
} from "../../domain/sales/order_heads";

const AUDIT_TEXT = "Consultar auditoria do pedido";

// pt-BR date and time; a text that is no date is shown as it was stored; nothing is "—".
export function date_or_raw(value: unknown): string {
  if (typeof value !== "string" || value.trim() === "") return "—";
  const shown = format_date_time(value);
  return shown === "—" ? value : shown;
}

export function cash_link_text(head: OrderHead): string {
  if (!head.cash_session_id) return "Não registrado no documento histórico";
  return head.cash_session_closed ? "Encerrado com o fechamento" : "Caixa de origem em aberto";
}

const cents = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const given = (value: unknown) => (typeof value === "string" && value.trim() ? value : null);

const ITEM_COLUMNS: Column<OrderItem>[] = [
  { key: "name", header: "Produto", cell: (i) => i.name || "—" },
  { key: "place", header: "Localização", cell: (i) => i.storage_location || "—" },
  {
    key: "quantity",
    header: "Quantidade",
    cell: (i) => `${quantity_text(cents(i.quantity_milliunits) / 1000)} ${i.unit ?? ""}`.trim(),
  },
  {
    key: "price",
    header: "Valor unitário",
    cell: (i) => format_money_cents(cents(i.unit_price_cents)),
  },
  { key: "discount", header: "Desconto", cell: (i) => format_money_cents(cents(i.discount_cents)) },
];

export function OrderConsultDialog({
  session,
  head,
  labels,
  onClose,
}: {
  session: SessionView;
  head: OrderHead;
  labels: readonly string[];
  onClose: () => void;
}) {
  const d = head.document;
  const values = field_values(d);
  const items = Array.isArray(d.items) ? d.items : [];
  const total = cents(d.total_cents);
  return (
    <Dialog open wide title="Consulta do pedido" onClose={onClose}>
      <div className="order-consult">
        <p>{`Pedido: ${document_number_label(head.commercial_number, head.sync_status)}`}</p>
        <p>{`Status: ${order_status_label(d.status)}`}</p>
        <p>{`Vínculo com caixa: ${cash_link_text(head)}`}</p>
        <p>{`Data original: ${date_or_raw(d.occurred_at)}`}</p>
        <p>{`Cliente: ${d.customer || "—"}`}</p>
        {labels.map((label, i) => (
          <p key={label + i}>{`${label}: ${values[i] || "—"}`}</p>
        ))}
        <DataTable
          columns={ITEM_COLUMNS}
          rows={items}
          rowKey={(item) => item.id ?? `${item.name}:${items.indexOf(item)}`}
        />
        <p>{`Desconto total: ${format_money_cents(cents(d.total_discount_cents))}`}</p>
        <p>
          <strong>{`Total: ${format_money_cents(total)}`}</strong>
        </p>
        <p>{`Observações: ${d.notes || "—"}`}</p>
        <AdvancesPanel store={session.storeId} order={head.entity_id} totalCents={total} />
        {d.status === "cancelled" ? (
          <div className="order-consult-cancelled">
            <p>{`Cancelamento: ${date_or_raw(d.cancelled_at)}`}</p>
            <p>{`Responsável: ${given(d.cancelled_by) ?? AUDIT_TEXT}`}</p>
            <p>{`Terminal: ${given(d.cancelled_terminal) ?? AUDIT_TEXT}`}</p>
            {given(d.cancellation_reason) ? <p>{d.cancellation_reason}</p> : null}
          </div>
        ) : null}
      </div>
    </Dialog>
  );
}
