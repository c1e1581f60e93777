// "Central de Suporte": the operator's tickets with their conversations, new tickets and messages,
// and the read marks behind the header's notifications.
import { useCallback, useEffect, useMemo, useState } from "react";
import { format_date } from "../../kit/dates";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../../kit/events";
import { LoadingLine, NoticeLine } from "../../kit/lines";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import { request_sync } from "../../sync/scheduler";
import { Conversation } from "./conversation";
import { Composer, NewTicketDialog } from "./forms";
import {
  answer_digest,
  FILTERS,
  is_unread,
  last_activity,
  matches,
  preview,
  status_label,
  store_read_mark,
  type Ticket,
  type TicketFilter,
} from "./support_model";
import { useTickets } from "./use_tickets";
import "./support.css";

const PAGE = 30;
const clock = new Intl.DateTimeFormat("pt-BR", {
  timeZone: "America/Sao_Paulo",
  hour: "2-digit",
  minute: "2-digit",
});

function activity_text(time: number): string {
  if (!Number.isFinite(time)) return "";
  const day = format_date(time);
  return day === format_date(Date.now()) ? clock.format(new Date(time)) : day;
}

export default function SupportScreen({
  session,
  origin,
  focusedTicket,
}: {
  session: SessionView;
  origin: string;
  focusedTicket: string | null;
}) {
  const store = session.storeId;
  const { read, failed, reload } = useTickets(store);
  const [filter, setFilter] = useState<TicketFilter>("all");
  const [search, setSearch] = useState("");
  const [shown, setShown] = useState(PAGE);
  const [selected, setSelected] = useState<string | null>(focusedTicket);
  const [unread, setUnread] = useState<Set<string>>(new Set());
  const [creating, setCreating] = useState(false);
  const [notice, setNotice] = useState("");

  const tickets = read?.tickets ?? [];
  const terminal = read?.terminal ?? "";
  const reader = useMemo(
    () => ({ store, operator: session.operatorId, terminal }),
    [store, session.operatorId, terminal],
  );

  useEffect(() => {
    let live = true;
    void Promise.all(tickets.map(async (t) => ((await is_unread(reader, t)) ? t.key : null))).then(
      (keys) => {
        if (live) setUnread(new Set(keys.filter((k): k is string => k !== null)));
      },
    );
    return () => {
      live = false;
    };
  }, [tickets, reader]);

  useWindowEvents([EVENTS.syncResult, EVENTS.supportReadChanged], () => void reload());
  useWindowEvents([EVENTS.supportFocusUnread], () => {
    setSearch("");
    setFilter("all");
    setShown(PAGE);
    const first = tickets.find((t) => unread.has(t.key));
    if (first) setSelected(first.key);
  });
  useEffect(() => {
    if (focusedTicket) setSelected(focusedTicket);
  }, [focusedTicket]);

  const visible = tickets.filter((t) => matches(t, filter, search));
  const current =
    tickets.find((t) => t.key === selected) ?? (visible.length > 0 ? visible[0] : null);

  const mark_read = useCallback(
    async (ticket: Ticket) => {
      const before = (await invoke_command("local_session")) as {
        store_id?: unknown;
        operator_id?: unknown;
        generation?: unknown;
      } | null;
      if (!before || before.store_id !== store || before.operator_id !== ticket.operator) return;
      const digest = await answer_digest(ticket);
      const after = (await invoke_command("local_session")) as { generation?: unknown } | null;
      if (!after || after.generation !== before.generation) return;
      store_read_mark(reader, ticket, digest);
      setUnread((set) => {
        const next = new Set(set);
        next.delete(ticket.key);
        return next;
      });
      dispatch_window_event(EVENTS.supportReadChanged);
    },
    [store, reader],
  );

  const saved_ticket = async (key: string) => {
    setCreating(false);
    setFilter("all");
    setSearch("");
    setShown(PAGE);
    setSelected(key);
    const answer = await reload();
    void request_sync(true);
    const mine = answer?.tickets.find((t) => t.key === key);
    setNotice(
      mine?.state === "confirmed"
        ? "Chamado recebido pela Central."
        : "Chamado salvo neste computador. O envio aguarda confirmação da Central.",
    );
  };

  return (
    <section className="support-screen">
      <header className="support-header">
        <div>
          <h2>Central de Suporte</h2>
          <p>Acompanhe seus atendimentos e converse com nossa equipe.</p>
        </div>
        <button
          type="button"
          className="kit-button kit-button-primary"
          onClick={() => setCreating(true)}
        >
          Novo chamado
        </button>
      </header>
      <NoticeLine text={notice} />
      <div className="support-body">
        <aside className="support-list" aria-label="Meus chamados">
          <h3>{`Meus chamados (${tickets.length})`}</h3>
          <div className="support-filters" role="group" aria-label="Filtrar chamados">
            {FILTERS.map(([value, label]) => (
              <button
                key={value}
                type="button"
                aria-pressed={filter === value}
                onClick={() => {
                  setFilter(value);
                  setShown(PAGE);
                }}
              >
                {label}
              </button>
            ))}
          </div>
          <input
            type="search"
            aria-label="Pesquisar chamados"
            placeholder="Pesquisar chamados"
            value={search}
            onChange={(event) => {
              setSearch(event.target.value);
              setShown(PAGE);
            }}
          />
          {failed ? <p role="alert">Não foi possível consultar os chamados.</p> : null}
          {read === null && !failed ? <LoadingLine text="Carregando chamados…" /> : null}
          {read === null && failed ? <p>Chamados indisponíveis</p> : null}
          {read !== null && tickets.length === 0 ? (
            <div>
              <p>Nenhum chamado ainda</p>
              <p>Abra um chamado para conversar com o Suporte VEXUL.</p>
            </div>
          ) : null}
          {tickets.length > 0 && visible.length === 0 ? <p>Nenhum chamado encontrado.</p> : null}
          <ul>
            {visible.slice(0, shown).map((t) => (
              <li key={t.key}>
                <button
                  type="button"
                  className="support-entry"
                  aria-current={current?.key === t.key ? "true" : undefined}
                  onClick={() => setSelected(t.key)}
                >
                  <strong>{t.subject || "Chamado de suporte"}</strong>
                  <small>{activity_text(last_activity(t))}</small>
                  <span className="support-preview">{preview(t)}</span>
                  <span className="support-status">{status_label(t)}</span>
                  {unread.has(t.key) ? <span className="support-new">Nova</span> : null}
                </button>
              </li>
            ))}
          </ul>
          {visible.length > shown ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => setShown((n) => n + PAGE)}
            >
              Ver mais chamados
            </button>
          ) : null}
        </aside>
        {current ? (
          <article className="support-thread" aria-label="Conversa do chamado">
            <header>
              <h3>{current.subject || "Chamado de suporte"}</h3>
              <span>{status_label(current)}</span>
              {current.protocol ? <small>{current.protocol}</small> : null}
            </header>
            <Conversation ticket={current} onLastAnswerSeen={() => void mark_read(current)} />
            <Composer
              key={current.key}
              store={store}
              ticket={current}
              onSent={(line) => {
                if (line) setNotice(line);
                void reload();
                void request_sync(true);
              }}
            />
          </article>
        ) : null}
      </div>
      <NewTicketDialog
        store={store}
        page={origin || "Suporte"}
        open={creating}
        onClose={() => setCreating(false)}
        onSaved={(key) => void saved_ticket(key)}
      />
    </section>
  );
}
