// The Vendas section's own view: the editor's four actions with their keys, and the tabs of the
// finished sales, the open orders and the saved quotes.
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { SALES_TABS, type SalesTab } from "../../session/sections";
import type { SessionView } from "../../session/session";
import { OpenOrders, SalesHistory, SavedQuotes } from "./screens";

export function SalesView({
  session,
  tab,
  onTab,
  refresh,
  openPage,
  onOpenQuote,
}: {
  session: SessionView;
  tab: SalesTab;
  onTab: (tab: SalesTab) => void;
  refresh: number;
  openPage: (page: string) => void;
  onOpenQuote: (quote: unknown) => void;
}) {
  const actions: Array<[string, string]> = [
    ["PDV Rápido", "F2"],
    ["Nova Venda", "F3"],
    ["Novo Pedido", "F4"],
    ["Novo Orçamento", "F5"],
  ];
  return (
    <>
      <div className="sales-actions" role="toolbar" aria-label="Ações de vendas">
        {actions.map(([name, key]) => (
          <button
            key={name}
            type="button"
            className="kit-button kit-button-primary"
            onClick={() => openPage(name)}
          >
            {name} <kbd>{key}</kbd>
          </button>
        ))}
      </div>
      <div className="sales-tabs" role="tablist">
        {SALES_TABS.map((t) => (
          <button
            key={t.tab}
            type="button"
            role="tab"
            aria-selected={t.tab === tab}
            onClick={() => onTab(t.tab)}
          >
            {t.label}
          </button>
        ))}
        <span className="sales-tabs-tools">
          {tab === "Histórico" ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => dispatch_window_event(EVENTS.saleSearch)}
            >
              Buscar vendas finalizadas
            </button>
          ) : null}
          <button
            type="button"
            className="kit-button kit-button-quiet"
            onClick={() => dispatch_window_event(EVENTS.filterToggle)}
          >
            Filtros
          </button>
        </span>
      </div>
      <div role="tabpanel">
        {tab === "Histórico" ? <SalesHistory session={session} refresh={refresh} /> : null}
        {tab === "Pedidos em Aberto" ? <OpenOrders session={session} /> : null}
        {tab === "Orçamentos" ? <SavedQuotes session={session} onOpenQuote={onOpenQuote} /> : null}
      </div>
    </>
  );
}
