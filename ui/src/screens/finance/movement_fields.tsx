// The fields of a movement on a record: the date of a settlement, transfer or reversal, a
// settlement's values, account, method and proof, and a transfer's destination and amount.
import { SelectField, TextField } from "../../kit";
import { text_of } from "../../domain/finance/model";
import { NO_ACCOUNT_TEXT } from "./commands";
import { FILE_TYPES, METHODS, type FormMode } from "./record_form_model";
import { BarcodePanel } from "./slip_views";
import type { RecordFormState } from "./use_record_form";

function read_file(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error("Não foi possível ler o arquivo."));
    reader.readAsDataURL(file);
  });
}

function SettleFields({
  target,
  state,
  onAccounts,
}: {
  target: Extract<FormMode, { mode: "settle" }>;
  state: RecordFormState;
  onAccounts: () => void;
}) {
  const { settle, set_settle, active_accounts, set_local_failure } = state;
  return (
    <>
      <TextField
        label="Valor"
        inputMode="decimal"
        value={settle.amount}
        onChange={(amount) => set_settle((s) => ({ ...s, amount }))}
      />
      {active_accounts.length ? (
        <SelectField
          label="Conta de registro"
          value={settle.account_id}
          onChange={(account_id) => set_settle((s) => ({ ...s, account_id }))}
          choices={active_accounts.map((a) => ({
            value: a.id,
            label: text_of(a.document, "name"),
          }))}
        />
      ) : (
        <div className="finance-no-account" role="status">
          <p>{NO_ACCOUNT_TEXT}</p>
          <button type="button" className="kit-button kit-button-quiet" onClick={onAccounts}>
            Ir para Bancos e Contas
          </button>
        </div>
      )}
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
  );
}

function TransferFields({
  target,
  state,
}: {
  target: Extract<FormMode, { mode: "transfer" }>;
  state: RecordFormState;
}) {
  const { active_accounts, to_account, set_to_account, transfer_amount, set_transfer_amount } =
    state;
  return (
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
  );
}

// Nothing for a new or edited record.
export function MovementFields({
  target,
  state,
  onAccounts,
}: {
  target: FormMode;
  state: RecordFormState;
  onAccounts: () => void;
}) {
  const { settle, set_settle } = state;
  if (target.mode === "new" || target.mode === "edit") return null;
  return (
    <>
      <TextField
        label="Data"
        type="date"
        value={settle.date}
        onChange={(date) => set_settle((s) => ({ ...s, date }))}
      />
      {target.mode === "settle" ? (
        <SettleFields target={target} state={state} onAccounts={onAccounts} />
      ) : null}
      {target.mode === "transfer" ? <TransferFields target={target} state={state} /> : null}
    </>
  );
}
