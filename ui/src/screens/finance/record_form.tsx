// The one dialog of a record's writes: a new or edited title, account or category, a settlement,
// a transfer between accounts, a reversal. Its commands are kept until all went through, so a
// retry resends them with the same ids.
import { useState } from "react";
import { BusyButton, Dialog, FailureLine, SelectField, TextField } from "../../kit";
import {
  money,
  empty_record_form,
  form_of,
  reverse_command,
  save_commands,
  settle_command,
  transfer_command,
  type RecordForm,
  type SettleForm,
} from "./commands";
import {
  balance_of,
  text_of,
  type FinanceEntry,
  type FinanceRecord,
  type FinanceSnapshot,
  type RecordKind,
} from "./model";
import {
  CYCLE_LABELS,
  digit_count,
  due_date_for,
  parse_slip_code,
  type SlipCycle,
} from "./slip_codes";
import { BarcodePanel } from "./slip_views";
import type { CommandList } from "./use_finance";

export type FormMode =
  | { mode: "new"; kind: RecordKind }
  | { mode: "edit"; record: FinanceRecord }
  | { mode: "settle"; record: FinanceRecord }
  | { mode: "transfer"; origin: FinanceRecord }
  | { mode: "reverse"; entry: FinanceEntry; title: FinanceRecord };

const TITLES: Record<FormMode["mode"], string> = {
  new: "Novo cadastro financeiro",
  edit: "Editar cadastro",
  settle: "Registrar baixa local",
  transfer: "Transferência contábil local",
  reverse: "Estornar baixa local",
};

export const RETRY_TEXT =
  "A tentativa conserva os mesmos UUIDs. Repita para reconciliar os registros. Se uma validação impedir a continuação, feche esta tentativa e consulte o histórico antes de iniciar outra.";
export const EXCLUDED_SLIP_TEXT =
  "Este boleto foi excluído. Use Restaurar boleto para recuperar o registro original.";

const METHODS = [
  { value: "pix", label: "PIX" },
  { value: "cash", label: "Dinheiro" },
  { value: "debit", label: "Débito" },
  { value: "credit", label: "Crédito" },
  { value: "other", label: "Outra" },
];

function read_file(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error("Não foi possível ler o arquivo."));
    reader.readAsDataURL(file);
  });
}

export const FILE_TYPES = ["application/pdf", "image/png", "image/jpeg"];

export function RecordFormDialog({
  target,
  snapshot,
  today,
  list,
  onClose,
  onDone,
}: {
  target: FormMode;
  snapshot: FinanceSnapshot;
  today: string;
  list: CommandList;
  onClose: () => void;
  onDone: (target: FormMode) => void;
}) {
  const record = target.mode === "edit" || target.mode === "settle" ? target.record : null;
  const kind: RecordKind =
    target.mode === "new"
      ? target.kind
      : target.mode === "transfer"
        ? "account"
        : target.mode === "reverse"
          ? (target.title.kind as RecordKind)
          : (record!.kind as RecordKind);
  const active_accounts = snapshot.records.filter(
    (r) => r.kind === "account" && r.document.active === true,
  );
  const [form, set_form] = useState<RecordForm>(() =>
    target.mode === "edit" ? form_of(target.record, today) : empty_record_form(today),
  );
  const [settle, set_settle] = useState<SettleForm>(() => ({
    amount: record ? (balance_of(record) / 100).toFixed(2).replace(".", ",") : "",
    discount: "0,00",
    interest: "0,00",
    fine: "0,00",
    date: today,
    account_id: active_accounts[0]?.id ?? "",
    method: "pix",
    notes: "",
    proof: null,
    proof_name: null,
  }));
  const [to_account, set_to_account] = useState("");
  const [transfer_amount, set_transfer_amount] = useState("");
  const [text, set_text] = useState("");
  const [cycle, set_cycle] = useState<SlipCycle>("current");
  const [notice, set_notice] = useState("");
  const [local_failure, set_local_failure] = useState("");
  const field = (key: keyof RecordForm) => (value: string) =>
    set_form((f) => ({ ...f, [key]: value }));

  let slip = null;
  let slip_error = "";
  if (kind === "payable" && (target.mode === "new" || target.mode === "edit") && form.code.trim()) {
    try {
      slip = parse_slip_code(form.code);
    } catch (error) {
      slip_error = (error as Error).message;
    }
  }
  const own_code =
    target.mode === "edit" && text_of(target.record.document, "boleto_barcode") === slip?.barcode;

  const read_code = (code: string, chosen: SlipCycle) => {
    set_form((f) => ({ ...f, code }));
    try {
      const parsed = parse_slip_code(code);
      const due = due_date_for(parsed, chosen);
      set_form((f) => ({
        ...f,
        code,
        amount:
          parsed.amount !== null ? (parsed.amount / 100).toFixed(2).replace(".", ",") : f.amount,
        due_on: due && !own_code ? due : f.due_on,
      }));
      set_notice(
        parsed.dates.length === 2
          ? "Vencimento calculado pelo ciclo selecionado. Para boleto antigo, selecione o ciclo histórico e confira o documento."
          : parsed.dates.length === 0
            ? "Código sem vencimento. Informe a data do documento."
            : "",
      );
    } catch {
      set_notice("");
    }
  };

  const build = () => {
    if (target.mode === "new" || target.mode === "edit") {
      const existing = target.mode === "edit" ? target.record : null;
      if (kind === "payable" && slip && !existing) {
        const excluded = snapshot.deleted_boletos.some(
          (r) => text_of(r.document, "boleto_barcode") === slip!.barcode,
        );
        if (excluded) throw new Error(EXCLUDED_SLIP_TEXT);
      }
      return save_commands(kind, form, existing);
    }
    if (target.mode === "settle") return [settle_command(target.record, settle)];
    if (target.mode === "transfer") {
      money(transfer_amount);
      return [transfer_command(target.origin, to_account, transfer_amount, settle.date, text)];
    }
    return [reverse_command(target.entry, target.title, text, settle.date)];
  };

  const submit = async () => {
    if (!snapshot.can_edit || list.busy) return;
    set_local_failure("");
    if (await list.send(build)) onDone(target);
  };

  const locked = list.busy || list.kept;
  const footer = (
    <>
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={list.busy}
        onClick={() => {
          list.drop();
          onClose();
        }}
      >
        Fechar
      </button>
      <BusyButton
        className="kit-button kit-button-primary"
        busy={list.busy}
        busyLabel="Registrando…"
        disabled={!snapshot.can_edit}
        onClick={() => void submit()}
      >
        {list.kept ? "Repetir mesma tentativa" : "Confirmar registro local"}
      </BusyButton>
    </>
  );

  const categories = snapshot.records.filter(
    (r) =>
      r.kind === "category" &&
      r.document.active === true &&
      (kind === "receivable"
        ? r.document.direction === "income"
        : r.document.direction !== "income"),
  );
  const suppliers = snapshot.suppliers.filter((s) => !s.deleted || s.id === form.supplier_id);
  const is_title = kind === "payable" || kind === "receivable";

  return (
    <Dialog
      open
      wide
      title={TITLES[target.mode]}
      description="Registro no terminal atual. Confirmação entre terminais ainda pendente de integração."
      dismissible={!locked}
      onClose={() => {
        list.drop();
        onClose();
      }}
      footer={footer}
    >
      <form
        className="finance-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {(target.mode === "new" || target.mode === "edit") && kind === "payable" ? (
          <>
            <SelectField
              label="Fornecedor cadastrado"
              value={form.supplier_id}
              onChange={(id) => {
                const chosen = suppliers.find((s) => s.id === id);
                set_form((f) => ({
                  ...f,
                  supplier_id: id,
                  party: typeof chosen?.name === "string" ? chosen.name : f.party,
                }));
              }}
              choices={[
                {
                  value: "",
                  label:
                    target.mode === "edit" && !form.supplier_id
                      ? `${form.party} — cadastro anterior`
                      : "Selecione",
                },
                ...suppliers.map((s) => ({
                  value: s.id,
                  label: typeof s.name === "string" ? s.name : "FORNECEDOR SEM NOME",
                })),
              ]}
            />
            <TextField
              label="Código de barras / linha digitável"
              placeholder="Leia o boleto com o leitor ou cole o código"
              value={form.code}
              onChange={(code) => {
                const count = digit_count(code);
                if (count === 44 || count === 47 || count === 48) read_code(code, cycle);
                else set_form((f) => ({ ...f, code }));
              }}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  read_code(form.code, cycle);
                }
              }}
              error={slip_error || null}
            />
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => read_code(form.code, cycle)}
            >
              Ler boleto
            </button>
            <SelectField
              label="Ciclo do fator de vencimento"
              value={cycle}
              onChange={(value) => {
                set_cycle(value as SlipCycle);
                if (slip) read_code(form.code, value as SlipCycle);
              }}
              choices={(Object.keys(CYCLE_LABELS) as SlipCycle[]).map((c) => ({
                value: c,
                label: CYCLE_LABELS[c],
              }))}
            />
            {notice ? <p role="status">{notice}</p> : null}
            {slip ? <BarcodePanel barcode={slip.barcode} /> : null}
            <TextField
              label="Número do boleto / referência"
              maxLength={180}
              value={form.reference}
              onChange={field("reference")}
            />
            <p className="finance-note">
              Confira o valor e o vencimento no documento antes de salvar. O cadastro não efetua
              pagamento.
            </p>
          </>
        ) : null}
        {(target.mode === "new" || target.mode === "edit") && kind !== "payable" ? (
          <TextField
            label="Descrição / Nome"
            maxLength={180}
            value={form.name}
            onChange={field("name")}
          />
        ) : null}
        {(target.mode === "new" || target.mode === "edit") && kind === "receivable" ? (
          <>
            <TextField
              label="Cliente / Devedor"
              maxLength={180}
              value={form.party}
              onChange={field("party")}
            />
            <SelectField
              label="Categoria"
              value={form.category_id}
              onChange={field("category_id")}
              choices={[
                { value: "", label: "Sem categoria" },
                ...categories.map((c) => ({ value: c.id, label: text_of(c.document, "name") })),
              ]}
            />
            <SelectField
              label="Recorrência informativa"
              value={form.recurrence}
              onChange={field("recurrence")}
              choices={[
                { value: "none", label: "Sem recorrência" },
                { value: "monthly", label: "Mensal" },
                { value: "yearly", label: "Anual" },
              ]}
            />
            <p className="finance-note">
              A geração automática das próximas obrigações ainda não está habilitada.
            </p>
            <TextField
              label="Referência"
              maxLength={180}
              value={form.reference}
              onChange={field("reference")}
            />
          </>
        ) : null}
        {target.mode === "new" && is_title ? (
          <TextField
            label="Parcelas"
            type="number"
            min={1}
            max={60}
            value={form.installments}
            onChange={field("installments")}
          />
        ) : null}
        {(target.mode === "new" || target.mode === "edit") && kind === "account" ? (
          <>
            <TextField label="Banco" value={form.bank} onChange={field("bank")} />
            <TextField label="Agência" value={form.agency} onChange={field("agency")} />
            <TextField
              label="Conta"
              value={form.account_number}
              onChange={field("account_number")}
            />
            <TextField
              label="Saldo informado no extrato (opcional)"
              inputMode="decimal"
              value={form.reconciled}
              onChange={field("reconciled")}
            />
            <TextField
              label="Data da conferência"
              type="date"
              value={form.reconciled_on}
              onChange={field("reconciled_on")}
            />
          </>
        ) : null}
        {(target.mode === "new" || target.mode === "edit") && kind === "category" ? (
          <SelectField
            label="Tipo"
            value={form.direction}
            disabled={target.mode === "edit"}
            onChange={field("direction")}
            choices={[
              { value: "fixed", label: "Despesa fixa" },
              { value: "variable", label: "Despesa variável" },
              { value: "income", label: "Receita" },
            ]}
          />
        ) : null}
        {(target.mode === "new" || target.mode === "edit") &&
        (kind === "account" || kind === "category") ? (
          <SelectField
            label="Situação"
            value={form.active ? "active" : "inactive"}
            onChange={(value) => set_form((f) => ({ ...f, active: value === "active" }))}
            choices={[
              { value: "active", label: "Ativa" },
              { value: "inactive", label: "Inativa" },
            ]}
          />
        ) : null}
        {(target.mode === "new" || target.mode === "edit") && kind !== "category" ? (
          <TextField
            label={kind === "account" ? "Saldo inicial" : "Valor"}
            inputMode="decimal"
            value={form.amount}
            onChange={field("amount")}
          />
        ) : null}
        {(target.mode === "new" || target.mode === "edit") && is_title ? (
          <TextField
            label="Vencimento da primeira parcela"
            type="date"
            value={form.due_on}
            onChange={field("due_on")}
          />
        ) : null}
        {target.mode === "settle" || target.mode === "transfer" || target.mode === "reverse" ? (
          <TextField
            label="Data"
            type="date"
            value={settle.date}
            onChange={(date) => set_settle((s) => ({ ...s, date }))}
          />
        ) : null}
        {target.mode === "settle" ? (
          <>
            <TextField
              label="Valor"
              inputMode="decimal"
              value={settle.amount}
              onChange={(amount) => set_settle((s) => ({ ...s, amount }))}
            />
            <SelectField
              label="Conta de registro"
              value={settle.account_id}
              onChange={(account_id) => set_settle((s) => ({ ...s, account_id }))}
              choices={active_accounts.map((a) => ({
                value: a.id,
                label: text_of(a.document, "name"),
              }))}
            />
            {text_of(target.record.document, "boleto_barcode") ? (
              <BarcodePanel barcode={text_of(target.record.document, "boleto_barcode")} />
            ) : null}
            <TextField
              label="Desconto"
              inputMode="decimal"
              value={settle.discount}
              onChange={(discount) => set_settle((s) => ({ ...s, discount }))}
            />
            <TextField
              label="Juros"
              inputMode="decimal"
              value={settle.interest}
              onChange={(interest) => set_settle((s) => ({ ...s, interest }))}
            />
            <TextField
              label="Multa"
              inputMode="decimal"
              value={settle.fine}
              onChange={(fine) => set_settle((s) => ({ ...s, fine }))}
            />
            <SelectField
              label="Forma de pagamento"
              value={settle.method}
              onChange={(method) => set_settle((s) => ({ ...s, method }))}
              choices={METHODS}
            />
            <label className="kit-field">
              <span>Comprovante (PDF, PNG ou JPEG até 2 MB)</span>
              <input
                type="file"
                accept=".pdf,.png,.jpg,.jpeg,application/pdf,image/png,image/jpeg"
                onChange={(event) => {
                  const file = event.target.files?.[0];
                  if (!file) return;
                  if (file.size > 2_097_152 || !FILE_TYPES.includes(file.type)) {
                    set_local_failure("Use PDF, PNG ou JPEG até 2 MB.");
                    return;
                  }
                  void read_file(file).then(
                    (proof) => set_settle((s) => ({ ...s, proof, proof_name: file.name })),
                    (error: Error) => set_local_failure(error.message),
                  );
                }}
              />
            </label>
          </>
        ) : null}
        {target.mode === "transfer" ? (
          <>
            <p>Conta de origem: {text_of(target.origin.document, "name")}</p>
            <SelectField
              label="Conta de destino"
              value={to_account}
              onChange={set_to_account}
              choices={[
                { value: "", label: "Selecione" },
                ...active_accounts
                  .filter((a) => a.id !== target.origin.id)
                  .map((a) => ({ value: a.id, label: text_of(a.document, "name") })),
              ]}
            />
            <TextField
              label="Valor"
              inputMode="decimal"
              value={transfer_amount}
              onChange={set_transfer_amount}
            />
          </>
        ) : null}
        <TextField
          label={target.mode === "reverse" ? "Motivo do estorno" : "Observações"}
          maxLength={500}
          value={
            target.mode === "new" || target.mode === "edit"
              ? form.notes
              : target.mode === "settle"
                ? settle.notes
                : text
          }
          onChange={(value) => {
            if (target.mode === "new" || target.mode === "edit")
              set_form((f) => ({ ...f, notes: value }));
            else if (target.mode === "settle") set_settle((s) => ({ ...s, notes: value }));
            else set_text(value);
          }}
        />
        {list.kept && !list.busy ? <p role="status">{RETRY_TEXT}</p> : null}
        <FailureLine failure={local_failure || list.failure} />
      </form>
    </Dialog>
  );
}
