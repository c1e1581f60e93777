// The sale view of "Detalhes da venda", in the sales list and in the sale search.
import { format_date_time } from "../../kit/dates";
import { format_money_cents } from "../../kit/money";
import {
  document_number_label,
  sale_status_label,
  view_line_subtotal,
  VIEW_METHOD_LABELS,
  type SaleView,
} from "./labels";

export function SaleDetails({ sale }: { sale: SaleView }) {
  const subtotal = sale.sale_items.reduce((s, i) => s + view_line_subtotal(i), 0);
  const fields = sale.custom_fields ?? [];
  return (
    <div className="sale-view">
      <p>
        <strong>Nº da venda:</strong>{" "}
        {document_number_label(sale.commercial_number, sale.sync_status)}
      </p>
      <p>
        <strong>Data/Hora:</strong> {format_date_time(sale.occurred_at)} · <strong>Status:</strong>{" "}
        {sale_status_label(sale.status)}
      </p>
      <p>
        <strong>Cliente:</strong> {sale.customer || "Não informado"}
      </p>
      {fields.length
        ? [
            ...fields.filter((f) => f.kind !== "phone"),
            ...fields.filter((f) => f.kind === "phone"),
          ].map((f) => (
            <p key={f.key}>
              <strong>{`${f.label}:`}</strong> {f.value || "Não informado"}
            </p>
          ))
        : [
            <p key="moto">
              <strong>Moto:</strong> {sale.motorcycle || "Não informada"}
            </p>,
            sale.plate ? (
              <p key="plate">
                <strong>Placa:</strong> {sale.plate}
              </p>
            ) : null,
          ]}
      <ul className="sale-view-items">
        {sale.sale_items.map((item) => (
          <li key={item.id}>
            <span>
              {item.products.name ?? item.product_id} · {item.quantity.toLocaleString("pt-BR")}{" "}
              {item.products.unit} × {format_money_cents(item.unit_price_cents)}
              {item.discount_cents > 0
                ? ` · Desconto ${format_money_cents(item.discount_cents)}`
                : ""}
              {item.notes ? ` Observação do item: ${item.notes}` : ""}
            </span>
            <span>{format_money_cents(view_line_subtotal(item) - item.discount_cents)}</span>
          </li>
        ))}
      </ul>
      <p>{`Subtotal ${format_money_cents(subtotal)}`}</p>
      {sale.total_discount_cents ? (
        <p>{`Desconto total ${format_money_cents(sale.total_discount_cents)}`}</p>
      ) : null}
      <p>
        <strong>{`Valor total ${format_money_cents(sale.total_cents)}`}</strong>
      </p>
      {sale.payments.map((p, i) => (
        <p key={i}>
          {`${VIEW_METHOD_LABELS[p.method] ?? p.method}: ${format_money_cents(p.amount_cents)}`}
          {p.change_cents > 0 ? ` · Troco ${format_money_cents(p.change_cents)}` : ""}
        </p>
      ))}
      <p>
        <strong>Observação geral da venda:</strong> {sale.notes || "Não informada"}
      </p>
      {sale.status === "cancelled" ? (
        <p>{`Motivo do cancelamento: ${sale.cancellation_reason ?? ""}`}</p>
      ) : null}
    </div>
  );
}
