// A tab of titles ("Contas a Pagar" or "Contas a Receber"): filters, cards, toolbar and table, with
// each row's actions.
import { useState } from "react";
import {
  ConfirmDialog,
  FailureLine,
  format_money_cents,
  save_blob,
  SelectField,
  TextField,
} from "../../kit";
import { status_command } from "./commands";
import {
  balance_of,
  carries_slip_data,
  cents_of,
  day_label,
  is_cancelled,
  OTHER_FILTERS,
  PAYABLE_FILTERS,
  situation_label,
  supplier_options,
  text_of,
  title_cards,
  title_rows,
  type FinanceRecord,
  type FinanceSnapshot,
  type RecordKind,
  type TitleFilters,
} from "../../domain/finance/model";
import { titles_csv } from "./plans";
import type { FormMode } from "./record_form";
import type { CommandList } from "./use_finance";

function download_text(name: string, text: string) {
  save_blob(name, new Blob([text], { type: "text/csv;charset=utf-8" }));
}

export function TitlesView({
  kind,
  snapshot,
  today,
  filters,
  onFilters,
  list,
  onForm,
  onHistory,
  onPayNow,
  onReader,
  onDeleted,
}: {
  kind: RecordKind;
  snapshot: FinanceSnapshot;
  today: string;
  filters: TitleFilters;
  onFilters: (filters: TitleFilters) => void;
  list: CommandList;
  onForm: (target: FormMode) => void;
  onHistory: (record: FinanceRecord) => void;
  onPayNow: (record: FinanceRecord) => void;
  onReader: () => void;
  onDeleted: () => void;
}) {
  const [asking, set_asking] = useState<{
    record: FinanceRecord;
    change: "cancel" | "exclude";
  } | null>(null);
  const set = (key: keyof TitleFilters) => (value: string) =>
    onFilters({ ...filters, [key]: value });
  let rows: FinanceRecord[] = [];
  let cards = { balance: 0, overdue: 0, allocated: 0, count: 0 };
  let failure: unknown = null;
  try {
    rows = title_rows(snapshot, kind, filters, today);
    cards = title_cards(rows, today);
  } catch (error) {
    failure = error;
  }
  const categories = new Map(
    snapshot.records
      .filter((r) => r.kind === "category")
      .map((r) => [r.id, text_of(r.document, "name")]),
  );
  const payable = kind === "payable";
  const edit = snapshot.can_edit;
  return (
    <section
      className="finance-titles"
      aria-label={payable ? "Contas a Pagar" : "Contas a Receber"}
    >
      <div className="finance-filters">
        <TextField label="De" type="date" value={filters.from} onChange={set("from")} />
        <TextField label="Até" type="date" value={filters.to} onChange={set("to")} />
        <TextField
          label="Pesquisar"
          placeholder="Descrição, pessoa ou referência"
          value={filters.search}
          onChange={set("search")}
        />
        <SelectField
          label="Situação"
          value={filters.situation}
          onChange={set("situation")}
          choices={(payable ? PAYABLE_FILTERS : OTHER_FILTERS).map((f) => ({ value: f, label: f }))}
        />
        {payable ? (
          <>
            <TextField
              label="Localizar fornecedor"
              value={filters.supplier_search}
              onChange={set("supplier_search")}
            />
            <SelectField
              label="Fornecedor"
              value={filters.supplier}
              onChange={set("supplier")}
              choices={[
                { value: "", label: "Todos os fornecedores" },
                ...supplier_options(snapshot, filters.supplier_search, filters.supplier),
              ]}
            />
          </>
        ) : null}
      </div>
      <div className="finance-cards">
        <div>
          <span>Saldo dos títulos</span>
          <strong>{format_money_cents(cards.balance)}</strong>
        </div>
        <div>
          <span>Vencidos</span>
          <strong>{format_money_cents(cards.overdue)}</strong>
        </div>
        <div>
          <span>Baixas locais</span>
          <strong>{format_money_cents(cards.allocated)}</strong>
        </div>
        <div>
          <span>Títulos</span>
          <strong>{cards.count}</strong>
        </div>
      </div>
      <div className="finance-toolbar">
        {payable ? (
          <button type="button" className="kit-button" disabled={!edit} onClick={onReader}>
            Ler boletos
          </button>
        ) : null}
        {payable && edit ? (
          <button type="button" className="kit-button kit-button-quiet" onClick={onDeleted}>
            Boletos excluídos
          </button>
        ) : null}
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={!edit}
          onClick={() => onForm({ mode: "new", kind })}
        >
          {payable ? "+ Nova conta a pagar" : "+ Nova conta a receber"}
        </button>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          onClick={() => download_text(`VEXUL-financeiro-${today}.csv`, titles_csv(rows, today))}
        >
          Exportar CSV
        </button>
      </div>
      <FailureLine failure={failure} />
      {rows.length === 0 ? (
        <p className="kit-empty">Nenhum título para os filtros selecionados.</p>
      ) : (
        <table className="kit-table finance-table">
          <thead>
            <tr>
              <th>Descrição / Pessoa</th>
              <th>Vencimento</th>
              <th>Categoria</th>
              <th>Valor</th>
              <th>Saldo</th>
              <th>Situação local</th>
              <th>Ações</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((record) => {
              const d = record.document;
              const label = situation_label(record, today);
              const cancelled = is_cancelled(record);
              const balance = balance_of(record);
              return (
                <tr
                  key={record.id}
                  data-record={record.id}
                  data-barcode={text_of(d, "boleto_barcode") || undefined}
                >
                  <td>
                    <strong>{text_of(d, "name")}</strong>
                    <div>
                      {text_of(d, "party")}
                      {text_of(d, "reference") ? ` · ${text_of(d, "reference")}` : ""}
                    </div>
                  </td>
                  <td>{day_label(text_of(d, "due_on"))}</td>
                  <td>{categories.get(text_of(d, "category_id")) ?? "—"}</td>
                  <td>{format_money_cents(cents_of(d, "amount_cents"))}</td>
                  <td>{format_money_cents(balance)}</td>
                  <td className={label.startsWith("Vencida") ? "finance-overdue" : undefined}>
                    {label}
                  </td>
                  <td className="finance-row-actions">
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      onClick={() => onHistory(record)}
                    >
                      Histórico
                    </button>
                    {payable &&
                    cancelled &&
                    record.allocated_cents === 0 &&
                    carries_slip_data(d) ? (
                      <button
                        type="button"
                        className="kit-button kit-button-quiet"
                        disabled={!edit}
                        onClick={() => set_asking({ record, change: "exclude" })}
                      >
                        Excluir
                      </button>
                    ) : null}
                    {!cancelled ? (
                      <>
                        <button
                          type="button"
                          className="kit-button kit-button-quiet"
                          disabled={!edit}
                          onClick={() => onForm({ mode: "edit", record })}
                        >
                          Editar
                        </button>
                        {balance > 0 && payable ? (
                          <button
                            type="button"
                            className="kit-button kit-button-quiet"
                            onClick={() => onPayNow(record)}
                          >
                            Pagar agora
                          </button>
                        ) : null}
                        {balance > 0 && !payable ? (
                          <button
                            type="button"
                            className="kit-button kit-button-quiet"
                            disabled={!edit}
                            onClick={() => onForm({ mode: "settle", record })}
                          >
                            Baixa local
                          </button>
                        ) : null}
                        {record.allocated_cents === 0 ? (
                          <button
                            type="button"
                            className="kit-button kit-button-quiet"
                            disabled={!edit}
                            onClick={() => set_asking({ record, change: "cancel" })}
                          >
                            Cancelar
                          </button>
                        ) : null}
                      </>
                    ) : null}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <ConfirmDialog
        open={asking !== null}
        title={asking?.change === "exclude" ? "Excluir boleto" : "Cancelar título"}
        message={
          asking?.change === "exclude"
            ? "Deseja excluir este boleto? Ele não será mais exibido na listagem de contas a pagar."
            : `Cancelar “${asking ? text_of(asking.record.document, "name") : ""}”? O título continuará no histórico.`
        }
        busy={list.busy}
        onCancel={() => set_asking(null)}
        onConfirm={() => {
          if (!asking) return;
          // Nothing is kept for a retry here: a failure is shown and the next press starts anew.
          void list
            .send(() => [status_command(asking.record, asking.change)])
            .then((ok) => {
              if (ok) set_asking(null);
              else list.drop(false);
            });
        }}
      >
        <FailureLine failure={list.failure} />
      </ConfirmDialog>
    </section>
  );
}
