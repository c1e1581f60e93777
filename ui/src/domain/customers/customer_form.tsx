// The customer's fields, shared by the page's form and the edit dialog: masked inputs that keep
// the cursor, free texts upper-cased when they lose focus, the registration credit.
import { useId, useLayoutEffect, useRef } from "react";
import { SelectField, TextField, uppercase_free_text } from "../../kit";
import { mask_digits, masked_edit, type MaskKind } from "./model";

export type CustomerForm = Record<string, string>;

export const EMPTY_FORM: CustomerForm = {
  person_type: "PF",
  name: "",
  phone: "",
  additional_phone: "",
  cpf: "",
  cnpj: "",
  email: "",
  birth_date: "",
  postal_code: "",
  address: "",
  address_number: "",
  complement: "",
  district: "",
  city: "",
  state: "",
  notes: "",
  active: "true",
};

// The fourteen fields from the name to the state, in the form's order.
const FIELDS: Array<{ key: string; label: string; mask?: MaskKind; upper?: boolean; max: number }> =
  [
    { key: "name", label: "Nome / Razão Social", upper: true, max: 180 },
    { key: "phone", label: "Telefone / WhatsApp", mask: "phone", max: 15 },
    { key: "additional_phone", label: "Telefone adicional", mask: "phone", max: 15 },
    { key: "cpf", label: "CPF", mask: "cpf", max: 14 },
    { key: "cnpj", label: "CNPJ", mask: "cnpj", max: 18 },
    { key: "email", label: "E-mail", max: 250 },
    { key: "birth_date", label: "Data de nascimento", mask: "date", max: 10 },
    { key: "postal_code", label: "Cep", mask: "cep", max: 9 },
    { key: "address", label: "Endereço", upper: true, max: 250 },
    { key: "address_number", label: "Número", upper: true, max: 250 },
    { key: "complement", label: "Complemento", upper: true, max: 250 },
    { key: "district", label: "Bairro", upper: true, max: 250 },
    { key: "city", label: "Cidade", upper: true, max: 250 },
    { key: "state", label: "Uf", upper: true, max: 2 },
  ];

// The form of a stored record: texts as shown, masks applied.
export function form_of(record: Record<string, unknown>): CustomerForm {
  const form: CustomerForm = { ...EMPTY_FORM };
  for (const key of Object.keys(EMPTY_FORM)) {
    const value = record[key];
    if (typeof value === "string") form[key] = value;
  }
  for (const field of FIELDS) {
    if (field.mask) form[field.key] = mask_digits(field.mask, form[field.key]);
  }
  form.person_type = record.person_type === "PJ" ? "PJ" : "PF";
  form.active = record.active === false ? "false" : "true";
  return form;
}

// The document the form saves before its checks: the record's other members kept.
export function document_of(
  form: CustomerForm,
  record: Record<string, unknown> | null,
): Record<string, unknown> {
  const { active, ...texts } = form;
  const { id: _id, revision: _revision, ...kept } = record ?? {};
  return { ...kept, ...texts, active: active !== "false" };
}

function MaskedField({
  label,
  mask,
  value,
  disabled,
  placeholder,
  maxLength,
  onChange,
}: {
  label: string;
  mask: MaskKind;
  value: string;
  disabled?: boolean;
  placeholder: string;
  maxLength: number;
  onChange: (value: string) => void;
}) {
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  const caret = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (caret.current !== null && input.current && document.activeElement === input.current) {
      input.current.setSelectionRange(caret.current, caret.current);
    }
    caret.current = null;
  }, [value]);
  return (
    <div className="kit-field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        ref={input}
        inputMode="numeric"
        value={value}
        disabled={disabled}
        placeholder={placeholder}
        maxLength={maxLength}
        onChange={(event) => {
          const typed = event.target.value;
          const edit = masked_edit(mask, typed, event.target.selectionStart ?? typed.length);
          caret.current = edit.caret;
          onChange(edit.value);
        }}
      />
    </div>
  );
}

export function CustomerFields({
  form,
  credit,
  disabled,
  dialog,
  onChange,
  onCredit,
}: {
  form: CustomerForm;
  credit: string;
  disabled: boolean;
  /** The edit dialog names two fields "CEP" and "UF" and explains the credit differently. */
  dialog?: boolean;
  onChange: (form: CustomerForm) => void;
  onCredit: (text: string) => void;
}) {
  const set = (key: string, value: string) => onChange({ ...form, [key]: value });
  const upper = (key: string) => set(key, uppercase_free_text(form[key]));
  const notes = useId();
  return (
    <fieldset className="customer-fields" disabled={disabled}>
      <SelectField
        label="Tipo de pessoa"
        value={form.person_type}
        choices={[
          { value: "PF", label: "Pessoa Física" },
          { value: "PJ", label: "Pessoa Jurídica" },
        ]}
        onChange={(value) => set("person_type", value)}
      />
      {FIELDS.map((field) => {
        const label =
          dialog && field.key === "postal_code"
            ? "CEP"
            : dialog && field.key === "state"
              ? "UF"
              : field.label;
        const placeholder = field.key === "birth_date" ? "Dd/mm/aaaa" : label;
        return field.mask ? (
          <MaskedField
            key={field.key}
            label={label}
            mask={field.mask}
            value={form[field.key]}
            placeholder={placeholder}
            maxLength={field.max}
            onChange={(value) => set(field.key, value)}
          />
        ) : (
          <TextField
            key={field.key}
            label={label}
            value={form[field.key]}
            placeholder={placeholder}
            maxLength={field.max}
            onChange={(value) => set(field.key, value)}
            onBlur={field.upper ? () => upper(field.key) : undefined}
          />
        );
      })}
      <TextField
        label="CRÉDITO (R$)"
        value={credit}
        inputMode="decimal"
        hint={
          dialog
            ? "Informação cadastral. Este valor não paga vendas, não concede descontos e não movimenta o caixa."
            : "Somente informação cadastral, sem movimentação financeira."
        }
        onChange={onCredit}
      />
      <div className="kit-field">
        <label htmlFor={notes}>Observações</label>
        <textarea
          id={notes}
          value={form.notes}
          maxLength={2000}
          placeholder="Observações do cliente"
          onChange={(event) => set("notes", event.target.value)}
          onBlur={() => upper("notes")}
        />
      </div>
      <SelectField
        label="Situação"
        value={form.active}
        choices={[
          { value: "true", label: "Ativo" },
          { value: "false", label: "Inativo" },
        ]}
        onChange={(value) => set("active", value)}
      />
    </fieldset>
  );
}
