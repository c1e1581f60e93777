// "Financeiro": the tiles of the finance area, its four tabs and the card-fee view. Every read
// comes from `finance_read` and every change goes through `finance_commit`.
import { useState } from "react";
import { FailureLine, LoadingLine, useWindowEvents, EVENTS } from "../../kit";
import { request_sync } from "../../sync/scheduler";
import type { SessionView } from "../../session/session";
import { CardFeeView } from "../../domain/finance/card_fee_view";
import { AccountsView, CashFlowView } from "./ledger_views";
import {
  empty_filters,
  status_lines,
  type FinanceEntry,
  type FinanceRecord,
  type RecordKind,
  type TitleFilters,
} from "../../domain/finance/model";
import { RecordFormDialog, type FormMode } from "./record_form";
import { SlipReader } from "./slip_reader";
import { DeletedBoletosDialog, HistoryDialog, PayNowDialog } from "./title_dialogs";
import { TitlesView } from "./titles_view";
import { useCommandList, useFinanceSnapshot, useToday } from "./use_finance";
import { situation_label } from "../../domain/finance/model";
import "./finance.css";

type Tab = "payable" | "receivable" | "flow" | "accounts";
type Place = "home" | Tab | "card_fees";

const TILES: { place: Place; title: string; text: string }[] = [
  { place: "payable", title: "Contas a Pagar", text: "Acompanhe pagamentos e boletos." },
  { place: "receivable", title: "Contas a Receber", text: "Consulte valores a receber." },
  { place: "flow", title: "Fluxo de Caixa", text: "Confira entradas e saídas." },
  { place: "accounts", title: "Bancos e Contas", text: "Gerencie bancos e contas." },
  {
    place: "card_fees",
    title: "Taxas de Maquininha",
    text: "Confira bruto, taxas e líquido recebido.",
  },
];
const TABS = TILES.slice(0, 4);

function filters_for(tab: Place): TitleFilters {
  return empty_filters(tab === "payable" ? "payable" : "receivable");
}

export default function FinanceScreen({ session }: { session: SessionView }) {
  const store = session.storeId;
  const today = useToday();
  const snapshot = useFinanceSnapshot(store);
  const list = useCommandList(store);
  const restore_list = useCommandList(store);
  const [place, set_place] = useState<Place>("home");
  const [filters, set_filters] = useState<TitleFilters>(empty_filters("payable"));
  const [form, set_form] = useState<FormMode | null>(null);
  const [history, set_history] = useState<FinanceRecord | null>(null);
  const [pay_now, set_pay_now] = useState<FinanceRecord | null>(null);
  const [reader, set_reader] = useState(false);
  const [deleted, set_deleted] = useState(false);
  const locked = list.busy || list.kept || restore_list.busy || restore_list.kept;

  useWindowEvents([EVENTS.financeHome], () => {
    if (!locked) set_place("home");
  });

  const go = (next: Place) => {
    set_place(next);
    set_filters(filters_for(next));
  };
  const data = snapshot.data;

  const after_form = (target: FormMode) => {
    set_form(null);
    if (target.mode === "settle" && target.record.kind === "payable")
      set_filters({ ...empty_filters("payable"), situation: "Pagas" });
    void snapshot.refetch();
  };

  if (place === "home") {
    return (
      <section className="finance" aria-label="Financeiro">
        <h2>Financeiro</h2>
        <div className="finance-tiles">
          {TILES.map((tile) => (
            <button
              key={tile.place}
              type="button"
              className="finance-tile"
              onClick={() => go(tile.place)}
            >
              <strong>{tile.title}</strong>
              <span>{tile.text}</span>
            </button>
          ))}
        </div>
      </section>
    );
  }

  return (
    <section className="finance" aria-label="Financeiro">
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={locked}
        onClick={() => set_place("home")}
      >
        Voltar ao Financeiro
      </button>
      {place === "card_fees" ? (
        <CardFeeView store={store} today={today} />
      ) : (
        <>
          <nav role="tablist" aria-label="Módulos financeiros" className="finance-tabs">
            {TABS.map((tab) => (
              <button
                key={tab.place}
                type="button"
                role="tab"
                aria-selected={place === tab.place}
                onClick={() => go(tab.place)}
              >
                {tab.title}
              </button>
            ))}
          </nav>
          {!data ? (
            snapshot.error ? (
              <FailureLine failure={snapshot.error} />
            ) : (
              <LoadingLine text="Carregando Financeiro…" />
            )
          ) : (
            <>
              <header className="finance-header">
                <p>Obrigações, recebíveis e conferência financeira do estabelecimento.</p>
                <button
                  type="button"
                  className="kit-button"
                  onClick={() => void request_sync(true).finally(() => void snapshot.refetch())}
                >
                  Atualizar
                </button>
              </header>
              <p className="finance-status">{status_lines(data).join(" ")}</p>
              <FailureLine failure={snapshot.error} />
              {place === "payable" || place === "receivable" ? (
                <TitlesView
                  kind={place as RecordKind}
                  snapshot={data}
                  today={today}
                  filters={filters}
                  onFilters={set_filters}
                  list={list}
                  onForm={set_form}
                  onHistory={set_history}
                  onPayNow={set_pay_now}
                  onReader={() => set_reader(true)}
                  onDeleted={() => set_deleted(true)}
                />
              ) : null}
              {place === "payable" && reader ? (
                <SlipReader
                  store={store}
                  snapshot={data}
                  list={list}
                  onClose={() => {
                    list.drop();
                    set_reader(false);
                  }}
                />
              ) : null}
              {place === "flow" ? (
                <CashFlowView snapshot={data} filters={filters} onFilters={set_filters} />
              ) : null}
              {place === "accounts" ? <AccountsView snapshot={data} onForm={set_form} /> : null}
              {form ? (
                <RecordFormDialog
                  target={form}
                  snapshot={data}
                  today={today}
                  list={list}
                  onClose={() => {
                    set_form(null);
                    void snapshot.refetch();
                  }}
                  onDone={after_form}
                  onAccounts={() => {
                    set_form(null);
                    set_pay_now(null);
                    go("accounts");
                  }}
                />
              ) : null}
              {history ? (
                <HistoryDialog
                  record={history}
                  snapshot={data}
                  onClose={() => set_history(null)}
                  onReverse={(entry: FinanceEntry) => {
                    set_history(null);
                    set_form({ mode: "reverse", entry, title: history });
                  }}
                />
              ) : null}
              {pay_now ? (
                <PayNowDialog
                  record={pay_now}
                  snapshot={data}
                  situation={situation_label(pay_now, today)}
                  onClose={() => set_pay_now(null)}
                  onSettle={() => {
                    const fresh =
                      data.records.find((r) => r.id === pay_now.id && r.kind === pay_now.kind) ??
                      pay_now;
                    set_pay_now(null);
                    set_form({ mode: "settle", record: fresh });
                  }}
                />
              ) : null}
              {deleted ? (
                <DeletedBoletosDialog
                  snapshot={data}
                  list={restore_list}
                  onClose={() => set_deleted(false)}
                  onRestored={() => {
                    set_filters(empty_filters("payable"));
                    void snapshot.refetch();
                  }}
                />
              ) : null}
            </>
          )}
        </>
      )}
    </section>
  );
}
