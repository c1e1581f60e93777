// The readers of the cash screens. Each read takes a number; an answer that is no longer the
// latest is dropped, neither shown nor reported, so a slow old answer never replaces a newer one.
import { useCallback, useEffect, useRef, useState } from "react";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { read_cash_details, read_cash_overview } from "./access";
import type { CashOverview, CashSession } from "./model";

export const OVERVIEW_INTERVAL_MS = 15_000;
const OVERVIEW_RELOAD = [EVENTS.cashChanged, EVENTS.outboxChanged, EVENTS.syncResult];

export interface OverviewState {
  overview: CashOverview | null;
  error: string | null;
  // Whether any read has answered since the reader started or was reset.
  answered: boolean;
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

export function useCashOverview(store: string) {
  const [state, setState] = useState<OverviewState>({
    overview: null,
    error: null,
    answered: false,
  });
  const { run, forget } = useLatest<CashOverview>();
  const refresh = useCallback(() => {
    run(
      () => read_cash_overview(store),
      (overview) => setState({ overview, error: null, answered: true }),
      (failure) =>
        setState({
          overview: null,
          error: failure_text(failure, "Caixa indisponível."),
          answered: true,
        }),
    );
  }, [run, store]);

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
    setState({ overview: null, error: null, answered: false });
    refresh();
  });
  return { ...state, refresh };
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
