// The advances view of one order, read on start, on the window events that may change it and
// every 15 s; an answer that is no longer the latest read is dropped. Without an order nothing is
// read.
import { useCallback, useEffect, useRef, useState } from "react";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { invoke_command } from "../../native/channel";
import { read_view, type AdvancesView } from "./model";

export const ADVANCES_RELOAD = [
  EVENTS.cashChanged,
  EVENTS.outboxChanged,
  EVENTS.syncResult,
  EVENTS.salesChanged,
];
export const ADVANCES_INTERVAL_MS = 15_000;

export function useAdvancesView(
  store: string,
  order: string | null,
  onView?: (view: AdvancesView) => void,
) {
  const [view, setView] = useState<AdvancesView | null>(null);
  const [error, setError] = useState("");
  const sequence = useRef(0);
  const listener = useRef(onView);
  listener.current = onView;

  const load = useCallback((): Promise<AdvancesView | null> => {
    if (!order) return Promise.resolve(null);
    const mine = ++sequence.current;
    return invoke_command("order_advances_read", { store, order }).then(
      (answer) => {
        if (mine !== sequence.current) return null;
        const read = read_view(answer);
        setView(read);
        setError("");
        listener.current?.(read);
        return read;
      },
      (failure) => {
        if (mine === sequence.current) setError(failure_text(failure));
        return null;
      },
    );
  }, [store, order]);

  useEffect(() => {
    setView(null);
    setError("");
    if (!order) return;
    void load();
    const timer = setInterval(() => void load(), ADVANCES_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [load, order]);
  useWindowEvents(ADVANCES_RELOAD, () => void load());

  return { view, error, load };
}
