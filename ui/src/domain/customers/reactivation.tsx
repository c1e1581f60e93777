// The reactivation of an excluded customer, drawn by the customer screen and by the report of
// customers to win back.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  ConfirmDialog,
  failure_text,
  FailureLine,
  format_money_plain,
  LoadingLine,
  new_operation_id,
} from "../../kit";
import { read_all_customers, save_customer } from "./commands";
import { ConflictReview } from "./conflict_review";
import { checked_customer, failure_branch, reactivated, type CustomerRecord } from "./model";

// "REATIVAR CLIENTE": the record found again in the full list, confirmed, and saved active.
export function Reactivation({
  store,
  customerId,
  onClose,
  onDone,
}: {
  store: string;
  customerId: string;
  onClose: () => void;
  onDone: () => void;
}) {
  const [record, setRecord] = useState<CustomerRecord | null>(null);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const [review, setReview] = useState(false);
  const attempt = useRef<{ operation: string; record: CustomerRecord } | null>(null);

  const load = useCallback(
    () =>
      read_all_customers(store).then(
        (all) => {
          const found = all.find((c) => c.id === customerId) ?? null;
          setRecord(found);
          if (!found) setError("Cliente não encontrado. Atualize a listagem.");
        },
        (failure) => setError(failure_text(failure)),
      ),
    [store, customerId],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const confirm = async () => {
    if (!record || saving) return;
    attempt.current ??= { operation: new_operation_id(), record };
    const kept = attempt.current;
    const credit = kept.record.credit_cents;
    const checked = checked_customer(
      reactivated(kept.record),
      typeof credit === "number" ? format_money_plain(credit) : "",
      new Date(),
    );
    if ("error" in checked) {
      setError(checked.error);
      return;
    }
    const document = checked.document;
    setSaving(true);
    setError("");
    try {
      await save_customer(store, kept.record.id, kept.operation, kept.record.revision, document);
      attempt.current = null;
      onDone();
    } catch (failure) {
      const shown = failure_text(failure);
      const branch = failure_branch(shown);
      if (branch === "conflict") {
        attempt.current = null;
        setError(shown);
        setReview(true);
      } else if (branch === "changed") {
        attempt.current = null;
        await load();
        setError(
          "O cadastro foi atualizado em outra janela. Confira o cliente e confirme novamente para preservar os dados mais recentes.",
        );
      } else {
        setError(shown);
      }
    } finally {
      setSaving(false);
    }
  };

  if (review) {
    return (
      <ConflictReview
        store={store}
        reviewKey={`customer:${customerId}`}
        onClose={onClose}
        onResolved={onDone}
      />
    );
  }
  return (
    <ConfirmDialog
      open
      title="Reativar cliente"
      message="Deseja reativar este cliente? O cadastro e todo o histórico serão preservados."
      confirmLabel="Reativar cliente"
      busy={saving || !record}
      busyLabel={saving ? "Salvando…" : "Carregando…"}
      onConfirm={() => void confirm()}
      onCancel={onClose}
    >
      {!record && !error ? <LoadingLine /> : null}
      <FailureLine failure={error} />
    </ConfirmDialog>
  );
}
