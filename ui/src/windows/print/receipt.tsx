// The print window's document: a narrow receipt-style page in black on white, laid out by the
// interface and printed through the system dialog when direct printing is off.
import { format_date_time } from "../../kit/dates";
import { VENDOR_WEB_ADDRESS } from "./vendor";
import {
  money,
  payment_label,
  quantity_text,
  status_label,
  type DocumentView,
} from "../../domain/print/document_view";
import { safe_logo, type PrintContext, type StoreProfile } from "../../domain/print/print_context";

const TITLES = {
  sale: "COMPROVANTE DE VENDA",
  order: "PEDIDO INTERNO",
  quote: "ORÇAMENTO DUZIVUZED",
};
const CANCELLED = {
  sale: "VENDA CANCELADA",
  order: "PEDIDO CANCELADO",
  quote: "ORÇAMENTO CANCELADO",
};

export function Receipt({
  view,
  profile,
  context,
  widthMm,
}: {
  view: DocumentView;
  profile: StoreProfile;
  context: PrintContext;
  widthMm: number;
}) {
  const name = profile.name || profile.legal_name;
  const logo = safe_logo(profile.logo);
  const fields = view.fields.filter((f) => f.value.trim() !== "");
  return (
    <article
      className="receipt"
      data-testid="receipt"
      style={{ width: `${Math.min(widthMm - 10, 80)}mm` }}
    >
      <header className="receipt-head">
        {logo && <img className="receipt-logo" src={logo} alt="" />}
        {name && <p className="receipt-name">{name}</p>}
        {profile.legal_name && profile.legal_name !== name && <p>{profile.legal_name}</p>}
        {profile.tax_id && <p>{"CNPJ / CPF: " + profile.tax_id}</p>}
        {profile.address && <p>{profile.address}</p>}
        {profile.phone && <p>{profile.phone}</p>}
        {profile.email && <p>{profile.email}</p>}
        <p className="receipt-title">{TITLES[view.kind]}</p>
        {view.kind === "order" && (
          <p className="receipt-box">CONTROLE INTERNO — SEPARAÇÃO DE MERCADORIAS</p>
        )}
      </header>
      <p>{"Número: " + view.displayNumber}</p>
      <p>{"Data: " + (view.date ? format_date_time(view.date) : "Não informada")}</p>
      {view.status === "cancelled" && <p className="receipt-cancelled">{CANCELLED[view.kind]}</p>}
      <p>{"Situação: " + status_label(view.status)}</p>
      <p>{"Cliente: " + (view.customer || "Não informado")}</p>
      {context.customerAddress.map((line, i) => (
        <p key={`address-${i}`}>{line}</p>
      ))}
      {fields.map((f, i) => (
        <p key={`field-${i}`}>{f.label + ": " + f.value}</p>
      ))}
      {view.kind === "quote" && view.validUntil && <p>{"Validade: " + view.validUntil}</p>}
      <hr className="receipt-rule" />
      {view.items.map((item, i) => (
        <div className="receipt-item" key={`item-${i}`}>
          <p className="receipt-item-name">{item.name}</p>
          <p className="receipt-columns">
            <span>{`${quantity_text(item.quantity)} ${item.unit} × ${money(item.price)}`}</span>
            <strong>{money(item.total)}</strong>
          </p>
          {item.discount > 0 && <p>{"Desconto do item: " + money(item.discount)}</p>}
          {view.kind === "order" && (
            <p className="receipt-box">
              {"LOCAL ESTOQUE: " +
                ((context.locations[item.productId] ?? "").trim() || "Localização não cadastrada")}
            </p>
          )}
        </div>
      ))}
      <hr className="receipt-rule" />
      {view.discount > 0 && <p>{"Desconto geral: " + money(view.discount)}</p>}
      <p className="receipt-total receipt-columns">
        <span>{view.kind === "order" ? "TOTAL DO PEDIDO" : "TOTAL"}</span>
        <span>{money(view.total)}</span>
      </p>
      {view.payments.map((p, i) => (
        <div key={`payment-${i}`}>
          <p>{payment_label(p.method) + ": " + money(p.amount)}</p>
          {p.method === "cash" && p.change > 0 && (
            <p>{"Recebido: " + money(p.tendered) + " · Troco: " + money(p.change)}</p>
          )}
        </div>
      ))}
      {view.kind === "order" && context.funding && context.funding.available > 0 && (
        <>
          <p>{"TOTAL RECEBIDO: " + money(context.funding.available)}</p>
          <p>{"SALDO A PAGAR: " + money(context.funding.remaining)}</p>
        </>
      )}
      {view.notes && <p className="receipt-notes">{"Observações: " + view.notes}</p>}
      <p className="receipt-centre">Documento não fiscal</p>
      <footer className="receipt-footer">
        <p>Sistema de Zaduza Duzivuzed</p>
        <p>
          <strong>VEXUL</strong>
        </p>
        <p>{VENDOR_WEB_ADDRESS}</p>
      </footer>
    </article>
  );
}
