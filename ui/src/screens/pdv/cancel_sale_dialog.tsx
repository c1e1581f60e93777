// The cancellation of a finished sale: its reason, the audited `pdv_commit` under one operation
// kept across tries, and the check of an uncertain outcome before another try.
import { useEffect, useState } from "react";
import { new_operation_id } from "../../kit/attempt";
import { Dialog } from "../../kit/dialog";
import { failure_text } from "../../kit/failure";
import { FailureLine } from "../../kit/lines";
import { format_money_cents } from "../../kit/money";
import { invoke_command } from "../../native/channel";
import {
  document_number_label,
  LIST_METHOD_LABELS,
  view_line_subtotal,
  type SaleView,
} from "../../domain/sales/labels";

interface PendingCancel {
  operation: string;
  head: { revision: number; document: unknown };
  reason: string;
}

export function CancelSaleDialog({
  store,
  operator,
  sale,
  onDone,
}: {
  store: string;
  operator: string;
  sale: SaleView;
  onDone: (changed: boolean) => void;
}) {
  const key = `cancel:${sale.id}`;
  const [attempt, setAttempt] = useState<PendingCancel | null>(null);
  const [made, setMade] = useState(false);
  const [reason, setReason] = useState("");
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    (async () => {
      const text = await invoke_command("pdv_draft", {
        store,
        operator,
        key,
        document: null,
        remove: false,
      });
      const kept = text ? (JSON.parse(text) as Partial<PendingCancel>) : null;
      if (kept?.operation && kept.head) {
        setAttempt(kept as PendingCancel);
        setReason(kept.reason ?? "");
        setMade(true);
        return;
      }
      const head = (await invoke_command("pdv_head", {
        store,
        kind: "sale",
        entity: sale.id,
      })) as PendingCancel["head"];
      setAttempt({ operation: new_operation_id(), head, reason: "" });
    })().catch((failure) => setError(failure_text(failure)));
  }, [store, operator, key, sale.id]);

  const by_method = new Map<string, number>();
  let invalid = false;
  for (const p of sale.payments) {
    if (
      !(p.method in LIST_METHOD_LABELS) ||
      !Number.isSafeInteger(p.amount_cents) ||
      p.amount_cents < 0
    )
      invalid = true;
    else by_method.set(p.method, (by_method.get(p.method) ?? 0) + p.amount_cents);
  }
  const confirm = async () => {
    if (!attempt || saving || reason.trim().length < 3 || invalid) return;
    setSaving(true);
    setError("");
    try {
      const kept = { ...attempt, reason };
      await invoke_command("pdv_draft", {
        store,
        operator,
        key,
        document: JSON.stringify(kept),
        remove: false,
      });
      setMade(true);
      await invoke_command("pdv_commit", {
        store,
        command: {
          operation: attempt.operation,
          action: "cancel",
          entity: sale.id,
          expected_revision: attempt.head.revision,
          operator,
          document: attempt.head.document as never,
          reason,
        },
      });
      await invoke_command("pdv_draft", { store, operator, key, document: null, remove: true });
      onDone(true);
    } catch (failure) {
      setError(failure_text(failure));
      const recorded = await invoke_command("pdv_operation_exists", {
        store,
        operation: attempt.operation,
      }).catch(() => null);
      if (recorded === false) {
        setMade(false);
        await invoke_command("pdv_draft", {
          store,
          operator,
          key,
          document: null,
          remove: true,
        }).catch(() => null);
      }
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog
      open
      title="Cancelar venda"
      onClose={() => onDone(false)}
      dismissible={!made && !saving}
      footer={
        <>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={made || saving}
            onClick={() => onDone(false)}
          >
            Voltar
          </button>
          <button
            type="button"
            className="kit-button kit-button-danger"
            disabled={saving || !attempt || invalid || reason.trim().length < 3}
            onClick={() => void confirm()}
          >
            {saving ? "Confirmando…" : made ? "Verificar resultado" : "Confirmar cancelamento"}
          </button>
        </>
      }
    >
      <p>{`Venda ${document_number_label(sale.commercial_number, sale.sync_status)} · ${format_money_cents(sale.total_cents)}`}</p>
      <ul>
        {sale.sale_items.map((item) => (
          <li key={item.id}>
            {`${item.products.name ?? item.product_id} · ${item.quantity.toLocaleString("pt-BR")} ${item.products.unit} · ${format_money_cents(view_line_subtotal(item) - item.discount_cents)}`}
          </li>
        ))}
      </ul>
      <p>
        A venda será mantida no histórico como CANCELADA. As quantidades serão devolvidas por uma
        operação auditada; nenhum registro será excluído.
      </p>
      {invalid ? (
        <p role="alert" className="kit-failure">
          Pagamento original inválido. Revise antes de cancelar.
        </p>
      ) : (
        <ul>
          {[...by_method].map(([m, amount]) => (
            <li key={m}>{`${LIST_METHOD_LABELS[m]}: ${format_money_cents(amount)}`}</li>
          ))}
        </ul>
      )}
      <p>
        Valores aplicados na venda, sem devolver o troco novamente. A repetição de uma tentativa
        incerta conserva a mesma operação; não devolva o valor ao cliente duas vezes.
      </p>
      {made ? (
        <p className="kit-notice">
          Uma tentativa foi registrada. Confira o resultado usando o mesmo número antes de iniciar
          outro cancelamento.
        </p>
      ) : null}
      <label className="kit-field">
        <span>Motivo obrigatório do cancelamento</span>
        <textarea
          maxLength={500}
          value={reason}
          disabled={made}
          onChange={(event) => setReason(event.target.value)}
        />
      </label>
      <FailureLine failure={error} />
    </Dialog>
  );
}
