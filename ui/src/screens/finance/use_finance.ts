// The effects of the finance area: the snapshot read and re-read on the events that change it and
// on window focus, the shop's today re-read every 30 s, and the list of commands of one attempt,
// sent one by one and kept until all of them succeeded.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  dispatch_window_event,
  EVENTS,
  invoke_command,
  shop_day,
  useCommandQuery,
} from "../../kit";
import type { FinanceCommand } from "../../native/commands.generated";
import { finance_snapshot_schema, type FinanceSnapshot } from "../../domain/finance/model";

export const FINANCE_RELOAD = [
  EVENTS.outboxChanged,
  EVENTS.financeChanged,
  EVENTS.syncResult,
  EVENTS.localSessionChanged,
  "focus",
] as const;

export function useFinanceSnapshot(store: string) {
  return useCommandQuery<"finance_read", FinanceSnapshot>(
    "finance_read",
    { store },
    {
      reloadOn: FINANCE_RELOAD,
      schema: { type: finance_snapshot_schema, invalidText: "Resposta financeira inválida." },
    },
  );
}

export function today_now(): string {
  return shop_day(new Date()) ?? new Date().toISOString().slice(0, 10);
}

export function useToday(): string {
  const [today, set_today] = useState(today_now);
  useEffect(() => {
    const timer = window.setInterval(() => set_today(today_now()), 30_000);
    return () => window.clearInterval(timer);
  }, []);
  return today;
}

export interface CommandList {
  busy: boolean;
  failure: unknown;
  // A list is kept: the next send repeats it, operation ids and all.
  kept: boolean;
  // Sends `build()`'s commands, or the kept ones when a list is kept; true when all succeeded.
  send: (build: () => FinanceCommand[]) => Promise<boolean>;
  // Forgets the kept list; the failure stays shown unless `clear` is true.
  drop: (clear?: boolean) => void;
}

export function useCommandList(store: string): CommandList {
  const kept = useRef<FinanceCommand[] | null>(null);
  const [busy, set_busy] = useState(false);
  const [failure, set_failure] = useState<unknown>(null);
  const [has_kept, set_has_kept] = useState(false);
  const send = useCallback(
    async (build: () => FinanceCommand[]) => {
      if (busy) return false;
      set_failure(null);
      let list = kept.current;
      if (!list) {
        try {
          list = build();
        } catch (error) {
          set_failure(error);
          return false;
        }
        kept.current = list;
        set_has_kept(true);
      }
      set_busy(true);
      try {
        // The whole list again: the commands that went through answer as replays.
        for (const command of list) await invoke_command("finance_commit", { store, command });
        kept.current = null;
        set_has_kept(false);
        dispatch_window_event(EVENTS.financeChanged);
        dispatch_window_event(EVENTS.outboxChanged);
        return true;
      } catch (error) {
        set_failure(error);
        return false;
      } finally {
        set_busy(false);
      }
    },
    [busy, store],
  );
  const drop = useCallback((clear = true) => {
    kept.current = null;
    set_has_kept(false);
    if (clear) set_failure(null);
  }, []);
  return { busy, failure, kept: has_kept, send, drop };
}
