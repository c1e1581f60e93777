// The fields of a new or edited record, by kind: a payable's supplier and slip, a name, a
// receivable's party, category and recurrence, installments, an account's bank data, a category's
// type, the situation, the amount and the first due date.
import { SelectField, TextField } from "../../kit";
import { text_of, type FinanceSnapshot } from "../../domain/finance/model";
import { categories_for, type FormMode } from "./record_form_model";
import { CYCLE_LABELS, digit_count, type SlipCycle } from "./slip_codes";
import { BarcodePanel } from "./slip_views";
import type { RecordFormState } from "./use_record_form";

interface FieldsProps {
  target: FormMode;
  snapshot: FinanceSnapshot;
  state: RecordFormState;
}

function PayableFields({ target, snapshot, state }: FieldsProps) {
  const { form, set_form, field, cycle, set_cycle, notice, slip, slip_error, read_code } = state;
  const suppliers = snapshot.suppliers.filter((s) => !s.deleted || s.id === form.supplier_id);
  return (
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
  );
}

function ReceivableFields({
  snapshot,
  state,
}: {
  snapshot: FinanceSnapshot;
  state: RecordFormState;
}) {
  const { form, field, kind } = state;
  const categories = categories_for(snapshot, kind);
  return (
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
  );
}

function AccountFields({ state }: { state: RecordFormState }) {
  const { form, field } = state;
  return (
    <>
      <TextField label="Banco" value={form.bank} onChange={field("bank")} />
      <TextField label="Agência" value={form.agency} onChange={field("agency")} />
      <TextField label="Conta" value={form.account_number} onChange={field("account_number")} />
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
  );
}

// Only for a new or edited record.
export function RecordFields({ target, snapshot, state }: FieldsProps) {
  const { form, set_form, field, kind } = state;
  const is_title = kind === "payable" || kind === "receivable";
  return (
    <>
      {kind === "payable" ? (
        <PayableFields target={target} snapshot={snapshot} state={state} />
      ) : null}
      {kind !== "payable" ? (
        <TextField
          label="Descrição / Nome"
          maxLength={180}
          value={form.name}
          onChange={field("name")}
        />
      ) : null}
      {kind === "receivable" ? <ReceivableFields snapshot={snapshot} state={state} /> : null}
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
      {kind === "account" ? <AccountFields state={state} /> : null}
      {kind === "category" ? (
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
      {kind === "account" || kind === "category" ? (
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
      {kind !== "category" ? (
        <TextField
          label={kind === "account" ? "Saldo inicial" : "Valor"}
          inputMode="decimal"
          value={form.amount}
          onChange={field("amount")}
        />
      ) : null}
      {is_title ? (
        <TextField
          label="Vencimento da primeira parcela"
          type="date"
          value={form.due_on}
          onChange={field("due_on")}
        />
      ) : null}
    </>
  );
}
