// The update status of this computer as the native half reports it: read with
// `desktop_update_status` and replaced by every valid `vexul-update-state` event. Sign-in stays
// blocked until the first valid answer, and again after any read that fails.
import { useCallback, useEffect, useRef, useState } from "react";
import { z } from "../zod_setup";
import { EVENTS, useWindowEvents } from "../kit/events";
import { invoke_command, listen_native } from "../native/channel";

export interface DesktopUpdateStatus {
  configured: boolean;
  checking: boolean;
  blocked: boolean;
  installing: boolean;
  version: string | null;
  error: string | null;
  active_session: boolean;
}

export const READ_FAILED_TEXT =
  "Não foi possível verificar a atualização neste computador. Tente novamente.";

export const INITIAL_UPDATE_STATUS: DesktopUpdateStatus = {
  configured: true,
  checking: true,
  blocked: true,
  installing: false,
  version: null,
  error: null,
  active_session: false,
};

const StatusShape = z.strictObject({
  configured: z.boolean(),
  checking: z.boolean(),
  blocked: z.boolean(),
  installing: z.boolean(),
  version: z.string().nullable(),
  error: z.string().nullable(),
  active_session: z.boolean(),
});

// The status when every member is there with its type; nothing otherwise.
export function read_update_status(value: unknown): DesktopUpdateStatus | null {
  const parsed = StatusShape.safeParse(value);
  return parsed.success ? parsed.data : null;
}

// What a failed read leaves: the previous status, blocked, with the read error.
export function failed_update_read(previous: DesktopUpdateStatus): DesktopUpdateStatus {
  return { ...previous, checking: false, blocked: true, error: READ_FAILED_TEXT };
}

// The latest status; each consumer runs its own watch. Only the latest read may apply, and an
// event invalidates every read still in flight.
export function watch_update_status(enabled = true): DesktopUpdateStatus {
  const [status, setStatus] = useState<DesktopUpdateStatus>(INITIAL_UPDATE_STATUS);
  const sequence = useRef(0);

  const read = useCallback(() => {
    const mine = ++sequence.current;
    const settle = (value: unknown, ok: boolean) => {
      if (mine !== sequence.current) return;
      const valid = ok ? read_update_status(value) : null;
      setStatus((previous) => valid ?? failed_update_read(previous));
    };
    invoke_command("desktop_update_status").then(
      (value) => settle(value, true),
      () => settle(null, false),
    );
  }, []);

  useEffect(() => {
    if (!enabled) return;
    let stopped = false;
    const stops: Array<() => void> = [];
    void Promise.all([
      listen_native(EVENTS.updateState, (payload) => {
        const valid = read_update_status(payload);
        if (!valid) return;
        sequence.current += 1;
        setStatus(valid);
      }),
      listen_native(EVENTS.localSessionChanged, () => read()),
    ]).then((unlisten) => {
      if (stopped) {
        for (const stop of unlisten) stop();
        return;
      }
      stops.push(...unlisten);
      read();
    });
    return () => {
      stopped = true;
      sequence.current += 1;
      for (const stop of stops.splice(0)) stop();
    };
  }, [enabled, read]);

  useWindowEvents(enabled ? [EVENTS.localSessionChanged] : [], () => read());
  return status;
}
