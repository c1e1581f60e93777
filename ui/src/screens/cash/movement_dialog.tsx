// One dialog for the three drawer actions: a withdrawal (SANGRIA), a supply (SUPRIMENTO) and the
// closing check (FECHAR CAIXA). Each is checked, then confirmed; a movement is sent once and kept
// with its operation id until its outcome is known, so a retry sends the same operation.
import { useEffect, useState, type ReactNode } from "react";
import { attempt_for, type KeptAttempt } from "../../kit/attempt";
import { format_date_time } from "../../kit/dates";
import { Dialog } from "../../kit/dialog";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { CheckboxField } from "../../kit/fields";
import { BusyButton, FailureLine } from "../../kit/lines";
import { parse_money_text } from "../../kit/money";
import { commit_cash } from "../../domain/cash/access";
import { SharedClosingPanel } from "./closing_panel";
import {
  bank_comparison,
  local_check,
  parse_signed_money_text,
  type BankComparison,
  type CashSession,
} from "../../domain/cash/model";
import { money } from "./parts";

export type DrawerAction = "withdrawal" | "supply" | "close";

export const AMOUNT_INVALID = "Informe um valor válido.";
export const REASON_MISSING = "Informe o motivo da movimentação.";
export const BANK_MISSING = "Informe o valor conferido no banco e atualize os recebimentos.";
export const BANK_NOT_COMPARABLE =
  "Valor bancário não comparável com os recebimentos deste caixa. Confira PIX e cartões pendentes; nenhuma taxa registrada.";
export const MOVEMENT_DONE = "Movimentação registrada.";

const TITLES: Record<DrawerAction, [string, string]> = {
  withdrawal: ["Nova Sangria", "Retirada de dinheiro físico. PIX e cartões permanecem intactos."],
  supply: ["Novo Suprimento", "Entrada de dinheiro físico para reforçar o caixa."],
  close: [
    "Fechar Caixa",
    "Confira os recebimentos, informe o dinheiro contado e verifique os valores da conta bancária.",
  ],
};

interface Fields {
  amount: string;
  bank: string;
  ticked: { debit: boolean; credit: boolean };
  text: string;
}

const EMPTY: Fields = { amount: "", bank: "", ticked: { debit: true, credit: true }, text: "" };

// The first press: the checks in the dialog's order, the first failing one's text.
export function first_press_refusal(
  action: DrawerAction,
  fields: Fields,
  session: CashSession,
): string | null {
  const amount = parse_money_text(fields.amount);
  if (amount === null || (action !== "close" && amount <= 0)) return AMOUNT_INVALID;
  if (action !== "close") return fields.text.trim() === "" ? REASON_MISSING : null;
  const bank = parse_signed_money_text(fields.bank);
  if (!session.bank_summary || bank === null) return BANK_MISSING;
  const comparison = bank_comparison(
    session.bank_summary,
    session.card_summary,
    fields.ticked,
    bank,
  );
  return comparison.comparable ? null : BANK_NOT_COMPARABLE;
}

function Figure({ label, value, strong }: { label: string; value: ReactNode; strong?: boolean }) {
  return (
    <div className={strong ? "cash-figure-total" : undefined}>
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

function ClosingSummary({
  session,
  fields,
  locked,
  onChange,
}: {
  session: CashSession;
  fields: Fields;
  locked: boolean;
  onChange: (next: Partial<Fields>) => void;
}) {
  const s = session.summary;
  const counted = parse_money_text(fields.amount);
  const bank = session.bank_summary;
  const typed = fields.bank.trim() === "" ? null : parse_signed_money_text(fields.bank);
  const comparison: BankComparison | null = bank
    ? bank_comparison(bank, session.card_summary, fields.ticked, typed)
    : null;
  const card_fees = session.card_summary?.fee_cents ?? 0;
  const local_total = bank ? (bank.local_cents ?? bank.confirmed_cents + bank.pending_cents) : null;
  return (
    <div className="cash-closing">
      <p>{`Período: ${format_date_time(session.opened_at)} até o fechamento.`}</p>
      <section className="cash-panel" aria-label="Dinheiro em Caixa">
        <h3>Dinheiro em Caixa</h3>
        <small>Valor esperado no caixa físico</small>
        <dl className="cash-figures">
          <Figure label="Valor inicial" value={money(s.opening_cents)} />
          <Figure label="Vendas em dinheiro" value={money(s.receipts.cash ?? 0)} />
          <Figure label="Suprimentos" value={money(s.supply_cents)} />
          <Figure label="Sangrias" value={money(s.withdrawal_cents)} />
          <Figure label="TOTAL ESPERADO NO CAIXA" value={money(s.cash_cents)} strong />
        </dl>
        <div className="kit-field">
          <label htmlFor="cash-counted">Dinheiro contado</label>
          <input
            id="cash-counted"
            autoFocus
            inputMode="decimal"
            value={fields.amount}
            disabled={locked}
            onChange={(event) => onChange({ amount: event.target.value })}
          />
        </div>
        <dl className="cash-figures">
          <Figure label="Esperado" value={money(s.cash_cents)} />
          <Figure label="Informado" value={counted === null ? "—" : money(counted)} />
          <Figure
            label="Diferença"
            value={
              counted === null ? (
                "—"
              ) : (
                <span className={counted !== s.cash_cents ? "cash-negative" : undefined}>
                  {money(counted - s.cash_cents)}
                </span>
              )
            }
          />
        </dl>
      </section>

      <section className="cash-panel" aria-label="Recebimentos na Conta Bancária">
        <h3>Recebimentos na Conta Bancária</h3>
        <small>Recebimentos registrados no terminal · confira no extrato</small>
        {!bank || !comparison ? (
          <p role="alert" className="kit-failure">
            Conferência bancária indisponível. Atualize os dados antes de fechar.
          </p>
        ) : (
          <>
            <dl className="cash-figures">
              <Figure label="PIX registrado no terminal" value={money(comparison.receipts.pix)} />
              <Figure
                label="Débito registrado no terminal"
                value={money(comparison.receipts.debit)}
              />
              <Figure
                label="Crédito registrado no terminal"
                value={money(comparison.receipts.credit)}
              />
              <Figure
                label="TOTAL BANCÁRIO REGISTRADO LOCALMENTE"
                value={money(local_total ?? 0)}
                strong
              />
              <Figure
                label="Bruto de cartões (débito + crédito)"
                value={money(comparison.receipts.debit + comparison.receipts.credit)}
              />
              <Figure label="Taxas já registradas" value={money(card_fees)} />
              <Figure label="Cartões deste recebimento" value={money(comparison.gross)} />
            </dl>
            <fieldset className="cash-ticks" disabled={locked}>
              <legend>Cartões integralmente recebidos deste caixa</legend>
              <CheckboxField
                label="Débito recebido"
                checked={fields.ticked.debit}
                onChange={(debit) => onChange({ ticked: { ...fields.ticked, debit } })}
              />
              <CheckboxField
                label="Crédito recebido"
                checked={fields.ticked.credit}
                onChange={(credit) => onChange({ ticked: { ...fields.ticked, credit } })}
              />
            </fieldset>
            <dl className="cash-figures">
              <Figure label="Cartões ainda pendentes" value={money(comparison.pending)} />
            </dl>
            <div className="kit-field">
              <label htmlFor="cash-bank">Valor do período conferido no banco</label>
              <input
                id="cash-bank"
                inputMode="decimal"
                placeholder="0,00 (saída líquida: -0,00)"
                value={fields.bank}
                disabled={locked}
                onChange={(event) => onChange({ bank: event.target.value })}
              />
            </div>
            <dl className="cash-figures">
              <Figure label="Taxas de Maquininha" value={money(comparison.fee + card_fees)} />
              <Figure label="Taxa registrada neste fechamento" value={money(comparison.fee)} />
            </dl>
            <p className="cash-note">
              Ao confirmar, você declara que o valor corresponde ao PIX deste caixa e aos cartões
              marcados, integralmente recebidos. Desmarque modalidades futuras ou parciais:
              permanecem pendentes. As devoluções registradas neste caixa já estão abatidas. Não
              inclua créditos de outros períodos ou antecipações.
            </p>
            {fields.bank.trim() !== "" && !comparison.comparable ? (
              <p role="alert" className="kit-failure">
                Valor bancário não comparável; nenhuma taxa será registrada.
              </p>
            ) : null}
            <dl className="cash-figures">
              <Figure label="Esperado" value={money(comparison.expected - comparison.fee)} />
              <Figure label="Informado" value={typed === null ? "—" : money(typed)} />
            </dl>
            {comparison.difference !== null && comparison.difference !== 0 ? (
              <p className="cash-note">{`Diferença pendente de identificação: ${money(comparison.difference)}. Nenhuma taxa inventada para recebimentos não comparáveis.`}</p>
            ) : null}
            <dl className="cash-figures">
              <Figure label="Total confirmado pelo servidor" value={money(bank.confirmed_cents)} />
              <Figure label="Total pendente de sincronização" value={money(bank.pending_cents)} />
            </dl>
            <p className="cash-note">
              Este total não é o saldo real da conta. Venda finalizada localmente não confirma
              recebimento pelo servidor ou banco. Crédito pode ter prazo de liquidação; confira o
              período e as taxas no extrato.
            </p>
          </>
        )}
      </section>

      <section className="cash-panel" aria-label="Resumo Geral do Fechamento">
        <h3>Resumo Geral do Fechamento</h3>
        <small>Totais do período por forma de pagamento</small>
        <dl className="cash-figures">
          <Figure label="Dinheiro esperado" value={money(s.cash_cents)} />
          <Figure
            label="Bancário registrado local"
            value={local_total === null ? "—" : money(local_total)}
          />
          <Figure label="Total vendido local" value={money(s.sales_cents)} />
          <Figure label="Número de vendas" value={String(s.sale_count)} />
        </dl>
      </section>
    </div>
  );
}

// The shared closing panel with what the closing dialog checked: the counted cash, the notes and
// the bank conference as this terminal's local check.
function ClosingPanelOf({
  store,
  session,
  fields,
  onDone,
}: {
  store: string;
  session: CashSession;
  fields: Fields;
  onDone: (message: string) => void;
}) {
  const typed = parse_signed_money_text(fields.bank) ?? 0;
  const bank = session.bank_summary;
  const comparison = bank
    ? bank_comparison(bank, session.card_summary, fields.ticked, typed)
    : null;
  if (!comparison) return null;
  return (
    <SharedClosingPanel
      store={store}
      session={session}
      countedCents={parse_money_text(fields.amount) ?? 0}
      notes={fields.text}
      localCheck={local_check(comparison, fields.ticked, typed)}
      onConfirmed={onDone}
      onCancelled={onDone}
    />
  );
}

export function MovementDialog({
  action,
  store,
  session,
  onClose,
  onDone,
}: {
  action: DrawerAction | null;
  store: string;
  session: CashSession | null;
  onClose: () => void;
  onDone: (message: string) => void;
}) {
  const [fields, setFields] = useState<Fields>(EMPTY);
  const [confirming, setConfirming] = useState(false);
  const [kept, setKept] = useState<KeptAttempt | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [panel, setPanel] = useState(false);

  useEffect(() => {
    setFields(EMPTY);
    setConfirming(false);
    setKept(null);
    setBusy(false);
    setError(null);
    setPanel(false);
  }, [action]);

  if (!action || !session) return null;
  const [title, description] = TITLES[action];
  const is_close = action === "close";
  const change = (next: Partial<Fields>) => setFields((current) => ({ ...current, ...next }));

  const press = async () => {
    if (busy) return;
    if (!confirming) {
      const refusal = first_press_refusal(action, fields, session);
      setError(refusal);
      if (!refusal) setConfirming(true);
      return;
    }
    if (is_close) {
      setPanel(true);
      return;
    }
    const amount = parse_money_text(fields.amount) ?? 0;
    const attempt = attempt_for(kept, {
      action,
      session: session.id,
      expected_revision: session.revision,
      document: { amount_cents: amount, description: fields.text },
    });
    setKept(attempt);
    setBusy(true);
    setError(null);
    try {
      await commit_cash(store, {
        operation: attempt.operation,
        action,
        session: session.id,
        expected_revision: session.revision,
        document: { amount_cents: amount, description: fields.text },
      });
      for (const name of [
        EVENTS.cashChanged,
        EVENTS.cardFeesChanged,
        EVENTS.financeChanged,
        EVENTS.outboxChanged,
      ]) {
        dispatch_window_event(name);
      }
      setKept(null);
      onDone(MOVEMENT_DONE);
    } catch (failure) {
      setError(failure_text(failure));
    } finally {
      setBusy(false);
    }
  };

  const locked = confirming || busy;
  const typed_amount = parse_money_text(fields.amount);
  return (
    <Dialog
      open
      wide={is_close}
      title={title}
      description={description}
      onClose={onClose}
      dismissible={!busy}
      footer={
        <>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={busy}
            onClick={onClose}
          >
            Voltar
          </button>
          {confirming && !panel ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={busy}
              onClick={() => {
                setConfirming(false);
                setKept(null);
                setError(null);
              }}
            >
              Revisar valores
            </button>
          ) : null}
          <BusyButton
            className="kit-button kit-button-primary"
            busy={busy}
            busyLabel="Registrando…"
            disabled={panel}
            onClick={() => void press()}
          >
            {confirming ? "CONFIRMAR" : is_close ? "Conferir fechamento" : "Conferir movimentação"}
          </BusyButton>
        </>
      }
    >
      {is_close ? (
        <ClosingSummary session={session} fields={fields} locked={locked} onChange={change} />
      ) : (
        <div className="kit-field">
          <label htmlFor="cash-movement-amount">Valor</label>
          <input
            id="cash-movement-amount"
            autoFocus
            inputMode="decimal"
            value={fields.amount}
            disabled={locked}
            onChange={(event) => change({ amount: event.target.value })}
          />
        </div>
      )}
      <div className="kit-field">
        <label htmlFor="cash-movement-text">
          {is_close ? "Observação do fechamento" : "Motivo/Descrição"}
        </label>
        <textarea
          id="cash-movement-text"
          rows={3}
          maxLength={is_close ? 1000 : 500}
          placeholder={
            is_close
              ? "Justifique diferenças, se houver"
              : action === "withdrawal"
                ? "Retirada para cofre"
                : "Reforço de troco"
          }
          value={fields.text}
          disabled={locked}
          onChange={(event) => change({ text: event.target.value })}
        />
      </div>
      {confirming && !panel ? (
        <section className="cash-confirm" aria-live="polite">
          <h3>{is_close ? "Confirmar fechamento do caixa?" : "Confirmar movimentação?"}</h3>
          <p>
            {is_close
              ? "A sessão não aceitará novas vendas após o fechamento."
              : `${money(typed_amount ?? 0)} · ${fields.text}`}
          </p>
        </section>
      ) : null}
      {panel ? (
        <ClosingPanelOf store={store} session={session} fields={fields} onDone={onDone} />
      ) : null}
      <FailureLine failure={error} />
    </Dialog>
  );
}
