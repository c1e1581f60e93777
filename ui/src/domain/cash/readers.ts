// The readers of the cash screens. Each read takes a number; an answer that is no longer the
// latest is dropped, neither shown nor reported, so a slow old answer never replaces a newer one.
import { useCallback, useEffect, useRef, useState } from "react";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { read_cash_details, read_cash_overview, read_cash_state } from "./access";
import type { CashOverview, CashSession, CashState } from "./model";

export const OVERVIEW_INTERVAL_MS = 15_000;
const OVERVIEW_RELOAD = [EVENTS.cashChanged, EVENTS.outboxChanged, EVENTS.syncResult];

export interface OverviewState {
  overview: CashOverview | null;
  error: string | null;
  // Whether any read has answered since the reader started or was reset.
  answered: boolean;
}

export interface CashStateReader {
  state: CashState | null;
  error: string | null;
  answered: boolean;
  refresh: () => void;
}

// Runs `read` for the latest request only: earlier answers are dropped.
export function useLatest<T>() {
  const latest = useRef(0);
  const run = useCallback(
    (read: () => Promise<T>, done: (value: T) => void, failed: (failure: unknown) => void) => {
      const mine = ++latest.current;
      read().then(
        (value) => {
          if (mine === latest.current) done(value);
        },
        (failure: unknown) => {
          if (mine === latest.current) failed(failure);
        },
      );
    },
    [],
  );
  const forget = useCallback(() => {
    latest.current += 1;
  }, []);
  return { run, forget };
}

interface ReadState<T> {
  value: T | null;
  error: string | null;
  answered: boolean;
}

// A cash read kept current: read at once, every OVERVIEW_INTERVAL_MS, after each cash, outbox or
// sync event, and from nothing when the terminal's session changes.
function useCashRead<T>(store: string, read: (store: string) => Promise<T>) {
  const [state, setState] = useState<ReadState<T>>({ value: null, error: null, answered: false });
  const { run, forget } = useLatest<T>();
  const refresh = useCallback(() => {
    run(
      () => read(store),
      (value) => setState({ value, error: null, answered: true }),
      (failure) =>
        setState({
          value: null,
          error: failure_text(failure, "Caixa indisponível."),
          answered: true,
        }),
    );
  }, [run, store, read]);

  useEffect(() => {
    refresh();
    const timer = setInterval(refresh, OVERVIEW_INTERVAL_MS);
    return () => {
      clearInterval(timer);
      forget();
    };
  }, [refresh, forget]);
  useWindowEvents(OVERVIEW_RELOAD, refresh);
  useWindowEvents([EVENTS.localSessionChanged], () => {
    setState({ value: null, error: null, answered: false });
    refresh();
  });
  return { ...state, refresh };
}

// The whole overview, with every session of the history: the cash screen's.
export function useCashOverview(store: string): OverviewState & { refresh: () => void } {
  const { value, ...rest } = useCashRead(store, read_cash_overview);
  return { overview: value, ...rest };
}

// Only the open cash's state: what the sale window, the home screen and the sales list show, read
// without the history of sessions, which grows with every day of the shop.
export function useCashState(store: string): CashStateReader {
  const { value, ...rest } = useCashRead(store, read_cash_state);
  return { state: value, ...rest };
}

// One session with its movements, read again whenever `version` changes (a new overview).
export function useSessionDetails(store: string, session: string | null, version: unknown) {
  const [details, setDetails] = useState<CashSession | null>(null);
  const { run, forget } = useLatest<CashSession>();
  useEffect(() => {
    if (!session) {
      forget();
      setDetails(null);
      return;
    }
    run(
      () => read_cash_details(store, session),
      (value) => setDetails(value),
      () => {
        // The overview's own copy of the session stays shown.
      },
    );
  }, [store, session, version, run, forget]);
  return details && details.id === session ? details : null;
}
