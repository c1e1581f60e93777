// The review of an edit the cloud refused: both versions side by side, and the resolution sent
// with a request kept until it succeeds.
import { useEffect, useRef, useState } from "react";
import {
  BusyButton,
  Dialog,
  dispatch_window_event,
  EVENTS,
  failure_text,
  FailureLine,
  format_money_cents,
  invoke_command,
  LoadingLine,
  new_operation_id,
} from "../../kit";
import { failure_branch } from "./model";

interface Preview {
  kind: "customer" | "note";
  source_operation: string;
  local_revision: number;
  remote_revision: number;
  local_document: Record<string, unknown> | null;
  remote_document: Record<string, unknown> | null;
}

const LABELS: Array<[string, string]> = [
  ["name", "Nome"],
  ["phone", "Telefone"],
  ["additional_phone", "Telefone adicional"],
  ["cpf", "CPF"],
  ["cnpj", "CNPJ"],
  ["email", "E-mail"],
  ["birth_date", "Nascimento"],
  ["postal_code", "CEP"],
  ["address", "Endereço"],
  ["address_number", "Número"],
  ["complement", "Complemento"],
  ["district", "Bairro"],
  ["city", "Cidade"],
  ["state", "UF"],
  ["notes", "Observações"],
  ["credit_cents", "Crédito cadastral"],
  ["created_at", "Data do cadastro"],
];

function shown_fields(document: Record<string, unknown> | null) {
  const rows: Array<[string, string]> = [];
  for (const [key, label] of LABELS) {
    const value = document?.[key];
    if (key === "credit_cents" && typeof value === "number" && value !== 0)
      rows.push([label, format_money_cents(value)]);
    else if (typeof value === "string" && value.trim()) rows.push([label, value]);
  }
  return rows;
}

export function ConflictReview({
  store,
  reviewKey,
  localText,
  onClose,
  onResolved,
}: {
  store: string;
  reviewKey: string;
  /** For a comment: the text typed here. */
  localText?: string;
  onClose: () => void;
  onResolved: (message: string) => void;
}) {
  const [preview, setPreview] = useState<Preview | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [saving, setSaving] = useState(false);
  const request = useRef<Record<string, unknown> | null>(null);
  const reads = useRef(0);

  const read = () => {
    const version = ++reads.current;
    setPreview(null);
    invoke_command("ux_conflict_preview", { store, key: reviewKey }).then(
      (answer) => {
        if (version === reads.current) setPreview(answer as Preview);
      },
      (failure) => {
        if (version === reads.current) setError(failure_text(failure));
      },
    );
  };
  useEffect(read, [store, reviewKey]);

  const resolve = async () => {
    if (!preview || saving) return;
    const note = preview.kind === "note";
    request.current ??= {
      confirmed: true,
      operation: new_operation_id(),
      source_operation: preview.source_operation,
      local_revision: preview.local_revision,
      remote_revision: preview.remote_revision,
      action: note ? "note" : "reactivate",
      ...(note ? { text: localText ?? String(preview.local_document?.text ?? "") } : {}),
    };
    setSaving(true);
    setError("");
    try {
      await invoke_command("ux_resolve_conflict", {
        store,
        key: reviewKey,
        request: request.current,
      });
      request.current = null;
      dispatch_window_event(EVENTS.outboxChanged);
      if (note) dispatch_window_event(EVENTS.syncResult);
      onResolved(note ? "Comentário salvo." : "Cadastro reativado.");
    } catch (failure) {
      const text = failure_text(failure);
      if (failure_branch(text) === "stale") {
        request.current = null;
        setNotice("Os dados mudaram. Confira novamente antes de confirmar.");
        read();
      } else {
        setError(text);
      }
    } finally {
      setSaving(false);
    }
  };

  const note = preview?.kind === "note";
  return (
    <Dialog
      open
      wide
      title="Conferir dados antes de salvar"
      description={
        !preview
          ? undefined
          : note
            ? "Compare os comentários. Ao confirmar, seu texto será salvo como uma nova revisão; o registro anterior será preservado."
            : "A reativação usará o cadastro mais recente recebido da Central. O cadastro local anterior e seu histórico serão preservados."
      }
      onClose={onClose}
      dismissible={!saving}
      footer={
        <>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={saving}
            onClick={onClose}
          >
            Cancelar
          </button>
          {preview ? (
            <BusyButton
              className="kit-button kit-button-primary"
              busy={saving}
              busyLabel="Salvando…"
              onClick={() => void resolve()}
            >
              {note ? "Manter meu comentário" : "Reativar cadastro atualizado"}
            </BusyButton>
          ) : null}
        </>
      }
    >
      {notice ? <p role="status">{notice}</p> : null}
      {!preview && !error ? <LoadingLine /> : null}
      {preview ? (
        <div className="customer-review">
          <section aria-label="Neste computador">
            <h3>Neste computador</h3>
            {note ? (
              <p>{localText ?? String(preview.local_document?.text ?? "")}</p>
            ) : (
              <dl>
                {shown_fields(preview.local_document).map(([label, value]) => (
                  <div key={label}>
                    <dt>{label}</dt>
                    <dd>{value}</dd>
                  </div>
                ))}
              </dl>
            )}
          </section>
          <section aria-label="Última versão recebida da Central">
            <h3>Última versão recebida da Central</h3>
            {note ? (
              <p>{String(preview.remote_document?.text ?? "")}</p>
            ) : (
              <dl>
                {shown_fields(preview.remote_document).map(([label, value]) => (
                  <div key={label}>
                    <dt>{label}</dt>
                    <dd>{value}</dd>
                  </div>
                ))}
              </dl>
            )}
          </section>
        </div>
      ) : null}
      <FailureLine failure={error} />
    </Dialog>
  );
}
