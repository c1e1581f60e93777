// The tickets with an answer of the support team this operator has not seen on this terminal, as
// the main window's header and notifications show them: refreshed every 30 s and on the events
// that can change them, cleared when the local session changes.
import { useCallback, useEffect, useRef, useState } from "react";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { invoke_command } from "../../native/channel";
import { is_unread } from "./support_model";
import { read_tickets } from "./use_tickets";

export interface UnreadTicket {
  key: string;
  subject: string;
  protocol: string;
}

export const UNREAD_REFRESH_MS = 30_000;

export async function read_unread_tickets(): Promise<UnreadTicket[]> {
  const session = (await invoke_command("local_session")) as {
    store_id?: unknown;
    operator_id?: unknown;
  } | null;
  if (!session || typeof session.store_id !== "string" || typeof session.operator_id !== "string")
    return [];
  const { tickets, terminal } = await read_tickets(session.store_id);
  const reader = { store: session.store_id, operator: session.operator_id, terminal };
  const flags = await Promise.all(tickets.map((t) => is_unread(reader, t)));
  return tickets
    .filter((_, i) => flags[i])
    .map((t) => ({ key: t.key, subject: t.subject || "Chamado de suporte", protocol: t.protocol }));
}

export function useUnreadTickets(): UnreadTicket[] {
  const [list, setList] = useState<UnreadTicket[]>([]);
  const counter = useRef(0);
  const refresh = useCallback(() => {
    const mine = ++counter.current;
    read_unread_tickets().then(
      (found) => {
        if (mine === counter.current) setList(found);
      },
      () => undefined,
    );
  }, []);
  useEffect(() => {
    refresh();
    const timer = window.setInterval(refresh, UNREAD_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [refresh]);
  useWindowEvents([EVENTS.syncResult, EVENTS.supportReadChanged, "storage", "online"], refresh);
  useWindowEvents([EVENTS.localSessionChanged], () => {
    setList([]);
    refresh();
  });
  return list;
}
