// The sequential slip reader: a keyboard-mode scanner (or the operator) enters a code and Enter;
// a valid code opens its fields, and "Confirmar cadastro" registers one payable per slip. The
// registration's command is kept until it went through.
import { useEffect, useRef, useState } from "react";
import {
  BusyButton,
  FailureLine,
  failure_text,
  invoke_command,
  new_operation_id,
  SelectField,
  TextField,
  uppercase_free_text,
} from "../../kit";
import type { FinanceCommand } from "../../native/commands.generated";
import { text_of, type FinanceSnapshot } from "../../domain/finance/model";
import { FILE_TYPES } from "./record_form";
import {
  CYCLE_LABELS,
  due_date_for,
  parse_slip_code,
  type ParsedSlip,
  type SlipCycle,
} from "./slip_codes";
import { BarcodePanel } from "./slip_views";
import { RestoreButton } from "./title_dialogs";
import type { CommandList } from "./use_finance";

export interface ReaderSupplier {
  id: string;
  name: string;
}

// The directory entries of `ux_read` whose key starts with "supplier:" and that are not deleted.
export function suppliers_of_preferences(answer: unknown): ReaderSupplier[] | null {
  const rows = Array.isArray(answer)
    ? answer
    : typeof answer === "object" &&
        answer !== null &&
        Array.isArray((answer as { rows?: unknown }).rows)
      ? (answer as { rows: unknown[] }).rows
      : null;
  if (!rows) return null;
  const out: ReaderSupplier[] = [];
  for (const row of rows) {
    if (typeof row !== "object" || row === null) continue;
    const { key, document } = row as { key?: unknown; document?: unknown };
    if (typeof key !== "string" || !key.startsWith("supplier:")) continue;
    const d = (typeof document === "object" && document !== null ? document : {}) as Record<
      string,
      unknown
    >;
    if (d.deleted === true) continue;
    out.push({ id: key.slice("supplier:".length), name: typeof d.name === "string" ? d.name : "" });
  }
  return out;
}

export const REGISTERED_TEXT =
  "Conta cadastrada localmente, pendente de sincronização. Leia o próximo boleto.";
const VALUE = /^\d+([.,]\d{1,2})?$/;

function value_cents(text: string): number | null {
  const trimmed = text.trim();
  if (!VALUE.test(trimmed)) return null;
  const [whole, fraction = ""] = trimmed.replace(",", ".").split(".");
  const cents = Number(whole) * 100 + Number(fraction.padEnd(2, "0"));
  return Number.isSafeInteger(cents) && cents > 0 ? cents : null;
}

export function SlipReader({
  store,
  snapshot,
  list,
  onClose,
}: {
  store: string;
  snapshot: FinanceSnapshot;
  list: CommandList;
  onClose: () => void;
}) {
  const code_field = useRef<HTMLInputElement>(null);
  const [suppliers, set_suppliers] = useState<ReaderSupplier[]>([]);
  const [suppliers_failure, set_suppliers_failure] = useState("");
  const [code, set_code] = useState("");
  const [slip, set_slip] = useState<ParsedSlip | null>(null);
  const [failure, set_failure] = useState("");
  const [supplier, set_supplier] = useState("");
  const [reference, set_reference] = useState("");
  const [bank, set_bank] = useState("");
  const [file, set_file] = useState<{ url: string; name: string } | null>(null);
  const [amount, set_amount] = useState("");
  const [cycle, set_cycle] = useState<SlipCycle>("current");
  const [due_on, set_due_on] = useState("");
  const [notice, set_notice] = useState("");

  useEffect(() => {
    code_field.current?.focus();
    // The directory comes from the preferences; while they cannot be read here, the finance
    // snapshot's own list of the same entries serves.
    invoke_command("ux_read", { store }).then(
      (answer) => {
        const read = suppliers_of_preferences(answer);
        if (read) set_suppliers(read);
        else set_suppliers(from_snapshot(snapshot));
      },
      (error) => {
        set_suppliers_failure(failure_text(error));
        set_suppliers(from_snapshot(snapshot));
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store]);

  const excluded = slip
    ? snapshot.deleted_boletos.filter((r) => text_of(r.document, "boleto_barcode") === slip.barcode)
    : [];

  const validate = () => {
    set_failure("");
    set_notice("");
    try {
      const parsed = parse_slip_code(code);
      const matches = snapshot.deleted_boletos.some(
        (r) => text_of(r.document, "boleto_barcode") === parsed.barcode,
      );
      set_slip(parsed);
      if (matches) {
        set_failure(
          "Este boleto foi excluído. Use Restaurar boleto para recuperar o registro original.",
        );
        return;
      }
      if (
        snapshot.records.some(
          (r) => r.kind === "payable" && text_of(r.document, "boleto_barcode") === parsed.barcode,
        )
      ) {
        set_slip(null);
        set_failure("Este boleto já consta nas contas a pagar, inclusive histórico cancelado.");
        return;
      }
      set_amount(parsed.amount !== null ? (parsed.amount / 100).toFixed(2).replace(".", ",") : "");
      set_due_on(due_date_for(parsed, cycle) ?? "");
    } catch (error) {
      set_slip(null);
      set_failure((error as Error).message);
    }
  };

  const confirm = async () => {
    if (!slip) return;
    set_failure("");
    if (excluded.length > 0) return set_failure("Este boleto foi excluído. Use Restaurar boleto.");
    const chosen = suppliers.find((s) => s.id === supplier);
    const cents = value_cents(amount);
    if (!chosen || !/^\d{4}-\d{2}-\d{2}$/.test(due_on) || cents === null) {
      return set_failure("Selecione fornecedor, vencimento e valor válidos.");
    }
    if (slip.amount !== null && slip.amount !== cents)
      return set_failure("Valor diferente do código. Confira o boleto.");
    const question = `Cadastrar boleto para ${chosen.name}, valor R$ ${(cents / 100).toFixed(2).replace(".", ",")}, vencimento ${due_on}? Nenhum pagamento será executado.`;
    if (!list.kept && !window.confirm(question)) return;
    const build = (): FinanceCommand[] => {
      const document: Record<string, unknown> = {
        name: `BOLETO ${uppercase_free_text(chosen.name)}`,
        party: chosen.name,
        supplier_id: chosen.id,
        boleto_barcode: slip.barcode,
        reference: reference.trim(),
        amount_cents: cents,
        due_on,
        status: "open",
        recurrence: "none",
      };
      if (bank.trim()) document.bank = bank.trim();
      if (file) {
        document.boleto_file = file.url;
        document.boleto_file_name = file.name;
      }
      const digits = code.replace(/\D/g, "").length;
      if (digits === 47 || digits === 48) document.boleto_line = code;
      return [
        {
          operation: new_operation_id(),
          action: "save",
          kind: "payable",
          id: new_operation_id(),
          expected: 0,
          document,
        },
      ];
    };
    if (await list.send(build)) {
      set_code("");
      set_slip(null);
      set_reference("");
      set_bank("");
      set_file(null);
      set_notice(REGISTERED_TEXT);
      code_field.current?.focus();
    }
  };

  return (
    <section className="finance-reader" aria-label="Leitura sequencial de boletos">
      <h3>Leitura sequencial de boletos</h3>
      <p>
        Scanner USB em modo teclado: leia o código e pressione Enter. DVs conferem a estrutura, sem
        validar beneficiário ou registro bancário.
      </p>
      {suppliers_failure ? (
        <p role="status" className="finance-note">
          {suppliers_failure}
        </p>
      ) : null}
      <label className="kit-field">
        <span>Código ou linha digitável</span>
        <input
          ref={code_field}
          value={code}
          onChange={(event) => {
            set_code(event.target.value);
            set_slip(null);
            set_failure("");
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              validate();
            }
          }}
        />
      </label>
      <button type="button" className="kit-button kit-button-quiet" onClick={validate}>
        Validar leitura
      </button>
      {slip && excluded.length === 0 ? (
        <div className="finance-reader-fields">
          <BarcodePanel barcode={slip.barcode} />
          <SelectField
            label="Fornecedor"
            value={supplier}
            onChange={set_supplier}
            choices={[
              { value: "", label: "Selecione e confira no boleto" },
              ...suppliers.map((s) => ({ value: s.id, label: s.name || "FORNECEDOR SEM NOME" })),
            ]}
          />
          <TextField
            label="Número do boleto / referência (opcional)"
            maxLength={180}
            value={reference}
            onChange={set_reference}
          />
          <TextField
            label="Banco emissor (opcional, conforme boleto)"
            maxLength={180}
            value={bank}
            onChange={set_bank}
          />
          <label className="kit-field">
            <span>Arquivo original do boleto (opcional)</span>
            <input
              type="file"
              accept=".pdf,.png,.jpg,.jpeg,application/pdf,image/png,image/jpeg"
              onChange={(event) => {
                const chosen = event.target.files?.[0];
                if (!chosen) return;
                if (chosen.size > 2_097_152 || !FILE_TYPES.includes(chosen.type)) {
                  set_failure("Use o boleto original em PDF, PNG ou JPEG de até 2 MB.");
                  return;
                }
                const reader = new FileReader();
                reader.onload = () => set_file({ url: String(reader.result), name: chosen.name });
                reader.onerror = () => set_failure("Não foi possível ler o boleto original.");
                reader.readAsDataURL(chosen);
              }}
            />
          </label>
          <TextField
            label="Valor (R$)"
            inputMode="decimal"
            readOnly={slip.amount !== null}
            value={amount}
            onChange={set_amount}
          />
          <SelectField
            label="Ciclo do fator de vencimento"
            value={cycle}
            onChange={(value) => {
              set_cycle(value as SlipCycle);
              set_due_on(due_date_for(slip, value as SlipCycle) ?? due_on);
            }}
            choices={(Object.keys(CYCLE_LABELS) as SlipCycle[]).map((c) => ({
              value: c,
              label: CYCLE_LABELS[c],
            }))}
          />
          <p>
            Vencimento exige conferência no documento.
            {slip.dates.length === 2 ? " O fator se repete em ciclos diferentes." : ""}
          </p>
          {slip.dates.map((date) => (
            <button
              key={date}
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => set_due_on(date)}
            >
              Usar {date}
            </button>
          ))}
          <TextField
            label="Vencimento confirmado"
            type="date"
            value={due_on}
            onChange={set_due_on}
          />
          <BusyButton
            className="kit-button kit-button-primary"
            busy={list.busy}
            busyLabel="Registrando…"
            onClick={() => void confirm()}
          >
            {list.kept ? "Repetir mesma operação" : "Confirmar cadastro"}
          </BusyButton>
        </div>
      ) : null}
      {slip && excluded.length === 1 ? (
        <div>
          <p>
            Este boleto está no histórico de excluídos. Recupere o original sem cadastrar uma
            duplicata.
          </p>
          <RestoreButton
            record={excluded[0]}
            list={list}
            onRestored={() =>
              set_notice(
                "Boleto original restaurado. A confirmação nos outros computadores depende da sincronização.",
              )
            }
          />
        </div>
      ) : null}
      {slip && excluded.length > 1 ? (
        <p>Há mais de um registro com esse código. Solicite revisão do histórico.</p>
      ) : null}
      {notice ? <p role="status">{notice}</p> : null}
      <FailureLine failure={failure || list.failure} />
      <button type="button" className="kit-button kit-button-quiet" onClick={onClose}>
        Fechar leitor
      </button>
    </section>
  );
}

function from_snapshot(snapshot: FinanceSnapshot): ReaderSupplier[] {
  return snapshot.suppliers
    .filter((s) => !s.deleted)
    .map((s) => ({ id: s.id, name: typeof s.name === "string" ? s.name : "" }));
}
