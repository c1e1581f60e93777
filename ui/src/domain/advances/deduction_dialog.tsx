// "Conferir abatimento dos sinais": before an order is finalised as a sale, the operator checks
// the money already received and confirms that it is deducted from what is charged now.
import { useState } from "react";
import { format_date_time } from "../../kit/dates";
import { Dialog } from "../../kit/dialog";
import { CheckboxField } from "../../kit/fields";
import { format_money_cents } from "../../kit/money";
import { deduction_allowed, deduction_of, type AdvanceDeduction } from "./deduction";
import { cents, entry_amount, kind_label, type AdvancesView } from "./model";

export function DeductionDialog({
  view,
  total,
  onConfirm,
  onClose,
}: {
  view: AdvancesView;
  total: number;
  onConfirm: (deduction: AdvanceDeduction) => void;
  onClose: () => void;
}) {
  const [ticked, setTicked] = useState(false);
  const s = view.snapshot;
  const available = cents(s.available_cents);
  const allowed = deduction_allowed(s, total, ticked);
  return (
    <Dialog
      open
      title="Conferir abatimento dos sinais"
      description="Confira os valores já recebidos antes de finalizar o pedido."
      onClose={onClose}
      footer={
        <>
          <button type="button" className="kit-button kit-button-quiet" onClick={onClose}>
            Voltar
          </button>
          <button
            type="button"
            className="kit-button kit-button-primary"
            disabled={!allowed}
            onClick={() => onConfirm(deduction_of(view, total))}
          >
            Confirmar abatimento e continuar
          </button>
        </>
      }
    >
      <p>{`Total do pedido: ${format_money_cents(total)}`}</p>
      <p>{`Sinais disponíveis: ${format_money_cents(available)}`}</p>
      <p>{`Saldo a cobrar agora: ${format_money_cents(Math.max(0, total - available))}`}</p>
      <ul className="advance-deduction-history">
        {(s.history ?? []).map((entry, index) => {
          const d = entry.document ?? {};
          const amount =
            entry.kind === "allocate"
              ? cents(d.refund_cents) + cents(d.credit_cents) + cents(d.retain_cents)
              : entry_amount(entry);
          return (
            <li key={entry.operation ?? index}>
              {`${format_date_time(entry.captured_at ?? null)} · ${kind_label(entry.kind)} · ${format_money_cents(amount)} · ${
                entry.sync_state === "synced" ? "Confirmado" : "Registrado localmente"
              }`}
            </li>
          );
        })}
      </ul>
      <CheckboxField
        label="Confirmo que os sinais apresentados já foram recebidos e devem ser abatidos do valor restante deste pedido."
        checked={ticked}
        onChange={setTicked}
      />
    </Dialog>
  );
}
