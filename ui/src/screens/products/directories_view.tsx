// "Categorias", "Fornecedores" and "Marcas": the entries of one directory, and the entry form of
// an administrator, whose save is kept as one attempt until its outcome is known.
import { useRef, useState } from "react";
import {
  BusyButton,
  ConfirmDialog,
  dispatch_window_event,
  EVENTS,
  failure_text,
  invoke_command,
  new_operation_id,
  TextField,
  uppercase_free_text,
} from "../../kit";
import type { DirectoryEntry } from "./model";

export type DirectoryKind = "Categorias" | "Fornecedores" | "Marcas";

const PREFIX: Record<DirectoryKind, string> = {
  Categorias: "category:",
  Fornecedores: "supplier:",
  Marcas: "brand:",
};
const NEW_LABEL: Record<DirectoryKind, string> = {
  Categorias: "Cadastro de categoria",
  Fornecedores: "Fornecedor",
  Marcas: "Marca",
};
// A refusal after which the same attempt cannot succeed: the next press makes a new one.
const FRESH_ATTEMPT = [
  "Alteração em conflito: revise antes de salvar novamente",
  "Configuração mudou em outra janela; recarregue",
  "Cadastro inválido",
];

interface EntryForm {
  key: string;
  revision: number;
  name: string;
  tax_id: string;
  phone: string;
  email: string;
  address: string;
  notes: string;
  extra: Record<string, unknown>;
}

function form_of(entry: DirectoryEntry): EntryForm {
  const document = (entry.document ?? {}) as Record<string, unknown>;
  const text = (key: string) =>
    typeof document[key] === "string" ? (document[key] as string) : "";
  return {
    key: entry.key,
    revision: entry.revision ?? 0,
    name: text("name"),
    tax_id: text("tax_id"),
    phone: text("phone"),
    email: text("email"),
    address: text("address"),
    notes: text("notes"),
    extra: document,
  };
}

// The document saved for the entry: names, address and notes upper-cased; a supplier's contacts.
export function entry_document(
  form: EntryForm,
  supplier: boolean,
  deleted = false,
): Record<string, unknown> {
  const document: Record<string, unknown> = {
    ...form.extra,
    name: uppercase_free_text(form.name),
    deleted,
    address: uppercase_free_text(form.address),
    notes: uppercase_free_text(form.notes),
  };
  if (supplier) {
    document.tax_id = form.tax_id.trim();
    document.phone = form.phone.replace(/\D/g, "");
    document.email = form.email.trim();
  }
  return document;
}

// "(11) 98765-4321" as the digits are typed.
function phone_mask(digits: string): string {
  const d = digits.replace(/\D/g, "").slice(0, 11);
  if (d.length <= 2) return d;
  if (d.length <= 6) return `(${d.slice(0, 2)}) ${d.slice(2)}`;
  const split = d.length === 11 ? 7 : 6;
  return `(${d.slice(0, 2)}) ${d.slice(2, split)}-${d.slice(split)}`;
}

export function DirectoriesView({
  store,
  kind,
  directories,
  admin,
}: {
  store: string;
  kind: DirectoryKind;
  directories: readonly DirectoryEntry[];
  admin: boolean;
}) {
  const prefix = PREFIX[kind];
  const supplier = kind === "Fornecedores";
  const [form, setForm] = useState<EntryForm | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [asking, setAsking] = useState<EntryForm | null>(null);
  const attempt = useRef<{
    operation: string;
    key: string;
    expected: number;
    document: unknown;
  } | null>(null);
  const kept = attempt.current !== null;

  const entries = directories.filter(
    (entry) => entry.key.startsWith(prefix) && entry.document?.deleted !== true,
  );
  const can_open = admin && !busy && !kept;

  const save = async (entry: EntryForm, deleted: boolean) => {
    if (busy) return;
    if (!attempt.current) {
      if (!entry.name.trim()) return setMessage("Informe o nome.");
      attempt.current = {
        operation: new_operation_id(),
        key: entry.key,
        expected: entry.revision,
        document: entry_document(entry, supplier, deleted),
      };
    }
    const sent = attempt.current;
    setBusy(true);
    setMessage("");
    try {
      await invoke_command("ux_save", { store, ...sent });
      dispatch_window_event(EVENTS.outboxChanged);
      attempt.current = null;
      setForm(null);
    } catch (error) {
      const text = failure_text(error);
      if (FRESH_ATTEMPT.some((fixed) => text.includes(fixed))) attempt.current = null;
      setMessage(text);
    } finally {
      setBusy(false);
    }
  };

  const field = (label: string, key: keyof EntryForm, max?: number) =>
    form ? (
      <TextField
        label={label}
        value={key === "phone" ? phone_mask(form.phone) : (form[key] as string)}
        maxLength={max}
        disabled={busy || kept}
        onChange={(value) =>
          setForm({ ...form, [key]: key === "phone" ? value.replace(/\D/g, "") : value })
        }
      />
    ) : null;

  return (
    <section className="products-directory">
      <h2>{kind}</h2>
      {admin && !form ? (
        <button
          type="button"
          className="kit-button"
          onClick={() =>
            setForm(
              form_of({
                key: prefix + new_operation_id(),
                revision: 0,
                document: { name: "", deleted: false },
              }),
            )
          }
        >
          + novo {NEW_LABEL[kind]}
        </button>
      ) : null}
      {form ? (
        <form
          className="products-directory-form"
          onSubmit={(event) => {
            event.preventDefault();
            void save(form, false);
          }}
        >
          {field("Nome", "name", 180)}
          {supplier ? (
            <>
              {field("CPF / CNPJ", "tax_id")}
              {field("Telefone", "phone")}
              {field("E-mail", "email")}
              {field("Endereço", "address")}
              {field("Observações", "notes")}
            </>
          ) : null}
          <BusyButton type="submit" busy={busy}>
            {kept ? "Verificar resultado" : "Salvar"}
          </BusyButton>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={busy || kept}
            onClick={() => setForm(null)}
          >
            Cancelar
          </button>
        </form>
      ) : null}
      {message ? <p role="alert">{message}</p> : null}
      <table className="kit-table">
        <thead>
          <tr>
            <th scope="col">Nome</th>
            <th scope="col">Ações</th>
          </tr>
        </thead>
        <tbody>
          {entries.map((entry) => {
            const name = typeof entry.document?.name === "string" ? entry.document.name : "";
            return (
              <tr key={entry.key}>
                <td>{name}</td>
                <td>
                  <button
                    type="button"
                    aria-label={`Editar ${name}`}
                    disabled={!can_open}
                    onClick={() => setForm(form_of(entry))}
                  >
                    Editar
                  </button>
                  <button
                    type="button"
                    aria-label={`Excluir ${name}`}
                    disabled={!can_open}
                    onClick={() => setAsking(form_of(entry))}
                  >
                    Excluir
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <ConfirmDialog
        open={asking !== null}
        title="Excluir"
        message={
          asking ? `EXCLUIR ${asking.name}? VÍNCULOS E HISTÓRICO SERÃO PRESERVADOS.` : undefined
        }
        confirmLabel="Excluir"
        onCancel={() => setAsking(null)}
        onConfirm={() => {
          const entry = asking;
          setAsking(null);
          if (entry) void save(entry, true);
        }}
      />
    </section>
  );
}
