// The editor of one record of the Operacional screen at a time: an operator account (its profile,
// permission keys and password), a seller, a goal, or a commission payment.
import type { ReactNode } from "react";
import {
  BusyButton,
  CheckboxField,
  format_money_cents,
  SelectField,
  TextField,
} from "../../../kit";
import { text_of } from "./listing";
import {
  ADMIN_ONLY_KEYS,
  PAYMENT_METHODS,
  PERMISSIONS,
  PROFILE_LABELS,
  role_defaults,
  type OperationalRecord,
} from "./model";

// The editor of one record at a time.
export interface Editor {
  kind: "user" | "seller" | "goal" | "payment";
  record: OperationalRecord;
  form: Record<string, unknown>;
  operation: string;
  isNew: boolean;
  balance?: number;
}

export const EDITOR_TITLES: Record<Editor["kind"], string> = {
  user: "Editar usuário",
  seller: "Cadastro de vendedor",
  goal: "Meta comercial",
  payment: "Registrar pagamento de comissão",
};

// Reais typed with two decimals, kept as cents (rounded).
export function cents_of(text: string): number {
  const value = Number(text.replace(",", "."));
  return Number.isFinite(value) ? Math.round(value * 100) : 0;
}
export const reais_of = (cents: unknown) =>
  typeof cents === "number" ? (cents / 100).toFixed(2) : "";

export function RecordEditor({
  editor,
  setEditor,
  sellers,
  sellerName,
  busy,
  retry,
  password,
  setPassword,
  onSave,
  onCancel,
  onReset,
}: {
  editor: Editor;
  setEditor: (e: Editor) => void;
  sellers: OperationalRecord[];
  sellerName: (id: unknown) => string;
  busy: boolean;
  retry: boolean;
  password: string;
  setPassword: (v: string) => void;
  onSave: () => void;
  onCancel: () => void;
  onReset: () => void;
}) {
  const { kind, form } = editor;
  const locked = busy || retry;
  const set = (name: string, value: unknown) =>
    setEditor({ ...editor, form: { ...form, [name]: value } });
  const newUser = kind === "user" && editor.isNew;
  const title = newUser ? "Novo usuário" : EDITOR_TITLES[kind];
  const role = text_of(form.role);
  const permissions = (form.permissions ?? {}) as Record<string, boolean>;
  let fields: ReactNode = null;
  if (kind === "user" || kind === "seller") {
    fields = (
      <>
        <TextField
          label="Nome completo"
          value={text_of(form.name)}
          onChange={(v) => set("name", v)}
          required
          maxLength={180}
          readOnly={kind === "user" && !editor.isNew && form.legacy === true}
          disabled={locked}
        />
        {kind === "user" ? (
          <>
            <TextField
              label="Login (e-mail)"
              type="email"
              value={text_of(form.login)}
              onChange={(v) => set("login", v)}
              required
              readOnly={!editor.isNew}
              disabled={locked}
            />
            <SelectField
              label="Perfil"
              value={role}
              disabled={locked}
              onChange={(v) =>
                setEditor({ ...editor, form: { ...form, role: v, permissions: role_defaults(v) } })
              }
              choices={Object.entries(PROFILE_LABELS).map(([value, label]) => ({ value, label }))}
            />
            {editor.isNew ? (
              <TextField
                label="Senha inicial"
                type="password"
                value={password}
                onChange={setPassword}
                required
                minLength={12}
                maxLength={128}
                disabled={locked}
              />
            ) : (
              <div className="operational-reset">
                <TextField
                  label="Nova senha (somente contas criadas nesta loja)"
                  type="password"
                  value={password}
                  onChange={setPassword}
                  minLength={12}
                  maxLength={128}
                  disabled={locked}
                />
                <button
                  type="button"
                  className="kit-button"
                  disabled={busy || [...password].length < 12}
                  onClick={onReset}
                >
                  Redefinir senha online
                </button>
              </div>
            )}
          </>
        ) : (
          <>
            <TextField
              label="Código"
              value={text_of(form.code)}
              onChange={(v) => set("code", v)}
              required
              maxLength={40}
              disabled={locked}
            />
            <TextField
              label="Telefone"
              value={text_of(form.phone)}
              onChange={(v) => set("phone", v)}
              maxLength={40}
              disabled={locked}
            />
            <TextField
              label="E-mail opcional"
              type="email"
              value={text_of(form.email)}
              onChange={(v) => set("email", v)}
              disabled={locked}
            />
            <TextField
              label="Comissão (%)"
              type="number"
              min={0}
              max={100}
              step={0.01}
              value={
                typeof form.commission_bps === "number" ? String(form.commission_bps / 100) : ""
              }
              onChange={(v) => set("commission_bps", Math.round(Number(v) * 100))}
              disabled={locked}
            />
          </>
        )}
        <SelectField
          label="Status"
          value={form.active === true ? "active" : "inactive"}
          onChange={(v) => set("active", v === "active")}
          disabled={locked}
          choices={[
            { value: "active", label: "Ativo" },
            ...(newUser ? [] : [{ value: "inactive", label: "Inativo" }]),
          ]}
        />
        {kind === "user" && !editor.isNew ? (
          <fieldset className="operational-permissions">
            <legend>Permissões por funcionalidade</legend>
            {PERMISSIONS.map(([key, label]) => (
              <CheckboxField
                key={key}
                label={label}
                checked={permissions[key] === true}
                disabled={
                  locked ||
                  (role !== "admin" && (ADMIN_ONLY_KEYS as readonly string[]).includes(key))
                }
                onChange={(on) => set("permissions", { ...permissions, [key]: on })}
              />
            ))}
          </fieldset>
        ) : null}
      </>
    );
  } else if (kind === "goal") {
    fields = (
      <>
        <SelectField
          label="Vendedor"
          value={text_of(form.seller_id)}
          onChange={(v) => set("seller_id", v)}
          disabled={locked}
          choices={[
            { value: "", label: "Selecione" },
            ...sellers.map((s) => ({ value: s.id, label: text_of(s.document.name) })),
          ]}
        />
        <TextField
          label="De"
          type="date"
          value={text_of(form.from)}
          onChange={(v) => set("from", v)}
          required
          disabled={locked}
        />
        <TextField
          label="Até"
          type="date"
          value={text_of(form.to)}
          onChange={(v) => set("to", v)}
          required
          disabled={locked}
        />
        <TextField
          label="Meta (R$)"
          type="number"
          min={0.01}
          step={0.01}
          value={reais_of(form.target_cents)}
          onChange={(v) => set("target_cents", cents_of(v))}
          disabled={locked}
        />
      </>
    );
  } else {
    fields = (
      <>
        <p>
          {`Vendedor: ${sellerName(form.seller_id)} · Venda: ${text_of(form.sale_id)} · Saldo: ${format_money_cents(editor.balance ?? 0)}. Sem movimentação automática do Caixa.`}
        </p>
        <TextField
          label="Valor (R$)"
          type="number"
          min={0.01}
          max={(editor.balance ?? 0) / 100}
          step={0.01}
          value={reais_of(form.amount_cents)}
          onChange={(v) => set("amount_cents", cents_of(v))}
          required
          disabled={locked}
        />
        <TextField
          label="Data"
          type="date"
          value={text_of(form.date)}
          onChange={(v) => set("date", v)}
          required
          disabled={locked}
        />
        <SelectField
          label="Forma"
          value={text_of(form.method)}
          onChange={(v) => set("method", v)}
          disabled={locked}
          choices={PAYMENT_METHODS.map(([value, label]) => ({ value, label }))}
        />
        <TextField
          label="Observação"
          value={text_of(form.notes)}
          onChange={(v) => set("notes", v)}
          maxLength={500}
          disabled={locked}
        />
      </>
    );
  }
  return (
    <section className="operational-editor" aria-labelledby="operational-editor-title">
      <h3 id="operational-editor-title">{title}</h3>
      {fields}
      {retry ? (
        <p className="operational-note">
          A tentativa mantém os mesmos dados e identificador. Use Salvar para conferir uma resposta
          incerta antes de iniciar outro cadastro ou pagamento.
        </p>
      ) : null}
      <div className="operational-actions">
        <BusyButton
          className="kit-button kit-button-primary"
          busy={busy}
          busyLabel="Salvando…"
          onClick={onSave}
        >
          Salvar
        </BusyButton>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={retry}
          onClick={onCancel}
        >
          Cancelar
        </button>
      </div>
    </section>
  );
}
