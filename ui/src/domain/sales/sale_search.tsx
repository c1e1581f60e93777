// "Buscar vendas finalizadas": sales of any period, cash session or terminal on this terminal.
import { useEffect, useMemo, useRef, useState } from "react";
import { format_date_time } from "../../kit/dates";
import { Dialog } from "../../kit/dialog";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { FailureLine } from "../../kit/lines";
import { format_money_cents } from "../../kit/money";
import { invoke_command } from "../../native/channel";
import { read_cash_overview } from "../cash/access";
import type { CashOverview } from "../cash/model";
import { SaleDetails } from "./sale_view";
import { payment_labels, sale_status_label, VIEW_METHOD_LABELS, type SaleView } from "./labels";
import {
  EMPTY_SEARCH,
  order_sales,
  period_days,
  sale_matches,
  type Period,
  type SearchFilter,
  type SearchOrder,
} from "./search";

const PER_PAGE = 30;
const upper8 = (text: string | null | undefined) => (text ? text.slice(0, 8).toUpperCase() : "");

export function SaleSearch({
  store,
  session,
  onClose,
}: {
  store: string;
  session?: string;
  onClose: () => void;
}) {
  const [sales, setSales] = useState<SaleView[]>([]);
  const [error, setError] = useState("");
  const [cash, setCash] = useState<CashOverview | null>(null);
  const [period, setPeriod] = useState<Period>(session ? "custom" : "30");
  const initial = session
    ? { ...EMPTY_SEARCH, session }
    : { ...EMPTY_SEARCH, ...period_days("30", new Date())! };
  const [fields, setFields] = useState<SearchFilter>(initial);
  const [applied, setApplied] = useState<SearchFilter>(initial);
  const [order, setOrder] = useState<SearchOrder>("newest");
  const [page, setPage] = useState(1);
  const [reading, setReading] = useState(false);
  const [viewing, setViewing] = useState<SaleView | null>(null);
  const [printError, setPrintError] = useState("");

  // The sales the search looks through: those the native half finds for the applied period (read
  // again when the period changes), or every sale of the history without one. Only the latest
  // read is shown.
  const reads = useRef(0);
  const load = () => {
    const read = ++reads.current;
    setReading(true);
    const { from, to } = applied;
    const answered =
      from || to
        ? invoke_command("sale_period_views", { store, from: from || null, to: to || null })
        : invoke_command("sale_history", { store });
    answered.then(
      (answer) => {
        if (read !== reads.current) return;
        setSales(Array.isArray(answer) ? (answer as SaleView[]) : []);
        setError("");
        setReading(false);
      },
      () => {
        if (read !== reads.current) return;
        setError("Não foi possível consultar as vendas locais disponíveis.");
        setReading(false);
      },
    );
  };
  useEffect(() => {
    load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, applied.from, applied.to]);
  useEffect(() => {
    read_cash_overview(store).then(setCash, () => setCash(null));
  }, [store]);
  useWindowEvents([EVENTS.syncResult], load);

  const found = useMemo(
    () =>
      order_sales(
        sales.filter((s) => sale_matches(s, applied)),
        order,
      ),
    [sales, applied, order],
  );
  const page_count = Math.max(1, Math.ceil(found.length / PER_PAGE));
  const current = Math.min(Math.max(page, 1), page_count);
  const terminal_label = (id: string | null) => {
    if (!id) return "—";
    const known = cash?.terminals.find((t) => t.id === id);
    return known?.name || upper8(id);
  };
  const set = (change: Partial<SearchFilter>) => setFields((f) => ({ ...f, ...change }));
  const search = () => {
    if (fields.from && fields.to && fields.from > fields.to) {
      setError("A data inicial deve ser anterior à data final.");
      return;
    }
    setError("");
    setApplied(fields);
    setPage(1);
  };

  return (
    <Dialog
      open
      wide
      title="Buscar vendas finalizadas"
      description="Pesquise vendas de qualquer período, caixa ou terminal."
      onClose={onClose}
    >
      <div className="sales-search-fields">
        <label className="kit-field">
          <span>Períodos rápidos</span>
          <select
            value={period}
            onChange={(event) => {
              const p = event.target.value as Period;
              setPeriod(p);
              const days = period_days(p, new Date());
              if (days) set(days);
            }}
          >
            <option value="today">Hoje</option>
            <option value="yesterday">Ontem</option>
            <option value="7">Últimos 7 dias</option>
            <option value="30">Últimos 30 dias</option>
            <option value="custom">Período personalizado</option>
          </select>
        </label>
        <label className="kit-field">
          <span>Data inicial</span>
          <input
            type="date"
            value={fields.from}
            onChange={(e) => (set({ from: e.target.value }), setPeriod("custom"))}
          />
        </label>
        <label className="kit-field">
          <span>Data final</span>
          <input
            type="date"
            value={fields.to}
            onChange={(e) => (set({ to: e.target.value }), setPeriod("custom"))}
          />
        </label>
        <label className="kit-field">
          <span>Nº da venda</span>
          <input
            placeholder="Número ou identificador"
            value={fields.number}
            onChange={(e) => set({ number: e.target.value })}
          />
        </label>
        <label className="kit-field">
          <span>Cliente</span>
          <input
            placeholder="Nome do cliente"
            value={fields.customer}
            onChange={(e) => set({ customer: e.target.value })}
          />
        </label>
        <label className="kit-field">
          <span>Produto</span>
          <input
            placeholder="Nome ou código"
            value={fields.product}
            onChange={(e) => set({ product: e.target.value })}
          />
        </label>
        <label className="kit-field">
          <span>Forma de pagamento</span>
          <select value={fields.method} onChange={(e) => set({ method: e.target.value })}>
            <option value="">Todas</option>
            {Object.entries(VIEW_METHOD_LABELS).map(([m, label]) => (
              <option key={m} value={m}>
                {label}
              </option>
            ))}
            <option value="mixed">Misto</option>
          </select>
        </label>
        <label className="kit-field">
          <span>Caixa / sessão</span>
          <input
            list="sales-search-sessions"
            placeholder="Identificador do caixa"
            value={fields.session}
            onChange={(e) => set({ session: e.target.value })}
          />
          <datalist id="sales-search-sessions">
            {(cash?.sessions ?? []).map((s) => (
              <option
                key={s.id}
                value={s.id}
              >{`Caixa ${upper8(s.id)} · ${format_date_time(s.opened_at)}`}</option>
            ))}
          </datalist>
        </label>
        <label className="kit-field">
          <span>Terminal</span>
          <select value={fields.terminal} onChange={(e) => set({ terminal: e.target.value })}>
            <option value="">Todos</option>
            {(cash?.terminals ?? []).map((t) => (
              <option key={t.id} value={t.id}>
                {t.name || upper8(t.id)}
              </option>
            ))}
          </select>
        </label>
        <label className="kit-field">
          <span>Status</span>
          <select value={fields.status} onChange={(e) => set({ status: e.target.value })}>
            <option value="">Todos</option>
            <option value="completed">Concluída</option>
            <option value="cancelled">Cancelada</option>
            <option value="pending">Pendente</option>
          </select>
        </label>
        <label className="kit-field">
          <span>Ordenar por</span>
          <select value={order} onChange={(e) => setOrder(e.target.value as SearchOrder)}>
            <option value="newest">Data/Hora — mais recente</option>
            <option value="oldest">Data/Hora — mais antiga</option>
            <option value="highest">Maior valor</option>
            <option value="lowest">Menor valor</option>
          </select>
        </label>
      </div>
      <div className="sales-search-actions">
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={reading}
          onClick={search}
        >
          {reading ? "Consultando…" : "Buscar"}
        </button>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          onClick={() => {
            setFields(EMPTY_SEARCH);
            setApplied(EMPTY_SEARCH);
            setPeriod("custom");
            setPage(1);
          }}
        >
          Limpar
        </button>
      </div>
      <FailureLine failure={error} />
      <h3>{`Resultados (${found.length} vendas)`}</h3>
      {found.length === 0 ? (
        <div className="kit-empty">
          <p>Nenhuma venda encontrada</p>
          <p>Ajuste o período ou os filtros da pesquisa.</p>
        </div>
      ) : (
        <table className="kit-table">
          <thead>
            <tr>
              {[
                "Data/Hora",
                "Nº Venda",
                "Cliente",
                "Caixa",
                "Terminal",
                "Total",
                "Pagamento",
                "Status",
                "Ações",
              ].map((h) => (
                <th key={h} scope="col">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {found.slice((current - 1) * PER_PAGE, current * PER_PAGE).map((s) => (
              <tr key={s.id}>
                <td>{format_date_time(s.occurred_at)}</td>
                <td>{upper8(s.id)}</td>
                <td>{s.customer || "—"}</td>
                <td>{s.cash_session_id ? upper8(s.cash_session_id) : "Anterior ao Caixa"}</td>
                <td>{terminal_label(s.terminal_id)}</td>
                <td>{format_money_cents(s.total_cents)}</td>
                <td>
                  {payment_labels(
                    s.payments.filter((p) => p.amount_cents > 0),
                    VIEW_METHOD_LABELS,
                  )}
                </td>
                <td>{sale_status_label(s.status)}</td>
                <td>
                  <button
                    type="button"
                    className="kit-button kit-button-quiet"
                    onClick={() => setViewing(s)}
                  >
                    Visualizar venda
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p>Consulta das vendas disponíveis neste terminal.</p>
      <nav className="kit-pager" aria-label="Páginas de resultados">
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={current <= 1}
          onClick={() => setPage(current - 1)}
        >
          Resultados anteriores
        </button>
        <span>{`${current} / ${page_count}`}</span>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={current >= page_count}
          onClick={() => setPage(current + 1)}
        >
          Próximos resultados
        </button>
      </nav>
      {viewing ? (
        <Dialog
          open
          wide
          title="Detalhes da venda"
          description="Consulta da operação original, sem movimentação financeira."
          onClose={() => setViewing(null)}
          footer={
            <button
              type="button"
              className="kit-button"
              onClick={() =>
                invoke_command("print_open", { sale: viewing.id }).then(
                  () => setPrintError(""),
                  (f) => setPrintError(`Não foi possível abrir a segunda via: ${failure_text(f)}`),
                )
              }
            >
              Segunda via
            </button>
          }
        >
          <SaleDetails sale={viewing} />
          <FailureLine failure={printError} />
        </Dialog>
      ) : null}
    </Dialog>
  );
}
