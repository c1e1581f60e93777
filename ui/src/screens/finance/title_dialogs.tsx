// The dialogs around one title: its immutable history of settlements and reversals, "Pagar agora"
// for a payable slip, and the excluded slips an editor may restore.
import { useState } from "react";
import { BusyButton, Dialog, FailureLine, format_money_cents, NoticeLine } from "../../kit";
import { status_command } from "./commands";
import {
  balance_of,
  cents_of,
  day_label,
  reversible,
  text_of,
  type FinanceEntry,
  type FinanceRecord,
  type FinanceSnapshot,
} from "../../domain/finance/model";
import { check_stored_pair, parse_slip_code, typed_line } from "./slip_codes";
import { BarcodePanel, is_image_data, is_pdf_data, StoredFile } from "./slip_views";
import type { CommandList } from "./use_finance";

const METHOD_NAMES: Record<string, string> = {
  pix: "PIX",
  cash: "Dinheiro",
  debit: "Débito",
  credit: "Crédito",
  other: "Outra",
};

function entry_document(entry: FinanceEntry): Record<string, unknown> {
  return typeof entry.document === "object" && entry.document !== null
    ? (entry.document as Record<string, unknown>)
    : {};
}

export function HistoryDialog({
  record,
  snapshot,
  onClose,
  onReverse,
}: {
  record: FinanceRecord;
  snapshot: FinanceSnapshot;
  onClose: () => void;
  onReverse: (entry: FinanceEntry) => void;
}) {
  const [proof, set_proof] = useState<{ url: string; name: string | null } | null>(null);
  const entries = snapshot.entries.filter(
    (e) => e.title_kind === record.kind && e.title_id === record.id,
  );
  const audit = snapshot.audit.filter((a) => JSON.stringify(a.event ?? null).includes(record.id));
  return (
    <Dialog
      open
      wide
      title={text_of(record.document, "name")}
      description="Histórico imutável das baixas e estornos locais."
      onClose={onClose}
    >
      <p>
        Valor: {format_money_cents(cents_of(record.document, "amount_cents"))} · Saldo:{" "}
        {format_money_cents(balance_of(record))}
      </p>
      {entries.length === 0 ? <p>Sem baixas.</p> : null}
      {entries.map((entry) => {
        const document = entry_document(entry);
        const detail = entry.reverses
          ? entry_document({ ...entry, document: document.original })
          : document;
        const note = entry.reverses ? text_of(document, "reason") : text_of(document, "notes");
        const url = text_of(detail, "proof");
        return (
          <article key={entry.id} className="finance-entry" data-entry={entry.id}>
            <strong>
              {entry.reverses ? "Estorno" : "Baixa"} · {day_label(entry.date)} ·{" "}
              {format_money_cents(Math.abs(entry.amount_cents))}
            </strong>
            <p>
              Operação: {entry.operation} · Forma: {METHOD_NAMES[text_of(detail, "method")] ?? "—"}
            </p>
            {note ? <p>{note}</p> : null}
            {url && !entry.reverses ? (
              <button
                type="button"
                className="kit-button kit-button-quiet"
                onClick={() => set_proof({ url, name: text_of(detail, "proof_name") || null })}
              >
                Ver comprovante
              </button>
            ) : null}
            {snapshot.can_edit && reversible(entry, snapshot.entries) ? (
              <button
                type="button"
                className="kit-button kit-button-quiet"
                onClick={() => onReverse(entry)}
              >
                Estornar baixa
              </button>
            ) : null}
          </article>
        );
      })}
      <h3>Auditoria do cadastro</h3>
      <ul>
        {audit.map((a) => (
          <li key={a.operation}>
            {a.operation} · {a.state}
          </li>
        ))}
      </ul>
      {proof ? (
        <Dialog
          open
          title="Comprovante"
          description={proof.name ?? "Arquivo local"}
          onClose={() => set_proof(null)}
        >
          <StoredFile
            url={proof.url}
            name={proof.name}
            fallback="comprovante"
            link="Baixar comprovante"
          />
        </Dialog>
      ) : null}
    </Dialog>
  );
}

function detail_line(label: string, value: string) {
  return (
    <div className="finance-detail">
      <dt>{label}</dt>
      <dd>{value}</dd>
    </div>
  );
}

export function PayNowDialog({
  record,
  snapshot,
  situation,
  onClose,
  onSettle,
}: {
  record: FinanceRecord;
  snapshot: FinanceSnapshot;
  situation: string;
  onClose: () => void;
  onSettle: () => void;
}) {
  const [viewing, set_viewing] = useState(false);
  const [notice, set_notice] = useState("");
  const d = record.document;
  const stored_barcode = text_of(d, "boleto_barcode");
  const stored_line = text_of(d, "boleto_line");
  let barcode = "";
  let line = stored_line;
  let derived = false;
  let error = "";
  try {
    if (stored_barcode || stored_line) {
      check_stored_pair(stored_line || null, stored_barcode || null);
      barcode = parse_slip_code(stored_barcode || stored_line).barcode;
      if (!line) {
        line = typed_line(barcode);
        derived = true;
      }
    }
  } catch (failure) {
    error = (failure as Error).message;
  }
  const supplier = snapshot.suppliers.find((s) => s.id === text_of(d, "supplier_id"));
  const file = text_of(d, "boleto_file");
  const updated = d.updated_amount_cents;
  return (
    <Dialog
      open
      wide
      title="Pagar agora"
      description="Confira no aplicativo do seu banco. Este painel não executa transferências."
      onClose={onClose}
    >
      <dl>
        {detail_line(
          "Fornecedor",
          text_of(d, "party") ||
            (typeof supplier?.name === "string" ? supplier.name : "") ||
            "Não cadastrado",
        )}
        {detail_line("Descrição", text_of(d, "name"))}
        {detail_line("Valor original", format_money_cents(cents_of(d, "amount_cents")))}
        {detail_line(
          "Valor atualizado",
          typeof updated === "number" ? format_money_cents(updated) : "Não informado",
        )}
        {detail_line(
          "Vencimento",
          text_of(d, "due_on") ? day_label(text_of(d, "due_on")) : "Não informado",
        )}
        {detail_line("Situação", situation)}
        {detail_line("Banco emissor", text_of(d, "bank") || "Não cadastrado")}
      </dl>
      {error ? (
        <p role="alert">Dados bancários inválidos: {error} Confira o boleto original.</p>
      ) : null}
      {!error && barcode ? <BarcodePanel barcode={barcode} /> : null}
      {derived ? (
        <p>Linha digitável derivada do código validado; dados originais preservados.</p>
      ) : null}
      {!stored_barcode && !stored_line ? (
        <p>Código não disponível. Consulte o boleto original com o fornecedor.</p>
      ) : null}
      <label className="kit-field">
        <span>Linha digitável completa</span>
        <input readOnly value={line} placeholder="Linha digitável não disponível" />
      </label>
      <label className="kit-field">
        <span>Código de barras</span>
        <input readOnly value={stored_barcode} placeholder="Código de barras não disponível" />
      </label>
      <p className="finance-note">
        Validação local de formato e dígitos; não confirma beneficiário, registro ou quitação
        bancária.
      </p>
      <div className="finance-actions">
        <button
          type="button"
          className="kit-button kit-button-quiet"
          onClick={() =>
            void navigator.clipboard.writeText(line).then(
              () => set_notice("Linha digitável copiada; dados originais preservados."),
              () =>
                set_notice(
                  "Não foi possível copiar. Selecione e copie o código completo no campo abaixo.",
                ),
            )
          }
        >
          Copiar linha digitável
        </button>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          onClick={() =>
            is_image_data(file) || is_pdf_data(file)
              ? set_viewing(true)
              : set_notice("Arquivo do boleto não disponível.")
          }
        >
          Visualizar boleto
        </button>
        {snapshot.can_edit && balance_of(record) > 0 && text_of(d, "status") !== "cancelled" ? (
          <button type="button" className="kit-button kit-button-primary" onClick={onSettle}>
            Registrar pagamento
          </button>
        ) : null}
      </div>
      <NoticeLine text={notice} />
      {viewing ? (
        <StoredFile
          url={file}
          name={text_of(d, "boleto_file_name") || null}
          fallback="boleto.pdf"
        />
      ) : null}
    </Dialog>
  );
}

export const RESTORE_ONLY_TEXT =
  "Somente boletos excluídos, cancelados e sem saldo de pagamento podem ser restaurados.";

export function restorable(record: FinanceRecord): boolean {
  const d = record.document;
  return (
    record.kind === "payable" &&
    d.deleted === true &&
    d.status === "cancelled" &&
    record.allocated_cents === 0 &&
    ["boleto_barcode", "boleto_line", "boleto_file"].some((k) => text_of(d, k).trim() !== "")
  );
}

export function RestoreButton({
  record,
  list,
  onRestored,
}: {
  record: FinanceRecord;
  list: CommandList;
  onRestored: () => void;
}) {
  const [asked, set_asked] = useState(false);
  if (!restorable(record)) return <span>Este boleto exige revisão antes da recuperação.</span>;
  const question = `Restaurar o boleto original de ${format_money_cents(cents_of(record.document, "amount_cents"))}, vencimento ${day_label(text_of(record.document, "due_on"))}? O histórico será preservado e nenhum pagamento será feito.`;
  return (
    <>
      <BusyButton
        className="kit-button kit-button-quiet"
        busy={list.busy}
        busyLabel="Restaurando…"
        onClick={() => {
          if (!list.kept && !asked && !window.confirm(question)) return;
          set_asked(true);
          void list
            .send(() => [status_command(record, "restore")])
            .then((ok) => ok && onRestored());
        }}
      >
        {list.kept ? "Tentar confirmar restauração" : "Restaurar boleto"}
      </BusyButton>
      <FailureLine failure={list.failure} />
    </>
  );
}

export function DeletedBoletosDialog({
  snapshot,
  list,
  onClose,
  onRestored,
}: {
  snapshot: FinanceSnapshot;
  list: CommandList;
  onClose: () => void;
  onRestored: () => void;
}) {
  return (
    <Dialog
      open
      wide
      title="Boletos excluídos"
      description="Recupere o registro original. O código e o histórico serão preservados, sem cadastrar outra conta."
      dismissible={!list.busy}
      onClose={() => {
        list.drop();
        onClose();
      }}
      footer={
        <button
          type="button"
          className="kit-button kit-button-quiet"
          onClick={() => {
            list.drop();
            onClose();
          }}
        >
          Fechar
        </button>
      }
    >
      {snapshot.deleted_boletos.length === 0 ? (
        <p>Nenhum boleto excluído disponível.</p>
      ) : (
        <table className="kit-table">
          <thead>
            <tr>
              <th>Descrição / Fornecedor</th>
              <th>Vencimento</th>
              <th>Valor</th>
              <th>Recuperação</th>
            </tr>
          </thead>
          <tbody>
            {snapshot.deleted_boletos.map((record) => (
              <tr key={record.id}>
                <td>
                  {text_of(record.document, "name")} · {text_of(record.document, "party")}
                </td>
                <td>{day_label(text_of(record.document, "due_on"))}</td>
                <td>{format_money_cents(cents_of(record.document, "amount_cents"))}</td>
                <td>
                  <RestoreButton record={record} list={list} onRestored={onRestored} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Dialog>
  );
}
