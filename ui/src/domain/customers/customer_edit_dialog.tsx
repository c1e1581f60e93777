// "Editar cadastro do cliente", opened from the sale editor: the customer found again in the full
// list, the same fields as the page's form, and an attempt kept (fields locked) until its save is
// confirmed, so that checking again repeats the same operation.
import { useEffect, useRef, useState } from "react";
import {
  BusyButton,
  Dialog,
  FailureLine,
  format_money_plain,
  LoadingLine,
  new_operation_id,
} from "../../kit";
import { read_all_customers, save_customer } from "./commands";
import { CustomerFields, document_of, form_of, type CustomerForm } from "./customer_form";
import { HistoryDialog } from "./history_dialog";
import { checked_customer, type CustomerRecord } from "./model";

const UNAVAILABLE = "Cadastro não disponível.";
const SAVE_FAILED =
  "Não foi possível confirmar a alteração. Verificar novamente reutiliza a mesma operação.";

export function CustomerEditDialog({
  store,
  customerId,
  onSaved,
  onClose,
}: {
  store: string;
  customerId: string;
  onSaved: (record: CustomerRecord) => void;
  onClose: () => void;
}) {
  const [record, setRecord] = useState<CustomerRecord | null>(null);
  const [loadError, setLoadError] = useState("");
  const [form, setForm] = useState<CustomerForm | null>(null);
  const [credit, setCredit] = useState("");
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const [history, setHistory] = useState(false);
  const attempt = useRef<{ operation: string; document: Record<string, unknown> } | null>(null);
  const [kept, setKept] = useState(false);

  useEffect(() => {
    let alive = true;
    read_all_customers(store).then(
      (rows) => {
        if (!alive) return;
        const found = rows.find((r) => r.id === customerId && r.deleted !== true);
        if (!found) return setLoadError(UNAVAILABLE);
        setRecord(found);
        setForm(form_of(found));
        setCredit(
          typeof found.credit_cents === "number" ? format_money_plain(found.credit_cents) : "",
        );
      },
      () => {
        if (alive) setLoadError(UNAVAILABLE);
      },
    );
    return () => {
      alive = false;
    };
  }, [store, customerId]);

  const save = async () => {
    if (saving || !record || !form) return;
    if (!attempt.current) {
      const now = new Date();
      const checked = checked_customer(document_of(form, record), credit, now);
      if ("error" in checked) {
        setError(checked.error);
        return;
      }
      const document: Record<string, unknown> = {
        ...checked.document,
        updated_at: now.toISOString(),
      };
      if (typeof record.created_at === "string") document.created_at = record.created_at;
      attempt.current = { operation: new_operation_id(), document };
      setKept(true);
    }
    const { operation, document } = attempt.current;
    setSaving(true);
    setError("");
    try {
      await save_customer(store, record.id, operation, record.revision, document);
      attempt.current = null;
      setKept(false);
      onSaved({ ...document, id: record.id, revision: record.revision + 1 });
    } catch {
      setError(SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      wide
      title="Editar cadastro do cliente"
      dismissible={!saving && !kept}
      onClose={onClose}
      footer={
        <>
          <button
            type="button"
            className="kit-button"
            disabled={!record}
            onClick={() => setHistory(true)}
          >
            HISTÓRICO
          </button>
          <BusyButton
            className="kit-button kit-button-primary"
            busy={saving}
            busyLabel="Salvando…"
            disabled={!form}
            onClick={() => void save()}
          >
            {kept ? "Verificar alterações" : "Salvar alterações"}
          </BusyButton>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={saving}
            onClick={onClose}
          >
            Fechar sem alterar a operação
          </button>
        </>
      }
    >
      {loadError ? (
        <>
          <FailureLine failure="Não foi possível abrir o cadastro do cliente." />
          <p>{loadError}</p>
        </>
      ) : !form ? (
        <LoadingLine text="Carregando cadastro…" />
      ) : (
        <CustomerFields
          form={form}
          credit={credit}
          dialog
          disabled={saving || kept}
          onChange={setForm}
          onCredit={setCredit}
        />
      )}
      <FailureLine failure={error} />
      {history && record ? (
        <HistoryDialog store={store} customer={record} onClose={() => setHistory(false)} />
      ) : null}
    </Dialog>
  );
}
