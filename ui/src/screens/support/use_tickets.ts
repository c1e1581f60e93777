// The operator's tickets as the support screen and the header read them: one read in flight at a
// time (a second request joins it), answers of older requests ignored.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke_command } from "../../native/channel";
import { order_tickets, parse_ticket, type Ticket } from "./support_model";

export interface TicketsRead {
  tickets: Ticket[];
  terminal: string;
}

export async function read_tickets(store: string): Promise<TicketsRead> {
  const answer = (await invoke_command("patch30_read", { store, scope: "support" })) as {
    rows?: unknown;
    terminal?: unknown;
  } | null;
  const rows = Array.isArray(answer?.rows) ? answer.rows : [];
  return {
    tickets: order_tickets(rows.map(parse_ticket).filter((t): t is Ticket => t !== null)),
    terminal: typeof answer?.terminal === "string" ? answer.terminal : "",
  };
}

export function useTickets(store: string) {
  const [read, setRead] = useState<TicketsRead | null>(null);
  const [failed, setFailed] = useState(false);
  const flight = useRef<Promise<TicketsRead | null> | null>(null);
  const counter = useRef(0);

  const reload = useCallback((): Promise<TicketsRead | null> => {
    if (flight.current) return flight.current;
    const mine = ++counter.current;
    const run = read_tickets(store).then(
      (answer) => {
        if (mine === counter.current) {
          setRead(answer);
          setFailed(false);
        }
        return answer;
      },
      () => {
        if (mine === counter.current) setFailed(true);
        return null;
      },
    );
    flight.current = run.finally(() => {
      flight.current = null;
    });
    return flight.current;
  }, [store]);

  useEffect(() => {
    counter.current++;
    flight.current = null;
    setRead(null);
    void reload();
  }, [reload]);

  return { read, failed, reload };
}
