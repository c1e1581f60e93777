// "Taxas de Maquininha": the card settlements recorded on this terminal by period and method,
// their totals and effective rate, and their export to a spreadsheet and a PDF.
import { useState } from "react";
import { z } from "../../zod_setup";
import {
  failure_text,
  format_money_cents,
  paginate_rows,
  save_export_file,
  SelectField,
  TextField,
  useCommandQuery,
} from "../../kit";
import { EVENTS } from "../../kit";
import { now_text, report_slug } from "../reports/format";
import { report_pdf } from "../reports/report_pdf";
import {
  card_fee_report,
  card_fee_reading_schema,
  card_fee_sheet,
  card_fee_totals,
  method_label,
  METHOD_LABELS,
  PRESET_LABELS,
  preset_period,
  rate_label,
  rate_of,
  recorded_span,
  SHEET_WIDTHS,
  sheet_file_name,
  shown_rows,
  valid_period,
  type MethodFilter,
  type PeriodPreset,
} from "./card_fee_model";
import { day_label } from "./model";
import { xlsx_bytes } from "./xlsx_sheet";

const report_schema = z
  .object({
    store: z.string(),
    company: z.string().optional(),
    last_sync: z.string().nullable().optional(),
  })
  .passthrough();

export function CardFeeView({ store, today }: { store: string; today: string }) {
  const reading = useCommandQuery(
    "card_fees_read",
    { store },
    {
      reloadOn: [EVENTS.cardFeesChanged],
      schema: { type: card_fee_reading_schema, invalidText: "Resposta de conciliações inválida." },
    },
  );
  // Only the store's name, its id and the last catalogue sync are taken from the report snapshot,
  // none of which depends on a period: today's is the least to read.
  const report = useCommandQuery(
    "reports_period_read",
    { store, from: today, to: today },
    {
      reloadOn: [EVENTS.cashChanged, EVENTS.localSessionChanged],
    },
  );
  const [preset, set_preset] = useState<PeriodPreset>("month");
  const [period, set_period] = useState(() => preset_period("month", today));
  const [method, set_method] = useState<MethodFilter>("all");
  const [page, set_page] = useState(1);
  const [notice, set_notice] = useState("");

  const valid = valid_period(period.from, period.to);
  const rows = reading.data?.rows ?? [];
  const shown = valid ? shown_rows(rows, period.from, period.to, method) : [];
  const totals = card_fee_totals(shown);
  const pages = paginate_rows(shown, page);
  const parsed_report = report_schema.safeParse(report.data);
  const company = parsed_report.success
    ? (parsed_report.data.company ?? "Estabelecimento")
    : "Estabelecimento";

  const choose_preset = (value: PeriodPreset) => {
    set_preset(value);
    if (value !== "custom") set_period(preset_period(value, today));
    set_page(1);
  };

  const export_sheet = async () => {
    set_notice("");
    try {
      const bytes = xlsx_bytes(
        "Taxas",
        card_fee_sheet(company, period.from, period.to, method, shown),
        SHEET_WIDTHS,
      );
      if (await save_export_file(store, sheet_file_name(today), bytes)) {
        set_notice("Planilha exportada.");
      }
    } catch (error) {
      set_notice(failure_text(error));
    }
  };

  const export_pdf = async () => {
    set_notice("");
    if (!parsed_report.success) {
      set_notice(
        report.error ? failure_text(report.error) : "Atualize os dados antes de exportar o PDF",
      );
      return;
    }
    if (parsed_report.data.store !== store) {
      set_notice("Relatório de outro estabelecimento");
      return;
    }
    try {
      const table = card_fee_report(shown, method, format_money_cents, day_label);
      const bytes = await report_pdf(table, {
        company,
        from: period.from,
        to: period.to,
        product: "",
        emitted: now_text(new Date()),
        last_sync: parsed_report.data.last_sync ?? "",
      });
      await save_export_file(store, `relatorio-${report_slug(table.title)}.pdf`, bytes);
    } catch (error) {
      set_notice(failure_text(error));
    }
  };

  return (
    <section className="finance-card-fees" aria-label="Taxas de Maquininha">
      <header className="finance-header">
        <h2>Taxas de Maquininha</h2>
        <button type="button" className="kit-button" onClick={() => void reading.refetch()}>
          Atualizar taxas
        </button>
      </header>
      <div className="finance-filters">
        <SelectField
          label="Período"
          value={preset}
          onChange={(value) => choose_preset(value as PeriodPreset)}
          choices={(Object.keys(PRESET_LABELS) as PeriodPreset[]).map((p) => ({
            value: p,
            label: PRESET_LABELS[p],
          }))}
        />
        <TextField
          label="Data inicial"
          type="date"
          value={period.from}
          onChange={(from) => {
            set_preset("custom");
            set_period((p) => ({ ...p, from }));
            set_page(1);
          }}
        />
        <TextField
          label="Data final"
          type="date"
          value={period.to}
          onChange={(to) => {
            set_preset("custom");
            set_period((p) => ({ ...p, to }));
            set_page(1);
          }}
        />
        <SelectField
          label="Modalidade"
          value={method}
          onChange={(value) => {
            set_method(value as MethodFilter);
            set_page(1);
          }}
          choices={(Object.keys(METHOD_LABELS) as MethodFilter[]).map((m) => ({
            value: m,
            label: METHOD_LABELS[m],
          }))}
        />
      </div>
      {!valid ? <p role="alert">Período inválido.</p> : null}
      {reading.isLoading ? <p role="status">Consultando conciliações no SQLite…</p> : null}
      {reading.error ? (
        <p role="alert">
          Não foi possível consultar as conciliações: {failure_text(reading.error)}. Nenhum total
          foi confirmado nesta consulta.
        </p>
      ) : null}
      <div className="finance-cards">
        <div>
          <span>Bruto recebido por cartão</span>
          <strong>{format_money_cents(totals.gross)}</strong>
        </div>
        <div>
          <span>Taxas cobradas</span>
          <strong>{format_money_cents(totals.fee)}</strong>
        </div>
        <div>
          <span>Líquido creditado</span>
          <strong>{format_money_cents(totals.net)}</strong>
        </div>
        <div>
          <span>Taxa média efetiva</span>
          <strong>{rate_label(totals.rate)}</strong>
        </div>
        <div>
          <span>Operações</span>
          <strong>{totals.count}</strong>
        </div>
      </div>
      <div className="finance-toolbar">
        <button
          type="button"
          className="kit-button"
          disabled={!valid || !reading.data}
          onClick={() => void export_sheet()}
        >
          Exportar Excel
        </button>
        <button type="button" className="kit-button" onClick={() => void export_pdf()}>
          Exportar PDF
        </button>
      </div>
      {notice ? <p role="status">{notice}</p> : null}
      {reading.data && shown.length === 0 && rows.length > 0 ? (
        <div>
          <p>
            Nenhuma conciliação no período ou modalidade selecionados. Existem {rows.length}{" "}
            operações registradas neste terminal.
          </p>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            onClick={() => {
              const span = recorded_span(rows);
              if (!span) return;
              set_preset("custom");
              set_period(span);
              set_method("all");
              set_page(1);
            }}
          >
            Ver período com registros
          </button>
        </div>
      ) : null}
      {reading.data && rows.length === 0 ? (
        <p>
          Nenhuma conciliação registrada neste terminal. No Fechar Caixa, informe o valor recebido
          no banco; a taxa é registrada ao confirmar o fechamento.
        </p>
      ) : null}
      {shown.length > 0 ? (
        <>
          <table className="kit-table">
            <thead>
              <tr>
                <th>Data do crédito / fechamento</th>
                <th>Modalidade</th>
                <th>Bruto</th>
                <th>Taxa</th>
                <th>Líquido</th>
                <th>Taxa %</th>
                <th>Venda / Caixa / Terminal</th>
                <th>Operação / Referência</th>
                <th>Operadora / instituição</th>
              </tr>
            </thead>
            <tbody>
              {pages.rows.map((row) => (
                <tr key={row.id}>
                  <td>{day_label(row.received_on)}</td>
                  <td>{method_label(row.method)}</td>
                  <td>{format_money_cents(row.gross_cents)}</td>
                  <td>{format_money_cents(row.fee_cents)}</td>
                  <td>{format_money_cents(row.net_cents)}</td>
                  <td>{rate_label(rate_of(row.fee_cents, row.gross_cents))}</td>
                  <td>
                    <div>{row.sale}</div>
                    <div>{row.session}</div>
                    <div>{row.terminal}</div>
                  </td>
                  <td>
                    <div>{row.id}</div>
                    <div>{row.reference}</div>
                  </td>
                  <td>{row.provider || "Não informada"}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <nav className="finance-pager">
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={pages.page <= 1}
              onClick={() => set_page(pages.page - 1)}
            >
              Anterior
            </button>
            <span>
              {pages.total} operações · página {pages.page}
            </span>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={pages.page >= pages.page_count}
              onClick={() => set_page(pages.page + 1)}
            >
              Próxima
            </button>
          </nav>
        </>
      ) : null}
      <p className="finance-note">
        Dados reais registrados neste terminal. Despesas correspondem ao livro de conciliações do
        Caixa, sem reclassificar vendas. Consolidação entre terminais depende da futura integração.
      </p>
    </section>
  );
}
