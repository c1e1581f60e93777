// The cash module of the main window: the shared cash's state, its figures and movements, the
// history of sessions with their details, and the opening, withdrawal, supply and close dialogs.
// The figures are the native half's; the module computes nothing it then keeps.
import { useEffect, useRef, useState } from "react";
import { format_date, format_date_time } from "../../kit/dates";
import { Dialog } from "../../kit/dialog";
import { failure_text } from "../../kit/failure";
import { FailureLine, LoadingLine, NoticeLine } from "../../kit/lines";
import type { SessionView } from "../../session/session";
import { ReceiveForOrderDialog } from "../../domain/advances/receive_for_order";
import { read_cash_details } from "../../domain/cash/access";
import {
  cash_in_review,
  last_closing,
  open_session,
  terminal_name,
  type CashOverview,
  type CashSession,
} from "../../domain/cash/model";
import { MovementDialog, type DrawerAction } from "./movement_dialog";
import { OpeningDialog } from "../../domain/cash/opening_dialog";
import { money, MovementList, ReceiptsPanel, SummaryCards } from "./parts";
import { useCashOverview, useSessionDetails } from "../../domain/cash/readers";
import { SaleSearch } from "../../domain/sales/sale_search";
import "../../domain/cash/cash.css";

type ModuleDialog =
  | { kind: "opening" }
  | { kind: "drawer"; action: DrawerAction }
  | { kind: "details"; session: CashSession }
  | { kind: "advance" }
  | null;

function configured_name(overview: CashOverview): string | null {
  return overview.configuration
    ? terminal_name(overview, overview.configuration.terminal_id)
    : null;
}

function StatusLine({
  overview,
  message,
  error,
}: {
  overview: CashOverview;
  message: string;
  error: string | null;
}) {
  const pending = overview.issues.filter((i) => i.state === "pending").length;
  const blocked = overview.issues.filter((i) => i.state !== "pending");
  return (
    <div className="cash-status">
      {error ? <FailureLine failure={error} /> : <NoticeLine text={message} />}
      {overview.issues.length > 0 ? (
        <p className="cash-note">{`${pending} operações aguardando sincronização.`}</p>
      ) : null}
      {cash_in_review(overview) ? (
        <div role="alert" className="cash-review">
          <strong>Revisão financeira necessária</strong>
          <p>
            Há dados conflitantes. As movimentações locais estão preservadas; nenhuma foi
            sobrescrita ou apagada.
          </p>
          {blocked.map((issue, index) => (
            <p key={`${issue.operation}-${index}`}>
              {`${issue.action} · ${issue.error} · ${issue.operation}`}
            </p>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function CurrentBlock({ overview }: { overview: CashOverview }) {
  const active = open_session(overview);
  const closing = last_closing(overview);
  const summary = active?.summary;
  return (
    <section className="cash-panel" aria-label="Movimento atual">
      <p>{`Sinais no caixa atual: ${money(summary?.advance_cents ?? 0)}`}</p>
      <h3>Movimento atual</h3>
      <dl className="cash-figures">
        <div>
          <dt>Vendas (recebimentos atuais)</dt>
          <dd>{money(summary?.sales_cents ?? 0)}</dd>
        </div>
        <div>
          <dt>Dinheiro esperado</dt>
          <dd>{money(summary?.cash_cents ?? 0)}</dd>
        </div>
        <div>
          <dt>Total recebido</dt>
          <dd>{money(summary?.received_cents ?? 0)}</dd>
        </div>
        <div>
          <dt>Diferença do último fechamento</dt>
          <dd>
            {closing && closing.difference_cents !== null ? money(closing.difference_cents) : "—"}
          </dd>
        </div>
      </dl>
    </section>
  );
}

function HistoryView({
  overview,
  onDetails,
}: {
  overview: CashOverview;
  onDetails: (session: CashSession) => void;
}) {
  if (overview.sessions.length === 0) {
    return <div className="kit-empty">Nenhuma sessão registrada neste terminal.</div>;
  }
  const status = (s: CashSession) =>
    (s.status === "open" ? "Aberto" : s.status === "review" ? "Revisão" : "Fechado") +
    (s.review_reason ? " · Revisar" : "");
  return (
    <section className="cash-history" aria-label="Histórico de Caixas">
      <h3>Histórico de Caixas</h3>
      <div className="kit-table-wrap">
        <table className="kit-table">
          <thead>
            <tr>
              {[
                "Data",
                "Abertura",
                "Fechamento",
                "Vendas",
                "Dinheiro",
                "Diferença",
                "Status",
                "",
              ].map((header, i) => (
                <th key={i} scope="col">
                  {header}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {overview.sessions.map((s) => (
              <tr key={s.id} onDoubleClick={() => onDetails(s)}>
                <td>{format_date(s.opened_at)}</td>
                <td>{format_date_time(s.opened_at)}</td>
                <td>{format_date_time(s.closed_at)}</td>
                <td>{money(s.summary.sales_cents)}</td>
                <td>{money(s.counted_cents ?? s.summary.cash_cents)}</td>
                <td className={s.difference_cents ? "cash-negative" : undefined}>
                  {s.difference_cents === null ? "—" : money(s.difference_cents)}
                </td>
                <td>{status(s)}</td>
                <td>
                  <button type="button" className="kit-button" onClick={() => onDetails(s)}>
                    Detalhes
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

const LOCAL_BASES = new Set(["local", "local_net", "closing_cards"]);

function number_of(value: unknown): number | null {
  return typeof value === "number" && Number.isSafeInteger(value) ? value : null;
}

function BankCheckLines({ session }: { session: CashSession }) {
  const check = session.bank_check;
  if (!check) return null;
  const basis = typeof check.comparison_basis === "string" ? check.comparison_basis : "";
  const expected =
    typeof check.expected === "object" && check.expected !== null
      ? (check.expected as Record<string, unknown>)
      : {};
  const counted = number_of(check.counted_cents);
  const difference = number_of(check.difference_cents);
  const local_value = number_of(check.net_expected_cents) ?? number_of(expected.local_cents) ?? 0;
  const base = LOCAL_BASES.has(basis)
    ? `Base da conferência (registrado localmente): ${money(local_value)}`
    : `Base da conferência (confirmado pelo servidor — fechamento anterior): ${money(number_of(expected.confirmed_cents) ?? 0)}`;
  return (
    <div className="cash-bank-check">
      <p>Conferência bancária registrada neste terminal</p>
      <p>
        {`${base} · Informado: ${counted === null ? "—" : money(counted)} · Diferença: ${difference === null ? "—" : money(difference)}`}
      </p>
      <p className="cash-note">Conferência do período; não representa saldo bancário real.</p>
    </div>
  );
}

function DetailsDialog({
  store,
  overview,
  session,
  onClose,
}: {
  store: string;
  overview: CashOverview;
  session: CashSession;
  onClose: () => void;
}) {
  const card = session.card_summary;
  const [searching, setSearching] = useState(false);
  if (searching) {
    return <SaleSearch store={store} session={session.id} onClose={() => setSearching(false)} />;
  }
  return (
    <Dialog
      open
      wide
      title="Detalhes do Caixa"
      description={`${format_date_time(session.opened_at)} · ${terminal_name(overview, session.terminal_id)}`}
      onClose={onClose}
      footer={
        <button type="button" className="kit-button" onClick={onClose}>
          Fechar detalhes
        </button>
      }
    >
      <SummaryCards summary={session.summary} />
      <ReceiptsPanel summary={session.summary} />
      {session.status === "closed" ? (
        <div className="cash-closed-figures">
          <p>{`Fechamento: ${format_date_time(session.closed_at)}`}</p>
          <p>
            {`Esperado: ${money(session.expected_cash_cents ?? 0)} · Informado: ${session.counted_cents === null ? "—" : money(session.counted_cents)} · Diferença: ${session.difference_cents === null ? "—" : money(session.difference_cents)}`}
          </p>
          <p>{session.notes || "Sem observação."}</p>
        </div>
      ) : null}
      {card ? (
        <p>{`Taxas de Maquininha: ${money(card.fee_cents)} · Bruto: ${money(card.gross_cents)} · Líquido: ${money(card.net_cents)}`}</p>
      ) : null}
      <BankCheckLines session={session} />
      {session.review_reason ? <p>{`Revisão: ${session.review_reason}`}</p> : null}
      <button
        type="button"
        className="kit-button kit-button-quiet"
        onClick={() => setSearching(true)}
      >
        Ver vendas desta sessão
      </button>
      <MovementList overview={overview} movements={session.movements ?? []} />
    </Dialog>
  );
}

export default function CashScreen({
  session,
  openOnArrival,
}: {
  session: SessionView;
  openOnArrival: boolean;
}) {
  const store = session.storeId;
  const reader = useCashOverview(store);
  const { overview, error, answered } = reader;
  const active = overview ? open_session(overview) : null;
  const details = useSessionDetails(store, active?.id ?? null, overview);
  const [history, setHistory] = useState(false);
  const [dialog, setDialog] = useState<ModuleDialog>(null);
  const [message, setMessage] = useState("");
  const arrival = useRef(openOnArrival);

  useEffect(() => {
    if (!arrival.current || !overview) return;
    arrival.current = false;
    if (!open_session(overview)) setDialog({ kind: "opening" });
  }, [overview]);

  if (!answered && !error) return <LoadingLine text="Carregando Caixa…" />;
  if (!overview) {
    return <FailureLine failure={error} fallback="Caixa indisponível." />;
  }

  const review = cash_in_review(overview);
  const shown = details ?? active;
  const configured = configured_name(overview);
  const chip = active ? "CAIXA ABERTO" : review ? "CAIXA EM REVISÃO" : "CAIXA FECHADO";
  const drawer = (action: DrawerAction) => {
    setMessage("");
    reader.refresh();
    setDialog({ kind: "drawer", action });
  };
  const show_details = (target: CashSession) => {
    read_cash_details(store, target.id).then(
      (full) => setDialog({ kind: "details", session: full }),
      (failure) => setMessage(failure_text(failure)),
    );
  };

  return (
    <div className="cash-module">
      <header className="cash-header">
        <div>
          <span className={active ? "cash-chip cash-chip-open" : "cash-chip"}>{chip}</span>
          <p>
            {active?.opened_at
              ? `Aberto em ${format_date_time(active.opened_at)}`
              : "Caixa compartilhado"}
            {" · "}
            {configured ?? "Configure o terminal principal"}
          </p>
        </div>
        <button type="button" className="kit-button" onClick={() => setHistory((h) => !h)}>
          {history ? "Movimento atual" : "HISTÓRICO"}
        </button>
      </header>
      <StatusLine overview={overview} message={message} error={error} />

      {history ? (
        <HistoryView overview={overview} onDetails={show_details} />
      ) : active && shown ? (
        <div className="cash-open">
          <SummaryCards summary={shown.summary} />
          <div className="cash-actions">
            <button
              type="button"
              className="kit-button"
              disabled={!overview.configuration}
              onClick={() => drawer("withdrawal")}
            >
              SANGRIA
            </button>
            <button
              type="button"
              className="kit-button"
              disabled={!overview.configuration}
              onClick={() => drawer("supply")}
            >
              SUPRIMENTO
            </button>
            <button
              type="button"
              className="kit-button kit-button-primary"
              disabled={!overview.configuration}
              onClick={() => drawer("close")}
            >
              FECHAR CAIXA
            </button>
          </div>
          {!overview.configuration ? (
            <p className="cash-note">
              Vendas deste terminal pertencem ao Caixa Único. Movimentações e fechamento são
              realizados no terminal principal.
            </p>
          ) : null}
          <ReceiptsPanel summary={shown.summary} />
          <button type="button" className="kit-button kit-button-quiet" onClick={reader.refresh}>
            Atualizar movimentações
          </button>
          <MovementList overview={overview} movements={shown.movements ?? []} />
        </div>
      ) : (
        <section className="cash-closed" aria-label="Caixa fechado">
          <h2>{review ? "Caixa aguardando revisão" : "Caixa fechado"}</h2>
          <p>Abra o caixa para iniciar as operações financeiras do dia.</p>
          <p>{`Caixa compartilhado: ${configured ?? "Terminal não configurado"}`}</p>
          <p>{`Último fechamento: ${format_date_time(last_closing(overview)?.closed_at ?? null)}`}</p>
          <button
            type="button"
            className="kit-button kit-button-primary cash-open-button"
            disabled={review}
            onClick={() => {
              setMessage("");
              setDialog({ kind: "opening" });
            }}
          >
            ABRIR CAIXA
          </button>
        </section>
      )}

      <CurrentBlock overview={overview} />
      <button
        type="button"
        className="kit-button cash-advance-button"
        onClick={() => setDialog({ kind: "advance" })}
      >
        Receber sinal de pedido
      </button>

      <OpeningDialog
        open={dialog?.kind === "opening"}
        store={store}
        overview={overview}
        onClose={() => setDialog(null)}
        onOpened={(text) => {
          setDialog(null);
          setMessage(text);
          reader.refresh();
        }}
      />
      <MovementDialog
        action={dialog?.kind === "drawer" ? dialog.action : null}
        store={store}
        session={shown}
        onClose={() => setDialog(null)}
        onDone={(text) => {
          setDialog(null);
          setMessage(text);
          reader.refresh();
        }}
      />
      {dialog?.kind === "advance" ? (
        <ReceiveForOrderDialog store={store} onClose={() => setDialog(null)} />
      ) : null}
      {dialog?.kind === "details" ? (
        <DetailsDialog
          store={store}
          overview={overview}
          session={dialog.session}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </div>
  );
}
