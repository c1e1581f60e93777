// The customer module: the list with its search and views, the form, exclusion, reactivation,
// the purchase history and the review of a refused edit.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  BusyButton,
  ConfirmDialog,
  DataTable,
  EVENTS,
  failure_text,
  FailureLine,
  format_money_plain,
  LoadingLine,
  new_operation_id,
  NoticeLine,
  TextField,
  useWindowEvents,
  type Column,
} from "../../kit";
import type { SessionView } from "../../session/session";
import { read_all_customers, save_customer } from "../../domain/customers/commands";
import {
  CustomerFields,
  document_of,
  EMPTY_FORM,
  form_of,
} from "../../domain/customers/customer_form";
import { HistoryDialog } from "../../domain/customers/history_dialog";
import { Reactivation } from "../../domain/customers/reactivation";
import {
  checked_customer,
  customer_matches,
  excluded,
  is_listed_active,
  mask_digits,
  situation,
  tax_id_shown,
  type CustomerRecord,
} from "../../domain/customers/model";

const name_of = (record: CustomerRecord) => (typeof record.name === "string" ? record.name : "");

// The form of a new customer (`record` null) or of one being edited.
function CustomerFormPanel({
  store,
  record,
  onDone,
  onHistory,
}: {
  store: string;
  record: CustomerRecord | null;
  onDone: (saved: boolean) => void;
  onHistory: () => void;
}) {
  const [form, setForm] = useState(() => (record ? form_of(record) : { ...EMPTY_FORM }));
  const [credit, setCredit] = useState(() =>
    typeof record?.credit_cents === "number" ? format_money_plain(record.credit_cents) : "",
  );
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const kept = useRef<{ operation: string; content: string } | null>(null);
  const id = useRef(record?.id ?? new_operation_id());

  const save = async () => {
    if (saving) return;
    const now = new Date();
    const checked = checked_customer(document_of(form, record), credit, now);
    if ("error" in checked) {
      setError(checked.error);
      return;
    }
    const stamp = now.toISOString();
    const document = {
      ...checked.document,
      created_at: typeof record?.created_at === "string" ? record.created_at : stamp,
      updated_at: stamp,
    };
    const content = JSON.stringify({ ...document, updated_at: "" });
    if (!kept.current || kept.current.content !== content)
      kept.current = { operation: new_operation_id(), content };
    setSaving(true);
    setError("");
    try {
      await save_customer(
        store,
        id.current,
        kept.current.operation,
        record?.revision ?? 0,
        document,
      );
      kept.current = null;
      onDone(true);
    } catch (failure) {
      setError(failure_text(failure));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="customer-form" aria-label={record ? "Editar cliente" : "Novo Cliente"}>
      <h2>{record ? "Editar cliente" : "Novo Cliente"}</h2>
      <p>Cadastro rápido: nome e telefone. Os demais dados são opcionais.</p>
      <CustomerFields
        form={form}
        credit={credit}
        disabled={saving}
        onChange={setForm}
        onCredit={setCredit}
      />
      <FailureLine failure={error} />
      <div className="customer-form-actions">
        {record ? (
          <button type="button" className="kit-button" onClick={onHistory}>
            HISTÓRICO
          </button>
        ) : null}
        <BusyButton
          className="kit-button kit-button-primary"
          busy={saving}
          busyLabel="Salvando…"
          disabled={!form.name.trim()}
          onClick={() => void save()}
        >
          {record ? "Salvar edição" : "Cadastrar cliente"}
        </BusyButton>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={saving}
          onClick={() => onDone(false)}
        >
          Limpar / Cancelar
        </button>
      </div>
    </section>
  );
}

export default function CustomerScreen({ session }: { session: SessionView; page: string }) {
  const store = session.storeId;
  const admin = session.admin;
  const [customers, setCustomers] = useState<CustomerRecord[] | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [term, setTerm] = useState("");
  const [inactive, setInactive] = useState(false);
  const [form, setForm] = useState<{ record: CustomerRecord | null } | null>(null);
  const [history, setHistory] = useState<CustomerRecord | null>(null);
  const [excluding, setExcluding] = useState<CustomerRecord | null>(null);
  const [excludeBusy, setExcludeBusy] = useState(false);
  const [reactivating, setReactivating] = useState<string | null>(null);
  const exclusions = useRef(new Map<string, { operation: string; document: unknown }>());
  const reads = useRef(0);

  const reload = useCallback(() => {
    const version = ++reads.current;
    read_all_customers(store).then(
      (all) => {
        if (version !== reads.current) return;
        setCustomers(all);
        setError("");
      },
      (failure) => {
        if (version === reads.current) setError(failure_text(failure));
      },
    );
  }, [store]);
  useEffect(reload, [reload]);
  useWindowEvents([EVENTS.syncResult], reload);

  const exclude = async (record: CustomerRecord) => {
    if (excludeBusy) return;
    let kept = exclusions.current.get(record.id);
    if (!kept) {
      kept = {
        operation: new_operation_id(),
        document: excluded(record, new Date().toISOString()),
      };
      exclusions.current.set(record.id, kept);
    }
    setExcludeBusy(true);
    try {
      await save_customer(
        store,
        record.id,
        kept.operation,
        record.revision,
        kept.document as Record<string, unknown>,
      );
      exclusions.current.delete(record.id);
      setExcluding(null);
      reload();
    } catch (failure) {
      setError(failure_text(failure));
      setExcluding(null);
    } finally {
      setExcludeBusy(false);
    }
  };

  const shown = (customers ?? []).filter(
    (c) => is_listed_active(c) !== inactive && customer_matches(c, term),
  );
  const columns: Column<CustomerRecord>[] = [
    { key: "name", header: "Cliente", cell: name_of },
    {
      key: "phone",
      header: "Telefone",
      cell: (c) => (typeof c.phone === "string" ? mask_digits("phone", c.phone) : ""),
    },
    { key: "tax", header: "CPF/CNPJ", cell: tax_id_shown },
    { key: "situation", header: "Situação", cell: situation },
    {
      key: "actions",
      header: "Ações",
      cell: (c) => (
        <span className="customer-actions">
          <button type="button" className="kit-button" onClick={() => setHistory(c)}>
            Histórico
          </button>
          {admin && !is_listed_active(c) ? (
            <button type="button" className="kit-button" onClick={() => setReactivating(c.id)}>
              REATIVAR CLIENTE
            </button>
          ) : null}
          {admin && !inactive ? (
            <>
              <button type="button" className="kit-button" onClick={() => setForm({ record: c })}>
                Editar
              </button>
              <button
                type="button"
                className="kit-button kit-button-danger"
                aria-label="Excluir cliente"
                onClick={() => setExcluding(c)}
              >
                Excluir cliente
              </button>
            </>
          ) : null}
        </span>
      ),
    },
  ];

  return (
    <section className="customer-screen" aria-label="Clientes">
      <h1>Clientes</h1>
      {admin ? (
        <div role="toolbar" aria-label="Ações de clientes">
          <button
            type="button"
            className="kit-button kit-button-primary"
            onClick={() => setForm({ record: null })}
          >
            + novo cliente
          </button>
        </div>
      ) : null}
      {form && admin ? (
        <CustomerFormPanel
          key={form.record?.id ?? "new"}
          store={store}
          record={form.record}
          onHistory={() => form.record && setHistory(form.record)}
          onDone={(saved) => {
            setForm(null);
            if (saved) {
              setNotice("Cliente salvo.");
              reload();
            }
          }}
        />
      ) : null}
      <TextField label="Pesquisar por nome, telefone ou CPF/CNPJ" value={term} onChange={setTerm} />
      <button type="button" className="kit-button" onClick={() => setInactive((v) => !v)}>
        {inactive ? "VER ATIVOS" : "VER INATIVOS"}
      </button>
      <NoticeLine text={notice} />
      <FailureLine failure={error} />
      {customers === null && !error ? <LoadingLine /> : null}
      {customers ? (
        <DataTable
          caption="Clientes"
          columns={columns}
          rows={shown}
          rowKey={(c) => c.id}
          empty="Nenhum cliente encontrado."
        />
      ) : null}
      {excluding ? (
        <ConfirmDialog
          open
          title="Excluir cliente"
          message={`EXCLUIR ${name_of(excluding)}? O HISTÓRICO SERÁ PRESERVADO.`}
          confirmLabel="Excluir cliente"
          busy={excludeBusy}
          busyLabel="Salvando…"
          onConfirm={() => void exclude(excluding)}
          onCancel={() => setExcluding(null)}
        />
      ) : null}
      {reactivating ? (
        <Reactivation
          store={store}
          customerId={reactivating}
          onClose={() => setReactivating(null)}
          onDone={() => {
            setReactivating(null);
            reload();
          }}
        />
      ) : null}
      {history ? (
        <HistoryDialog store={store} customer={history} onClose={() => setHistory(null)} />
      ) : null}
    </section>
  );
}
