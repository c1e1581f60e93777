// The cash-flow tab (the period's figures and entries) and the accounts tab (the book balance of
// each account and its statement difference).
import { FailureLine, format_money_cents, TextField } from "../../kit";
import {
  cents_of,
  day_label,
  in_period,
  text_of,
  type FinanceRecord,
  type FinanceSnapshot,
  type TitleFilters,
} from "../../domain/finance/model";
import { account_balance, cash_flow, synced_operations, type CashFlow } from "./plans";
import type { FormMode } from "./record_form";

export function CashFlowView({
  snapshot,
  filters,
  onFilters,
}: {
  snapshot: FinanceSnapshot;
  filters: TitleFilters;
  onFilters: (filters: TitleFilters) => void;
}) {
  let flow: CashFlow | null = null;
  let failure: unknown = null;
  try {
    flow = cash_flow(snapshot, filters.from, filters.to);
  } catch (error) {
    failure = error;
  }
  const accounts = new Map(
    snapshot.records
      .filter((r) => r.kind === "account")
      .map((r) => [r.id, text_of(r.document, "name")]),
  );
  const synced = synced_operations(snapshot);
  const entries = snapshot.entries.filter((e) => in_period(e.date, filters.from, filters.to));
  return (
    <section aria-label="Fluxo de Caixa">
      <div className="finance-filters">
        <TextField
          label="De"
          type="date"
          value={filters.from}
          onChange={(from) => onFilters({ ...filters, from })}
        />
        <TextField
          label="Até"
          type="date"
          value={filters.to}
          onChange={(to) => onFilters({ ...filters, to })}
        />
      </div>
      <FailureLine failure={failure} />
      {flow ? (
        <>
          <div className="finance-cards">
            {(
              [
                ["Entradas previstas", flow.predicted_in],
                ["Saídas previstas", flow.predicted_out],
                ["Entradas confirmadas no VEXUL", flow.confirmed_in],
                ["Saídas confirmadas no VEXUL", flow.confirmed_out],
                ["Entradas locais pendentes", flow.local_in],
                ["Saídas locais pendentes", flow.local_out],
                ["Saldo escritural inicial das contas", flow.initial_balance],
                ["Saldo escritural final das contas", flow.final_balance],
              ] as const
            ).map(([label, cents]) => (
              <div key={label}>
                <span>{label}</span>
                <strong>{format_money_cents(cents)}</strong>
              </div>
            ))}
          </div>
          <p>
            Projeção dos títulos em aberto:{" "}
            {format_money_cents(flow.predicted_in - flow.predicted_out)}. Resultado confirmado no
            período: {format_money_cents(flow.confirmed_in - flow.confirmed_out)}. Saldos das contas
            usam os registros locais e não representam extratos bancários.
          </p>
          <p>
            Recebimentos de vendas confirmados entram uma vez no fluxo geral; ficam sem atribuição
            bancária nesta fase. Transferências entre contas não são receitas ou despesas.
          </p>
        </>
      ) : null}
      <table className="kit-table">
        <thead>
          <tr>
            <th>Data</th>
            <th>Conta</th>
            <th>Tipo</th>
            <th>Valor</th>
            <th>Confirmação</th>
          </tr>
        </thead>
        <tbody>
          {entries.map((entry) => (
            <tr key={entry.id}>
              <td>{day_label(entry.date)}</td>
              <td>{accounts.get(entry.account_id) ?? "—"}</td>
              <td>{entry.reverses ? "Estorno" : entry.title_id ? "Baixa" : "Transferência"}</td>
              <td>{format_money_cents(entry.amount_cents)}</td>
              <td>{synced.has(entry.operation) ? "Confirmada" : "Local pendente"}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

export function AccountsView({
  snapshot,
  onForm,
}: {
  snapshot: FinanceSnapshot;
  onForm: (target: FormMode) => void;
}) {
  const accounts = snapshot.records.filter((r) => r.kind === "account");
  const active: FinanceRecord[] = accounts.filter((a) => a.document.active === true);
  return (
    <section aria-label="Bancos e Contas">
      <div className="finance-toolbar">
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={!snapshot.can_edit}
          onClick={() => onForm({ mode: "new", kind: "account" })}
        >
          + Nova conta
        </button>
        <button
          type="button"
          className="kit-button"
          disabled={!snapshot.can_edit || active.length < 2}
          onClick={() => onForm({ mode: "transfer", origin: active[0] })}
        >
          Registrar transferência local
        </button>
      </div>
      <div className="finance-accounts">
        {accounts.map((account) => {
          let balance = 0;
          try {
            balance = account_balance(account, snapshot.entries);
          } catch {
            balance = 0;
          }
          const reconciled = account.document.reconciled_cents;
          return (
            <article key={account.id} className="finance-account">
              <h3>{text_of(account.document, "name")}</h3>
              <p>Saldo escritural local: {format_money_cents(balance)}</p>
              <p>
                Saldo inicial: {format_money_cents(cents_of(account.document, "opening_cents"))}
              </p>
              {typeof reconciled === "number" ? (
                <p>
                  Extrato informado ({day_label(text_of(account.document, "reconciled_on"))}):{" "}
                  {format_money_cents(reconciled)} · Diferença:{" "}
                  {format_money_cents(reconciled - balance)}
                </p>
              ) : null}
              <p>{account.document.active === true ? "Ativa" : "Inativa"}</p>
              <button
                type="button"
                className="kit-button kit-button-quiet"
                disabled={!snapshot.can_edit}
                onClick={() => onForm({ mode: "edit", record: account })}
              >
                Editar
              </button>
            </article>
          );
        })}
      </div>
      <p className="finance-note">
        Não existe conexão bancária nesta etapa. Compare o saldo escritural com o extrato;
        recebimentos de vendas não são lançados automaticamente em uma conta.
      </p>
    </section>
  );
}
