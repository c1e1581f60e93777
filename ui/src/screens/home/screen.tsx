// The start screen: the operator's quick-access cards with their function keys, and the day summary.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { useKeptAttempt } from "../../kit/attempt";
import { shop_day } from "../../kit/dates";
import { dialog_open } from "../../kit/dialog";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { BusyButton, FailureLine } from "../../kit/lines";
import { format_money_cents } from "../../kit/money";
import { sentence_case } from "../../kit/text";
import { invoke_command } from "../../native/channel";
import type { SectionKey } from "../../session/sections";
import type { SessionView } from "../../session/session";
import {
  choose_slot,
  DEFAULT_SHORTCUTS,
  may_use,
  move_slot,
  read_stored_shortcuts,
  shortcut,
  shortcut_for_fkey,
  shortcut_key_name,
  SLOT_KEYS,
  type Shortcut,
  type ShortcutKey,
  type StoredShortcuts,
} from "../../session/shortcuts";

export interface HomeScreenProps {
  session: SessionView;
  openPdvWindow: (mode: "rapid" | "sale" | "order") => void;
  openPage: (page: string, section: SectionKey) => void;
  navigate: (route: string) => void;
}

interface OrderRow {
  document?: { status?: unknown } | null;
}

export interface DaySummary {
  sales: number;
  total_cents: number;
}

// The sales of the shop's calendar day holding `now` that are not cancelled, and their total, as
// the native half counts them from the sale history's views: the day is this window's, so the
// summary turns to the next day with the window's clock.
export async function read_day_summary(store: string, now: Date): Promise<DaySummary> {
  const answer = (await invoke_command("sale_day_summary", {
    store,
    day: shop_day(now) ?? "",
  })) as Partial<DaySummary> | null;
  return {
    sales: typeof answer?.sales === "number" ? answer.sales : 0,
    total_cents: typeof answer?.total_cents === "number" ? answer.total_cents : 0,
  };
}

export function open_order_count(rows: readonly OrderRow[]): number {
  return rows.filter((row) => row.document?.status === "open").length;
}

const RELOAD_PREFERENCES = [EVENTS.outboxChanged, EVENTS.syncResult, EVENTS.settingsChanged];
const RELOAD_SUMMARY = [EVENTS.syncResult, EVENTS.outboxChanged];
const RELOAD_CASH = [EVENTS.cashChanged, EVENTS.syncResult, EVENTS.outboxChanged];

function card_label(s: Shortcut, cash_open: boolean) {
  if (s.key === "cash") return cash_open ? "Ver Caixa" : "Abrir Caixa";
  if (s.key === "rapid") return s.label;
  return sentence_case(s.label);
}

export default function HomeScreen({
  session,
  openPdvWindow,
  openPage,
  navigate,
}: HomeScreenProps) {
  const client = useQueryClient();
  const store = session.storeId;
  const preferences_key = ["home", "ux_read", store];
  const preferences = useQuery({
    queryKey: preferences_key,
    queryFn: async (): Promise<StoredShortcuts> =>
      read_stored_shortcuts(await invoke_command("ux_read", { store })),
  });
  const summary_key = ["home", "sale_day_summary", store];
  const sales = useQuery({
    queryKey: summary_key,
    queryFn: () => read_day_summary(store, new Date()),
  });
  const orders = useQuery({
    queryKey: ["home", "pdv_orders", store],
    queryFn: async () => {
      const rows = await invoke_command("pdv_orders", { store });
      return Array.isArray(rows) ? (rows as OrderRow[]) : [];
    },
  });
  // Only whether a session is active: the overview would bring every session of the history.
  const cash = useQuery({
    queryKey: ["home", "cash_state", store],
    queryFn: async () => {
      const state = await invoke_command("cash_state", { store });
      return typeof state === "object" && state !== null && "active" in state
        ? state.active === true
        : false;
    },
  });
  useWindowEvents(
    RELOAD_PREFERENCES,
    () => void client.invalidateQueries({ queryKey: preferences_key }),
  );
  useWindowEvents(RELOAD_SUMMARY, () => {
    void client.invalidateQueries({ queryKey: summary_key });
    void client.invalidateQueries({ queryKey: ["home", "pdv_orders", store] });
  });
  useWindowEvents(
    RELOAD_CASH,
    () => void client.invalidateQueries({ queryKey: ["home", "cash_state", store] }),
  );

  const loaded = preferences.data !== undefined;
  const stored = preferences.data?.list ?? [...DEFAULT_SHORTCUTS];
  const revision = preferences.data?.revision ?? 0;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState<ShortcutKey[]>(stored);
  const [saving, setSaving] = useState(false);
  const [saveFailure, setSaveFailure] = useState<string | null>(null);
  const attempt = useKeptAttempt();

  const select = (s: Shortcut) => {
    if ("pdv" in s.opens) openPdvWindow(s.opens.pdv);
    else if (s.opens.page) openPage(s.opens.page, s.opens.section);
    else navigate("/configuracoes");
  };

  // Listens before every other key handler of the window, so a stored shortcut wins over the
  // shell's own function keys.
  const keys = useRef({ editing, stored, loaded, admin: session.admin, select });
  keys.current = { editing, stored, loaded, admin: session.admin, select };
  useEffect(() => {
    const on_key = (event: KeyboardEvent) => {
      const now = keys.current;
      if (now.editing) {
        if (/^F\d{1,2}$/.test(event.key)) {
          event.preventDefault();
          event.stopImmediatePropagation();
        }
        return;
      }
      if (event.repeat || dialog_open()) return;
      const found = shortcut_for_fkey(now.stored, event.key);
      if (!found || !now.loaded || !may_use(found, now.admin)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      now.select(found);
    };
    window.addEventListener("keydown", on_key, { capture: true });
    return () => window.removeEventListener("keydown", on_key, { capture: true });
  }, []);

  const start_editing = () => {
    setDraft([...stored]);
    setSaveFailure(null);
    setEditing(true);
  };

  const save = async () => {
    const content = { shortcuts: draft, expected: revision };
    const operation = attempt.take(content);
    setSaving(true);
    setSaveFailure(null);
    try {
      await invoke_command("ux_save", {
        store,
        key: shortcut_key_name(session.operatorId),
        operation,
        expected: revision,
        document: { shortcuts: draft },
      });
      attempt.settle();
      dispatch_window_event(EVENTS.outboxChanged);
      setEditing(false);
    } catch (failure) {
      setSaveFailure(failure_text(failure));
    } finally {
      setSaving(false);
    }
  };

  const cash_open = cash.data ?? false;
  const cards: Shortcut[] = [
    ...(stored.includes("rapid") ? [] : [shortcut("rapid")]),
    ...stored.map(shortcut),
  ];
  const summary = sales.data ?? null;

  return (
    <div className="home">
      <p className="home-welcome">Bem-vindo ao VEXUL. Escolha uma opção abaixo para começar.</p>
      {preferences.data?.conflicts ? (
        <p role="alert" className="kit-failure">
          Alteração de configuração em conflito; a configuração local foi preservada.
        </p>
      ) : null}
      <div className="home-heading">
        <h2>Acesso rápido</h2>
        {!editing ? (
          <button type="button" className="kit-button kit-button-quiet" onClick={start_editing}>
            Editar atalhos
          </button>
        ) : null}
      </div>
      {!editing ? (
        <div className="home-cards">
          {cards.map((s) => (
            <button
              key={s.key}
              type="button"
              className="home-card"
              disabled={!may_use(s, session.admin)}
              onClick={() => select(s)}
            >
              <span className="home-card-label">{card_label(s, cash_open)}</span>
              <kbd>{s.fkey}</kbd>
            </button>
          ))}
        </div>
      ) : (
        <div className="home-slots">
          {draft.map((key, slot) => (
            <div className="home-slot" key={slot}>
              <label>
                <span>{`Atalho ${slot + 1}`}</span>
                <select
                  value={key}
                  disabled={saving}
                  onChange={(event) =>
                    setDraft(choose_slot(draft, slot, event.target.value as ShortcutKey))
                  }
                >
                  {SLOT_KEYS.map((choice) => (
                    <option key={choice} value={choice}>
                      {sentence_case(shortcut(choice).label)}
                    </option>
                  ))}
                </select>
              </label>
              <button
                type="button"
                className="kit-button kit-button-quiet"
                disabled={slot === 0 || saving}
                onClick={() => setDraft(move_slot(draft, slot, -1))}
              >
                ↑
              </button>
              <button
                type="button"
                className="kit-button kit-button-quiet"
                disabled={slot === draft.length - 1 || saving}
                onClick={() => setDraft(move_slot(draft, slot, 1))}
              >
                ↓
              </button>
            </div>
          ))}
          <div className="home-slot-actions">
            <BusyButton
              className="kit-button kit-button-primary"
              busy={saving}
              disabled={!loaded}
              onClick={() => void save()}
            >
              Salvar atalhos
            </BusyButton>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={saving}
              onClick={() => {
                setDraft([...stored]);
                setSaveFailure(null);
                setEditing(false);
              }}
            >
              Cancelar
            </button>
          </div>
          <FailureLine failure={saveFailure} />
        </div>
      )}
      <section className="home-summary" aria-labelledby="home-summary-title">
        <h2 id="home-summary-title">Resumo do dia</h2>
        <dl>
          <div>
            <dt>Vendas hoje</dt>
            <dd>{summary ? summary.sales : "—"}</dd>
          </div>
          <div>
            <dt>Total vendido hoje</dt>
            <dd>{summary ? format_money_cents(summary.total_cents) : "—"}</dd>
          </div>
          <div>
            <dt>Pedidos em aberto</dt>
            <dd>{orders.data ? open_order_count(orders.data) : "—"}</dd>
          </div>
        </dl>
      </section>
    </div>
  );
}
