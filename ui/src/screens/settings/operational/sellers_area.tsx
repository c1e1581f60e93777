// "Vendedores": its tabs (the sellers, their report, goals, commissions and payments), the filter
// of seller and period the last four share, the seller list and the report.
import {
  DataTable,
  FailureLine,
  format_money_cents,
  SelectField,
  TextField,
  type Column,
} from "../../../kit";
import { now_text } from "../../../domain/reports/format";
import { save_report_pdf, use_report_output } from "../../../domain/reports/report_output";
import type { ReportTable } from "../../../domain/reports/table";
import { contains, matches_status, record_time, StatusSelect, text_of } from "./listing";
import {
  format_percent,
  has_permission,
  PERIOD_PRESETS,
  performance_rows,
  seller_report_lines,
  SELLER_REPORT_TITLE,
  type OperationalRecord,
  type Period,
  type PeriodPreset,
  type SaleView,
} from "./model";
import { Commissions, Goals, Payments } from "./seller_money";
import { SELLER_TABS, type SellersAreaProps } from "./sellers_props";

export function SellersArea(props: SellersAreaProps) {
  if (!has_permission(props.access, "sellers.manage")) {
    return (
      <p role="alert" className="kit-failure">
        Sem permissão para gerenciar vendedores e seus relatórios.
      </p>
    );
  }
  const sellers = props.records.filter((r) => r.kind === "seller");
  const chosen = props.sellerFilter || null;
  return (
    <>
      <div role="tablist" aria-label="Áreas de vendedores" className="operational-tabs">
        {SELLER_TABS.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={props.tab === t}
            className={props.tab === t ? "kit-button kit-button-primary" : "kit-button"}
            onClick={() => props.setTab(t)}
          >
            {t}
          </button>
        ))}
      </div>
      {props.tab === "Cadastro" ? (
        <SellerList {...props} sellers={sellers} />
      ) : (
        <>
          <div className="operational-filters">
            <SelectField
              label="Vendedor"
              value={props.sellerFilter}
              onChange={props.setSellerFilter}
              choices={[
                { value: "", label: "Todos os vendedores" },
                ...sellers.map((s) => ({
                  value: s.id,
                  label: `${text_of(s.document.name)}${s.document.active === true ? "" : " (inativo)"}`,
                })),
              ]}
            />
            <SelectField
              label="Período"
              value={props.preset}
              onChange={(v) => props.setPreset(v as PeriodPreset)}
              choices={PERIOD_PRESETS.map((p) => ({ value: p, label: p }))}
            />
            <TextField
              label="De"
              type="date"
              value={props.period.from}
              max={props.period.to}
              onChange={(v) => props.setPeriod({ ...props.period, from: v })}
            />
            <TextField
              label="Até"
              type="date"
              value={props.period.to}
              min={props.period.from}
              onChange={(v) => props.setPeriod({ ...props.period, to: v })}
            />
          </div>
          {props.tab === "Relatórios" ? (
            <SellerReport
              store={props.store}
              company={props.company}
              now={props.now}
              sellers={sellers}
              sales={props.sales}
              period={props.period}
              chosen={chosen}
            />
          ) : props.tab === "Metas" ? (
            <Goals {...props} sellers={sellers} chosen={chosen} />
          ) : props.tab === "Comissões" ? (
            <Commissions {...props} chosen={chosen} />
          ) : (
            <Payments {...props} chosen={chosen} />
          )}
        </>
      )}
    </>
  );
}

export function SellerList(props: SellersAreaProps & { sellers: OperationalRecord[] }) {
  const rows = props.sellers.filter(
    (s) =>
      matches_status(s, props.statusFilter) &&
      contains([s.document.name, s.document.code], props.search),
  );
  const columns: Column<OperationalRecord>[] = [
    { key: "code", header: "Código", cell: (s) => text_of(s.document.code) },
    { key: "name", header: "Nome", cell: (s) => text_of(s.document.name) },
    {
      key: "contact",
      header: "Telefone / e-mail",
      cell: (s) =>
        [text_of(s.document.phone), text_of(s.document.email)].filter(Boolean).join(" / "),
    },
    {
      key: "rate",
      header: "Comissão",
      cell: (s) =>
        format_percent(
          typeof s.document.commission_bps === "number" ? s.document.commission_bps / 100 : 0,
        ),
    },
    {
      key: "status",
      header: "Status / cadastro",
      cell: (s) =>
        `${s.document.active === true ? "Ativo" : "Inativo"} · ${record_time(s.document.created_at)}`,
    },
    {
      key: "actions",
      header: "Ações",
      cell: (s) => (
        <button
          type="button"
          className="kit-button"
          disabled={props.busy}
          onClick={() => props.onEditSeller(s)}
        >
          Editar / inativar
        </button>
      ),
    },
  ];
  return (
    <>
      <div className="operational-filters">
        <TextField
          label="Pesquisar nome ou código"
          value={props.search}
          onChange={props.setSearch}
        />
        <StatusSelect value={props.statusFilter} onChange={props.setStatusFilter} />
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={props.busy || props.retry}
          onClick={props.onNewSeller}
        >
          Novo vendedor
        </button>
      </div>
      <DataTable columns={columns} rows={rows} rowKey={(s) => s.id} />
      <p className="operational-note">
        Vendedores não possuem login. A inativação preserva vendas e comissões anteriores.
      </p>
    </>
  );
}

export function SellerReport({
  store,
  company,
  now = () => new Date(),
  sellers,
  sales,
  period,
  chosen,
}: {
  store: string;
  company: string;
  now?: () => Date;
  sellers: OperationalRecord[];
  sales: SaleView[];
  period: Period;
  chosen: string | null;
}) {
  const { busy, failure, run, print } = use_report_output();
  const rows = performance_rows(sellers, sales, period, chosen);
  const chosen_seller = chosen ? sellers.find((s) => s.id === chosen) : undefined;
  const summary = seller_report_lines(
    rows,
    chosen ? text_of(chosen_seller?.document.name) || chosen : null,
    format_money_cents,
  );
  const columns: Column<(typeof rows)[number]>[] = [
    { key: "seller", header: "Vendedor", cell: (r) => text_of(r.seller.document.name) },
    { key: "count", header: "Vendas", cell: (r) => String(r.count) },
    { key: "net", header: "Total líquido", cell: (r) => format_money_cents(r.net) },
    { key: "ticket", header: "Ticket médio", cell: (r) => format_money_cents(r.ticket) },
    {
      key: "commission",
      header: "Comissão estimada",
      cell: (r) => format_money_cents(r.commission),
    },
  ];
  const report = (): ReportTable => ({
    title: SELLER_REPORT_TITLE,
    headers: [
      "Vendedor",
      "Código",
      "Vendas",
      "Total vendido líquido",
      "Ticket médio",
      "Comissão estimada",
    ],
    rows: rows.map((r) => [
      text_of(r.seller.document.name),
      text_of(r.seller.document.code),
      String(r.count),
      format_money_cents(r.net),
      format_money_cents(r.ticket),
      format_money_cents(r.commission),
    ]),
    totals: [summary.total],
    notes: summary.notes,
  });
  const head = () => ({
    company,
    from: period.from,
    to: period.to,
    product: "",
    emitted: now_text(now()),
    last_sync: "",
  });
  return (
    <>
      <div className="operational-filters">
        <button
          type="button"
          className="kit-button"
          disabled={busy}
          onClick={() => void run(() => save_report_pdf(store, report(), head()))}
        >
          Baixar PDF
        </button>
        <button
          type="button"
          className="kit-button"
          disabled={busy}
          onClick={() => print(report(), head())}
        >
          Imprimir
        </button>
      </div>
      {failure !== null && <FailureLine failure={failure} />}
      <h3 className="operational-report-title">{SELLER_REPORT_TITLE}</h3>
      <DataTable columns={columns} rows={rows} rowKey={(r) => r.seller.id} />
      <p className="operational-report-total">{summary.total}</p>
      <ul className="operational-note">
        {summary.notes.map((note) => (
          <li key={note}>{note}</li>
        ))}
      </ul>
    </>
  );
}
