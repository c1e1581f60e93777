// An edit that lowers a sale below what it had received: the difference returned to the
// customer is confirmed, with the method it went back by, before the edit is sent.
import { Dialog } from "../../kit/dialog";
import { format_money_cents } from "../../kit/money";
import type { EditorDocument } from "./document";
import { type Method } from "./model";
import { sum_amounts } from "./payments";
import type { Commit } from "./use_commit";

export function RefundDialog({
  doc,
  total,
  commit,
}: {
  doc: EditorDocument;
  total: number;
  commit: Commit;
}) {
  const { pendingRefund, previousPayments } = doc;
  const { saving, refundMethod, refundConfirmed, dialogError } = commit;
  const close = () => commit.setRefundOpen(false);
  return (
    <Dialog
      open={commit.refundOpen}
      title="Confirmar devolução da diferença"
      description="Registre a diferença que já foi devolvida ao cliente."
      onClose={close}
      dismissible={!saving}
      footer={
        <>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={saving}
            onClick={close}
          >
            Voltar
          </button>
          <button
            type="button"
            className="kit-button kit-button-primary"
            disabled={saving || (!pendingRefund && !refundConfirmed)}
            onClick={() =>
              void commit.commit_sale(
                pendingRefund ?? {
                  method: refundMethod,
                  amount_cents: sum_amounts(previousPayments) - total,
                  confirmed: true,
                },
              )
            }
          >
            {pendingRefund ? "Verificar resultado" : "Confirmar edição da venda"}
          </button>
        </>
      }
    >
      <dl className="pdv-pay-figures">
        <div>
          <dt>Valor original da venda</dt>
          <dd>{format_money_cents(doc.loadedTotal ?? sum_amounts(previousPayments))}</dd>
        </div>
        <div>
          <dt>Valor recebido anteriormente</dt>
          <dd>{format_money_cents(sum_amounts(previousPayments))}</dd>
        </div>
        <div>
          <dt>Novo valor da venda</dt>
          <dd>{format_money_cents(total)}</dd>
        </div>
        <div>
          <dt>Diferença devolvida</dt>
          <dd>
            {format_money_cents(
              pendingRefund?.amount_cents ?? sum_amounts(previousPayments) - total,
            )}
          </dd>
        </div>
      </dl>
      <label className="kit-field">
        <span>Forma utilizada para devolver</span>
        <select
          value={pendingRefund?.method ?? refundMethod}
          disabled={pendingRefund !== null}
          onChange={(event) => commit.setRefundMethod(event.target.value as Method)}
        >
          <option value="cash">Dinheiro</option>
          <option value="pix">PIX</option>
          <option value="debit">Estorno no débito</option>
          <option value="credit">Estorno no crédito</option>
        </select>
      </label>
      <label className="kit-check">
        <input
          type="checkbox"
          checked={pendingRefund !== null || refundConfirmed}
          disabled={pendingRefund !== null}
          onChange={(event) => commit.setRefundConfirmed(event.target.checked)}
        />
        <span>Confirmo que já devolvi a diferença ao cliente.</span>
      </label>
      {dialogError ? (
        <p role="alert" className="kit-failure">
          {dialogError}
        </p>
      ) : null}
    </Dialog>
  );
}
