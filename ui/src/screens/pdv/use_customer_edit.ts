// The chosen customer's record as the sale editor keeps it, and the two ways an administrator
// changes that customer from here: the edit dialog, and saving the typed name and phone into the
// same record, with an operation kept until the save is confirmed so that a retry repeats it.
import { useCallback, useEffect, useRef, useState } from "react";
import { failure_text, format_money_plain, new_operation_id } from "../../kit";
import { read_all_customers, save_customer } from "../../domain/customers/commands";
import {
  checked_customer,
  stored_document,
  type CustomerRecord,
} from "../../domain/customers/model";
import type { EditorCore } from "./editor_core";

export const CUSTOMER_UPDATE_PENDING =
  "Verifique a atualização do cliente antes de salvar o pedido.";

interface Attempt {
  id: string;
  operation: string;
  expected: number;
  document: Record<string, unknown>;
}

export function useCustomerEdit(core: EditorCore) {
  const { store, doc, dispatch, say } = core;
  const customerId = doc.customerId;
  const [record, setRecord] = useState<CustomerRecord | null>(null);
  const known = useRef<CustomerRecord | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const attempt = useRef<Attempt | null>(null);
  const [pending, setPending] = useState(false);

  const keep = useCallback((next: Record<string, unknown> | null) => {
    const valid = next !== null && typeof next.id === "string" && typeof next.revision === "number";
    known.current = valid ? (next as CustomerRecord) : null;
    setRecord(known.current);
  }, []);

  // An id known without its record (a restored draft, a loaded document) is found among all
  // customers; another customer drops an unconfirmed save of the previous one.
  useEffect(() => {
    if (attempt.current && attempt.current.id !== customerId) {
      attempt.current = null;
      setPending(false);
    }
    if (!customerId) return keep(null);
    if (known.current?.id === customerId) return;
    let alive = true;
    read_all_customers(store).then(
      (rows) => {
        if (alive) keep(rows.find((r) => r.id === customerId) ?? null);
      },
      () => {
        if (alive) keep(null);
      },
    );
    return () => {
      alive = false;
    };
  }, [customerId, store, keep]);

  const edited = (saved: CustomerRecord) => {
    setDialogOpen(false);
    keep(saved);
    dispatch({ type: "customer picked", record: saved });
    dispatch({
      type: "told",
      notice: "Cadastro atualizado. Os itens e valores da operação foram preservados.",
    });
  };

  const save_typed = async () => {
    if (saving) return;
    if (!attempt.current) {
      const stored = known.current;
      if (!stored || stored.id !== customerId)
        return say("Cliente não encontrado no cadastro local.");
      const typedPhone = doc.customFields.find((f) => f.kind === "phone")?.value ?? "";
      const phone = typedPhone || (typeof stored.phone === "string" ? stored.phone : "");
      const now = new Date();
      const credit =
        typeof stored.credit_cents === "number" ? format_money_plain(stored.credit_cents) : "";
      const checked = checked_customer(
        { ...stored_document(stored), name: doc.customer, phone, updated_at: now.toISOString() },
        credit,
        now,
      );
      if ("error" in checked) return say(checked.error);
      attempt.current = {
        id: stored.id,
        operation: new_operation_id(),
        expected: stored.revision,
        document: checked.document,
      };
      setPending(true);
    }
    const { id, operation, expected, document } = attempt.current;
    setSaving(true);
    say("");
    try {
      await save_customer(store, id, operation, expected, document);
      attempt.current = null;
      setPending(false);
      keep({ ...document, id, revision: expected + 1 });
      dispatch({ type: "told", notice: "Alterações do cliente salvas no mesmo cadastro." });
    } catch (failure) {
      say(failure_text(failure));
    } finally {
      setSaving(false);
    }
  };

  return { record, keep, dialogOpen, setDialogOpen, edited, save_typed, saving, pending };
}

export type CustomerEdit = ReturnType<typeof useCustomerEdit>;
