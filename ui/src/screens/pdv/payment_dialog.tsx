// "Pagamento": the method buttons, the amount fields of Misto, the cash tendered, the figures and
// the confirm button, which becomes "Verificar resultado" while an attempt is pending.
import { useEffect, useRef } from "react";
import { Dialog } from "../../kit/dialog";
import { format_money_cents, format_money_plain } from "../../kit/money";
import { METHOD_LABELS, METHODS, type DialogMethod, type Method, type Payment } from "./model";
import { dialog_figures, mixed_rest, sum_amounts, type AmountTexts } from "./payments";

export interface PaymentDialogProps {
  open: boolean;
  rapid: boolean;
  edit: boolean;
  total: number;
  due: number;
  method: DialogMethod;
  amounts: AmountTexts;
  cashTendered: string;
  previous: readonly Payment[];
  replacePrevious: boolean;
  pending: boolean;
  saving: boolean;
  draftBlocked: boolean;
  error: string;
  printReceipt: boolean;
  onMethod: (method: DialogMethod) => void;
  onAmounts: (amounts: AmountTexts) => void;
  onCashTendered: (text: string) => void;
  onReplacePrevious: (replace: boolean) => void;
  onPrintReceipt: (on: boolean) => void;
  onConfirm: () => void;
  onClose: () => void;
}

const RAPID_KEY: Record<DialogMethod, string> = {
  cash: "F1",
  pix: "F2",
  debit: "F6",
  credit: "F8",
  mixed: "F10",
};

export function PaymentDialog(props: PaymentDialogProps) {
  const figures = dialog_figures(props.method, props.amounts, props.cashTendered, props.due);
  const locked = props.pending || props.saving;
  const first = useRef<HTMLInputElement | null>(null);
  const fields = useRef<Partial<Record<Method, HTMLInputElement | null>>>({});
  useEffect(() => {
    if (props.open && props.method === "cash") first.current?.focus();
  }, [props.open, props.method]);

  const fill_rest = (m: Method) => {
    if ((props.amounts[m] ?? "").trim() !== "") return;
    const rest = mixed_rest(props.amounts, m, props.due);
    if (rest > 0) props.onAmounts({ ...props.amounts, [m]: format_money_plain(rest) });
  };
  const choose = (m: DialogMethod) => {
    if (locked) return;
    if (props.method === "mixed" && m !== "mixed") {
      fill_rest(m);
      fields.current[m]?.focus();
      return;
    }
    props.onMethod(m);
  };
  const can_confirm = props.pending
    ? !props.saving && !props.draftBlocked
    : !props.saving && !props.draftBlocked && figures.valid;
  const confirm_label = props.saving
    ? "Confirmando…"
    : props.pending
      ? "Verificar resultado"
      : props.rapid
        ? "F9 · Confirmar venda"
        : "Confirmar venda";
  const paid_before = props.edit && !props.replacePrevious ? sum_amounts(props.previous) : 0;

  return (
    <Dialog
      open={props.open}
      title="Pagamento"
      onClose={props.onClose}
      dismissible={!props.saving && !props.pending}
      wide
      footer={
        <>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={props.saving}
            onClick={props.onClose}
          >
            Voltar
          </button>
          <button
            type="button"
            className="kit-button kit-button-primary"
            disabled={!can_confirm}
            aria-busy={props.saving || undefined}
            onClick={props.onConfirm}
          >
            {confirm_label}
          </button>
        </>
      }
    >
      <div className="pdv-pay">
        <p className="pdv-pay-total">
          Total da venda <strong>{format_money_cents(props.total)}</strong>
        </p>
        {props.edit ? (
          <>
            <p>
              Já pago: {format_money_cents(sum_amounts(props.previous))} ·{" "}
              {props.replacePrevious ? "Novo pagamento:" : "Acréscimo a pagar:"}{" "}
              {format_money_cents(props.due)}
            </p>
            <label className="kit-check">
              <input
                type="checkbox"
                checked={props.replacePrevious}
                disabled={locked}
                onChange={(event) => props.onReplacePrevious(event.target.checked)}
              />
              <span>Substituir formas de pagamento anteriores</span>
            </label>
          </>
        ) : null}
        <div className="pdv-pay-methods" role="group" aria-label="Forma de pagamento">
          {([...METHODS, "mixed"] as DialogMethod[]).map((m) => (
            <button
              key={m}
              type="button"
              className={m === props.method ? "kit-button kit-button-primary" : "kit-button"}
              aria-pressed={m === props.method}
              disabled={locked}
              onClick={() => choose(m)}
            >
              {props.rapid ? `${RAPID_KEY[m]} · ${METHOD_LABELS[m]}` : METHOD_LABELS[m]}
            </button>
          ))}
        </div>
        {props.method === "mixed" ? (
          <div className="pdv-pay-mixed">
            {METHODS.map((m) => (
              <label key={m} className="kit-field">
                <span>{`${METHOD_LABELS[m]} (R$)`}</span>
                <input
                  ref={(el) => {
                    fields.current[m] = el;
                  }}
                  inputMode="decimal"
                  value={props.amounts[m] ?? ""}
                  disabled={locked}
                  onFocus={() => fill_rest(m)}
                  onChange={(event) =>
                    props.onAmounts({ ...props.amounts, [m]: event.target.value })
                  }
                />
              </label>
            ))}
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={locked}
              onClick={() => props.onMethod("cash")}
            >
              Usar uma única forma de pagamento
            </button>
          </div>
        ) : null}
        {props.method === "cash" ||
        (props.method === "mixed" && (props.amounts.cash ?? "") !== "") ? (
          <label className="kit-field">
            <span>Valor recebido em dinheiro (R$)</span>
            <input
              ref={first}
              inputMode="decimal"
              placeholder={format_money_plain(
                props.method === "cash"
                  ? props.due
                  : (figures.payments.find((p) => p.method === "cash")?.amountCents ?? 0),
              )}
              value={props.cashTendered}
              disabled={locked}
              onChange={(event) => props.onCashTendered(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && can_confirm) {
                  event.preventDefault();
                  props.onConfirm();
                }
              }}
            />
          </label>
        ) : null}
        <dl className="pdv-pay-figures">
          <div>
            <dt>Total: </dt>
            <dd>{format_money_cents(props.due)}</dd>
          </div>
          <div>
            <dt>Pago: </dt>
            <dd>{format_money_cents(paid_before + figures.applied)}</dd>
          </div>
          <div>
            <dt>Falta pagar: </dt>
            <dd>{format_money_cents(figures.missing)}</dd>
          </div>
          <div>
            <dt>Troco: </dt>
            <dd data-testid="pdv-change">{format_money_cents(figures.change)}</dd>
          </div>
        </dl>
        {figures.exceeds ? (
          <p role="alert" className="kit-failure">
            Valor aplicado excede o total; ajuste as formas de pagamento.
          </p>
        ) : null}
        {props.rapid ? (
          <label className="kit-check">
            <input
              type="checkbox"
              checked={props.printReceipt}
              onChange={(event) => props.onPrintReceipt(event.target.checked)}
            />
            <span>Imprimir comprovante</span>
          </label>
        ) : null}
        {props.error ? (
          <p role="alert" className="kit-failure">
            {props.error}
          </p>
        ) : null}
      </div>
    </Dialog>
  );
}
