// Pieces the cash views share: the four figure cards, the receipts panel and the movement list.
// Every outside text (descriptions, terminal names, codes) is drawn as text, never as markup.
import { SHOP_TIME_ZONE } from "../../kit/dates";
import { format_money_cents } from "../../kit/money";
import {
  movement_label,
  movement_methods,
  movement_total,
  type CashMovement,
  type CashOverview,
  type CashSummary,
  terminal_name,
} from "../../domain/cash/model";

const hour_minute = new Intl.DateTimeFormat("pt-BR", {
  timeZone: SHOP_TIME_ZONE,
  hour: "2-digit",
  minute: "2-digit",
});

export function format_hour(value: string): string {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? "—" : hour_minute.format(date);
}

export const money = format_money_cents;

export function SummaryCards({ summary }: { summary: CashSummary }) {
  const cards = [
    ["Vendas", summary.sales_cents, `${summary.sale_count} vendas vinculadas`],
    ["Dinheiro em Caixa", summary.cash_cents, "Valor físico esperado"],
    ["Entradas", summary.supply_cents, "Suprimentos · sem faturamento"],
    ["Saídas", summary.withdrawal_cents, "Sangrias em dinheiro"],
  ] as const;
  return (
    <div className="cash-cards">
      {cards.map(([label, value, hint]) => (
        <section key={label} className="cash-card" aria-label={label}>
          <h3>{label}</h3>
          <strong>{money(value)}</strong>
          <small>{hint}</small>
        </section>
      ))}
    </div>
  );
}

export function ReceiptsPanel({ summary }: { summary: CashSummary }) {
  const rows = [
    ["Dinheiro", "cash"],
    ["PIX", "pix"],
    ["Débito", "debit"],
    ["Crédito", "credit"],
  ] as const;
  return (
    <section className="cash-panel" aria-label="Recebimentos">
      <h3>Recebimentos</h3>
      <dl className="cash-figures">
        {rows.map(([label, key]) => (
          <div key={key}>
            <dt>{label}</dt>
            <dd>{money(summary.receipts[key] ?? 0)}</dd>
          </div>
        ))}
      </dl>
      {summary.mixed_count > 0 ? (
        <p className="cash-note">{`${summary.mixed_count} vendas mistas · valores distribuídos nas formas acima`}</p>
      ) : null}
    </section>
  );
}

export function MovementList({
  overview,
  movements,
}: {
  overview: CashOverview;
  movements: readonly CashMovement[];
}) {
  return (
    <section className="cash-movements" aria-label="Movimentações">
      <header className="cash-section-header">
        <h3>Movimentações</h3>
        <small>Mais recentes primeiro</small>
      </header>
      {movements.length === 0 ? (
        <div className="kit-empty">Nenhuma movimentação disponível nesta sessão.</div>
      ) : (
        <div className="kit-table-wrap">
          <table className="kit-table">
            <thead>
              <tr>
                {["Hora", "Tipo", "Descrição", "Forma", "Terminal", "Valor"].map((header) => (
                  <th key={header} scope="col">
                    {header}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {movements.map((m) => {
                const total = movement_total(m);
                return (
                  <tr key={m.id} title={`Operação ${m.operation_id}`}>
                    <td>{format_hour(m.occurred_at)}</td>
                    <td>{movement_label(m.kind)}</td>
                    <td>{m.description}</td>
                    <td>{movement_methods(m)}</td>
                    <td>{terminal_name(overview, m.terminal_id)}</td>
                    <td className={total < 0 ? "cash-amount cash-negative" : "cash-amount"}>
                      {m.kind === "supply" && total > 0 ? `+ ${money(total)}` : money(total)}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
