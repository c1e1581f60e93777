// "Relatórios": the administrator's dashboard and detailed reports, computed here from one
// snapshot of this terminal's data, each downloadable as a PDF or printed.
import { useMemo, useRef, useState } from "react";
import {
  EVENTS,
  FailureLine,
  LongSelectField,
  save_export_file,
  SelectField,
  shop_day,
  TextField,
  useCommandQuery,
} from "../../kit";
import type { SessionView } from "../../session/session";
import { Reactivation } from "../../domain/customers/reactivation";
import { CardFeeView } from "../../domain/finance/card_fee_view";
import {
  AUDIT_TAB,
  CARD_FEES_TAB,
  CUSTOMER_REPORTS,
  DASHBOARD_TAB,
  REPORT_GROUPS,
  STOCK_CHECK_TAB,
  TABS,
  UNDATED_AUDIT,
} from "./catalog";
import { Dashboard } from "./dashboard";
import { sales_figures, type ReportFilter, type SalesFigures } from "../../domain/reports/figures";
import { now_text } from "../../domain/reports/format";
import {
  INVALID_PERIOD_TEXT,
  PERIOD_LABELS,
  preset_period,
  valid_period,
  type Period,
  type PeriodPreset,
} from "../../domain/reports/period";
import { save_report_pdf, use_report_output } from "../../domain/reports/report_output";
import { stock_check, type StockOrder } from "./register_reports";
import {
  workbook_in_worker,
  type BuildWorkbook,
} from "../../domain/catalog_export/export_file_request";
import { STOCK_SHEET_FILE, stock_sheet_request } from "./stock_sheet";
import { ReportView } from "./report_view";
import { read_snapshot } from "../../domain/reports/snapshot";
import type { ReportTable } from "../../domain/reports/table";
import "./reports.css";

export const ADMIN_ONLY_TEXT = "Relatórios gerenciais disponíveis somente ao administrador.";

export default function ReportsScreen({
  session,
  today = shop_day(new Date()) ?? "",
  now = () => new Date(),
  build_workbook = workbook_in_worker,
}: {
  session: SessionView;
  page?: string;
  today?: string;
  now?: () => Date;
  // Writes the stock-check spreadsheet: the export worker, or in tests the same code in place.
  build_workbook?: BuildWorkbook;
}) {
  if (!session.admin) return <p className="reports-denied">{ADMIN_ONLY_TEXT}</p>;
  return <Reports session={session} today={today} now={now} build_workbook={build_workbook} />;
}

function Reports({
  session,
  today,
  now,
  build_workbook,
}: {
  session: SessionView;
  today: string;
  now: () => Date;
  build_workbook: BuildWorkbook;
}) {
  const store = session.storeId;
  const [reactivating, set_reactivating] = useState<string | null>(null);
  const [preset, set_preset] = useState<PeriodPreset>("month");
  const [period, set_period] = useState<Period>(() => preset_period("month", today));
  const [product, set_product] = useState("");
  const [tab, set_tab] = useState(DASHBOARD_TAB);
  const [title, set_title] = useState("Vendas por período");
  const [order, set_order] = useState<StockOrder>("name");
  const [page, set_page] = useState(1);
  const output = use_report_output();
  const { busy, failure } = output;
  const valid = valid_period(period);
  // The snapshot of the period (and the one before it) only, read again when it changes; a typed
  // period that is not valid keeps the last valid one's, which the stock check still shows. The
  // undated audit looks up the sale of every event it lists, so with a product chosen it reads
  // the whole snapshot.
  const read_period = useRef(period);
  if (valid) read_period.current = period;
  const whole = tab === AUDIT_TAB && title === UNDATED_AUDIT && product !== "";
  // A change of the terminal's session reaches this screen as another session; the session's
  // own event also comes when the session stays the same (around every sign-in), and each read
  // of a large shop takes seconds.
  const reads = {
    reloadOn: [EVENTS.cashChanged],
    reloadWhen: [session.operatorId, session.storeName, session.admin, session.profileRole],
  };
  const of_period = useCommandQuery(
    "reports_period_read",
    { store, from: read_period.current.from, to: read_period.current.to },
    { ...reads, enabled: !whole },
  );
  const of_all = useCommandQuery("reports_read", { store }, { ...reads, enabled: whole });
  const query = whole ? of_all : of_period;

  const snapshot = useMemo(() => {
    if (query.isError || query.data === undefined) return null;
    const read = read_snapshot(query.data);
    return read.store === store ? read : null;
  }, [query.data, query.isError, store]);
  const filter: ReportFilter = { ...period, product, client: "", terminal: "", operator: "" };
  const computed = useMemo((): { figures: SalesFigures } | { error: unknown } | null => {
    if (!snapshot || !valid) return null;
    try {
      return { figures: sales_figures(snapshot, filter) };
    } catch (error) {
      return { error };
    }
  }, [snapshot, valid, period.from, period.to, product]);
  const group = REPORT_GROUPS.find((g) => g.name === tab);
  const report = useMemo((): ReportTable | null => {
    if (!snapshot || !computed || !("figures" in computed)) return null;
    const input = { snapshot, filter, figures: computed.figures };
    if (tab === STOCK_CHECK_TAB) return stock_check(input, order);
    const chosen = group?.reports.find((r) => r.title === title);
    return chosen ? chosen.build(input) : null;
  }, [snapshot, computed, tab, title, order]);

  const to_first_page = () => set_page(1);
  // A large shop's catalogue is tens of thousands of choices: they are made only when the
  // snapshot changes, not on every keystroke of a date or choice of a product.
  const product_choices = useMemo(
    () => [
      { value: "", label: "Todos disponíveis" },
      ...(snapshot?.products ?? []).map((p) => ({ value: p.id, label: p.name })),
    ],
    [snapshot],
  );
  const choose_preset = (value: PeriodPreset) => {
    set_preset(value);
    set_period((typed) => preset_period(value, today, typed));
    to_first_page();
  };
  const choose_tab = (name: string) => {
    set_tab(name);
    const first = REPORT_GROUPS.find((g) => g.name === name)?.reports[0];
    if (first) set_title(first.title);
    to_first_page();
  };
  const last_sync = snapshot?.last_sync ?? "";
  const company = snapshot?.company || session.storeName;

  const head = () => ({
    company,
    from: period.from,
    to: period.to,
    product,
    emitted: now_text(now()),
    last_sync,
  });
  const download = () => report && void output.run(() => save_report_pdf(store, report, head()));
  const export_sheet = () =>
    report &&
    void output.run(async () =>
      save_export_file(store, STOCK_SHEET_FILE, await build_workbook(stock_sheet_request(report))),
    );
  const print = () => report && output.print(report, head());

  const filters_shown = tab !== STOCK_CHECK_TAB && tab !== CARD_FEES_TAB;
  const loading = query.isFetching;
  return (
    <section className="reports-screen" aria-label="Relatórios">
      <header className="reports-header">
        <h2>Dashboard gerencial e relatórios detalhados</h2>
        <button
          type="button"
          className="kit-button"
          disabled={loading || busy}
          onClick={() => void query.refetch()}
        >
          {loading ? "Carregando…" : "Atualizar dados"}
        </button>
      </header>
      {filters_shown && (
        <div className="reports-filters">
          <SelectField
            label="Período"
            value={preset}
            onChange={(value) => choose_preset(value as PeriodPreset)}
            choices={(Object.keys(PERIOD_LABELS) as PeriodPreset[]).map((p) => ({
              value: p,
              label: PERIOD_LABELS[p],
            }))}
          />
          <TextField
            label="De"
            type="date"
            value={period.from}
            max={period.to}
            onChange={(from) => {
              set_preset("custom");
              set_period((p) => ({ ...p, from }));
              to_first_page();
            }}
          />
          <TextField
            label="Até"
            type="date"
            value={period.to}
            min={period.from}
            onChange={(to) => {
              set_preset("custom");
              set_period((p) => ({ ...p, to }));
              to_first_page();
            }}
          />
          <LongSelectField
            label="Produto"
            value={product}
            onChange={(value) => {
              set_product(value);
              set_page(1);
            }}
            choices={product_choices}
          />
        </div>
      )}
      <div role="tablist" aria-label="Grupos de relatórios" className="reports-tabs">
        {TABS.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={tab === name}
            className={tab === name ? "kit-button kit-button-primary" : "kit-button"}
            onClick={() => choose_tab(name)}
          >
            {name}
          </button>
        ))}
      </div>
      <FailureLine failure={query.error} />
      <FailureLine failure={failure} />
      {tab === CARD_FEES_TAB ? (
        <CardFeeView store={store} today={today} />
      ) : !valid && filters_shown ? (
        <p role="alert" className="kit-failure">
          {INVALID_PERIOD_TEXT}
        </p>
      ) : computed && "error" in computed ? (
        <FailureLine failure={computed.error} />
      ) : !snapshot ? (
        !loading && !query.isError && <p className="kit-empty">Sem dados disponíveis.</p>
      ) : tab === DASHBOARD_TAB ? (
        computed &&
        "figures" in computed && <Dashboard figures={computed.figures} product={product} />
      ) : (
        report && (
          <>
            <div className="reports-actions">
              {tab === STOCK_CHECK_TAB ? (
                <SelectField
                  label="Ordenar por"
                  value={order}
                  onChange={(value) => {
                    set_order(value as StockOrder);
                    to_first_page();
                  }}
                  choices={[
                    { value: "name", label: "Nome em ordem alfabética" },
                    { value: "location", label: "Localização" },
                  ]}
                />
              ) : (
                <SelectField
                  label="Relatório"
                  value={title}
                  onChange={(value) => {
                    set_title(value);
                    to_first_page();
                  }}
                  choices={(group?.reports ?? []).map((r) => ({ value: r.title, label: r.title }))}
                />
              )}
              {tab === STOCK_CHECK_TAB && (
                <button type="button" className="kit-button" disabled={busy} onClick={export_sheet}>
                  EXPORTAR EXCEL
                </button>
              )}
              <button type="button" className="kit-button" disabled={busy} onClick={download}>
                Baixar PDF
              </button>
              <button type="button" className="kit-button" disabled={busy} onClick={print}>
                Imprimir
              </button>
            </div>
            <ReportView
              report={report}
              page={page}
              onPage={set_page}
              customerActions={
                CUSTOMER_REPORTS.has(report.title)
                  ? (customer) => (
                      <button
                        type="button"
                        className="kit-button"
                        onClick={() => set_reactivating(customer)}
                      >
                        REATIVAR CLIENTE
                      </button>
                    )
                  : undefined
              }
            />
            {reactivating ? (
              <Reactivation
                store={store}
                customerId={reactivating}
                onClose={() => set_reactivating(null)}
                onDone={() => {
                  set_reactivating(null);
                  void query.refetch();
                }}
              />
            ) : null}
          </>
        )
      )}
      <details className="reports-diagnostics">
        <summary>Diagnóstico dos dados</summary>
        <p>Dados disponíveis neste terminal · Consolidação de todos os PCs não garantida</p>
        <p>
          Terminal: {snapshot?.terminal ?? ""} · Última sincronização do catálogo: {last_sync}
        </p>
      </details>
    </section>
  );
}
