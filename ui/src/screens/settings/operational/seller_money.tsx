// A seller's money: the goals of a period and what was realised, the commissions of completed
// sales with their release and payment, and the payments recorded.
import { DataTable, format_money_cents, type Column } from "../../../kit";
import { request_sync } from "../../../sync/scheduler";
import { synced, text_of } from "./listing";
import {
  commission_row,
  format_percent,
  goal_progress,
  overlaps,
  PAYMENT_METHODS,
  sales_in_scope,
  type OperationalRecord,
} from "./model";
import type { SellersAreaProps } from "./sellers_props";

export function Goals(
  props: SellersAreaProps & { sellers: OperationalRecord[]; chosen: string | null },
) {
  const goals = props.records.filter(
    (g) =>
      g.kind === "goal" &&
      (props.chosen === null || g.document.seller_id === props.chosen) &&
      overlaps({ from: text_of(g.document.from), to: text_of(g.document.to) }, props.period),
  );
  const columns: Column<OperationalRecord>[] = [
    {
      key: "seller",
      header: "Vendedor / período",
      cell: (g) =>
        `${props.sellerName(g.document.seller_id)} ${text_of(g.document.from)} a ${text_of(g.document.to)}`,
    },
    {
      key: "target",
      header: "Meta",
      cell: (g) => format_money_cents(goal_progress(g, props.sellers, props.sales).target),
    },
    {
      key: "realised",
      header: "Realizado",
      cell: (g) => format_money_cents(goal_progress(g, props.sellers, props.sales).realised),
    },
    {
      key: "attainment",
      header: "Atingimento",
      cell: (g) => format_percent(goal_progress(g, props.sellers, props.sales).attainment),
    },
    {
      key: "remaining",
      header: "Restante",
      cell: (g) => format_money_cents(goal_progress(g, props.sellers, props.sales).remaining),
    },
    {
      key: "actions",
      header: "Ações",
      cell: (g) => (
        <button
          type="button"
          className="kit-button"
          disabled={props.busy}
          onClick={() => props.onEditGoal(g)}
        >
          Editar
        </button>
      ),
    },
  ];
  return (
    <>
      <div className="operational-filters">
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={props.busy || props.retry}
          onClick={props.onNewGoal}
        >
          Nova meta
        </button>
      </div>
      <DataTable columns={columns} rows={goals} rowKey={(g) => g.id} />
      <p className="operational-note">
        O realizado usa o período completo da meta. Cancelamentos e devoluções registradas são
        excluídos.
      </p>
    </>
  );
}

export function Commissions(props: SellersAreaProps & { chosen: string | null }) {
  const rows = sales_in_scope(props.sales, props.period, props.chosen).map((sale) =>
    commission_row(sale, props.records),
  );
  const columns: Column<(typeof rows)[number]>[] = [
    {
      key: "sale",
      header: "Venda / vendedor",
      cell: (r) => (
        <>
          {r.sale.id}
          <br />
          {text_of(r.sale.seller_name) || props.sellerName(r.sale.seller_id)}
          <br />
          {`${r.sale.sync_status === "synced" ? "Confirmada no servidor" : "Concluída no terminal"} · ${text_of(r.sale.status)} / ${text_of(r.sale.sync_status)}${r.sale.sync_error ? ` ${r.sale.sync_error}` : ""}`}
        </>
      ),
    },
    {
      key: "rate",
      header: "Percentual",
      cell: (r) => format_percent((r.sale.seller_commission_bps ?? 0) / 100),
    },
    {
      key: "estimated",
      header: "Estimada",
      cell: (r) => (
        <>
          {format_money_cents(r.estimated)}
          {r.cancelled && r.cancelledAmount ? (
            <>
              <br />
              {`Cancelada: ${format_money_cents(r.cancelledAmount)}`}
            </>
          ) : null}
        </>
      ),
    },
    {
      key: "released",
      header: "Liberada",
      cell: (r) => (
        <>
          {format_money_cents(r.released)}
          {r.release && !synced(r.release) ? (
            <>
              <br />
              Liberação aguardando confirmação
            </>
          ) : null}
        </>
      ),
    },
    { key: "paid", header: "Paga", cell: (r) => format_money_cents(r.paid) },
    {
      key: "balance",
      header: "Saldo / estorno a recuperar",
      cell: (r) => (
        <>
          {format_money_cents(r.balance)}
          {r.toRecover > 0 ? (
            <>
              <br />
              {`Recuperar: ${format_money_cents(r.toRecover)}`}
            </>
          ) : null}
        </>
      ),
    },
    {
      key: "actions",
      header: "Ações",
      cell: (r) => (
        <div className="operational-row-actions">
          {r.mayRelease ? (
            <button
              type="button"
              className="kit-button"
              disabled={props.busy}
              onClick={() => props.onRelease(r.sale, r.estimated)}
            >
              Liberar
            </button>
          ) : null}
          {r.balance > 0 && !r.unconfirmedPayment ? (
            <button
              type="button"
              className="kit-button"
              disabled={props.busy || props.retry}
              onClick={() => props.onPay(r.sale, r.balance)}
            >
              Registrar pagamento
            </button>
          ) : null}
          {r.reason ? <span>{r.reason}</span> : null}
          {!r.cancelled &&
          (r.sale.sync_status === "pending" || r.sale.sync_status === "syncing") ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={props.busy}
              onClick={() => void request_sync(true)}
            >
              Reenviar pendências
            </button>
          ) : null}
        </div>
      ),
    },
  ];
  return (
    <>
      <p className="operational-note">
        Base: total líquido concluído × percentual congelado na venda. Pendentes são estimativas;
        pagamentos não movimentam Caixa.
      </p>
      <DataTable columns={columns} rows={rows} rowKey={(r) => r.sale.id} />
    </>
  );
}

export function Payments(props: SellersAreaProps & { chosen: string | null }) {
  const payments = props.records.filter(
    (p) =>
      p.kind === "payment" &&
      (props.chosen === null || p.document.seller_id === props.chosen) &&
      text_of(p.document.date) >= props.period.from &&
      text_of(p.document.date) <= props.period.to,
  );
  const method_label = (m: unknown) =>
    PAYMENT_METHODS.find(([key]) => key === m)?.[1] ?? text_of(m);
  const columns: Column<OperationalRecord>[] = [
    {
      key: "seller",
      header: "Vendedor / comissão",
      cell: (p) => (
        <>
          {props.sellerName(p.document.seller_id)}
          <br />
          {text_of(p.document.sale_id)}
        </>
      ),
    },
    {
      key: "amount",
      header: "Valor",
      cell: (p) =>
        format_money_cents(
          typeof p.document.amount_cents === "number" ? p.document.amount_cents : 0,
        ),
    },
    { key: "date", header: "Data", cell: (p) => text_of(p.document.date) },
    { key: "method", header: "Forma", cell: (p) => method_label(p.document.method) },
    {
      key: "notes",
      header: "Observação / status",
      cell: (p) => (
        <>
          {text_of(p.document.notes)}
          <br />
          {`${synced(p) ? "Confirmado no servidor" : "Aguardando confirmação / revisão"} · ${p.id}${p.sync_error ? ` · ${p.sync_error}` : ""}`}
        </>
      ),
    },
  ];
  return (
    <>
      <p className="operational-note">
        Registro próprio de pagamentos de comissão. Sem saída automática no Caixa. A validação
        online impede pagamentos acima do saldo entre terminais.
      </p>
      <DataTable columns={columns} rows={payments} rowKey={(p) => p.id} />
      <p className="operational-note">
        Registre pagamentos pela aba Comissões, após liberar o valor da venda.
      </p>
    </>
  );
}
