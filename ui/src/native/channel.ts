// The native channel of every screen: command calls, native event subscriptions and the page's
// own window. Nothing here retries, reshapes or translates what the native half answers.
// Commands and native events are those of the generated contract, so a command name or argument
// key that the native table does not have fails the type check.
import {
  bridge_close,
  bridge_destroy,
  bridge_emit,
  bridge_invoke,
  bridge_listen,
  bridge_on_close_requested,
  bridge_window_label,
  native_bridge,
  type CloseRequest,
  type NativeHandler,
} from "./bridge";
import type {
  CommandCallArgs,
  CommandName,
  CommandReplies,
  EventName,
  InvokeCommand,
} from "./commands.generated";

export const DESKTOP_ONLY_MESSAGE = "Canal local disponível somente no aplicativo desktop.";

export function is_desktop_app(): boolean {
  return native_bridge() !== undefined;
}

// Sends one arguments object, empty when the call gives none.
export const invoke_command: InvokeCommand = <C extends CommandName>(
  command: C,
  ...args: CommandCallArgs<C>
) => {
  const bridge = native_bridge();
  if (!bridge) return Promise.reject(DESKTOP_ONLY_MESSAGE);
  const sent = (args[0] ?? {}) as Record<string, unknown>;
  return new Promise<CommandReplies[C]>((resolve, reject) => {
    bridge_invoke(bridge, command, sent).then(
      (value) => resolve(value as CommandReplies[C]),
      reject,
    );
  });
};

// Subscribes to a native event; the answer ends the subscription. A failed subscription is
// swallowed: screens re-read on their other triggers.
export async function listen_native(event: EventName, handler: NativeHandler): Promise<() => void> {
  const bridge = native_bridge();
  if (!bridge) return () => {};
  try {
    return await bridge_listen(bridge, event, handler);
  } catch {
    return () => {};
  }
}

export function emit_native(event: string, payload?: unknown): void {
  const bridge = native_bridge();
  if (!bridge) return;
  try {
    void Promise.resolve(bridge_emit(bridge, event, payload)).catch(() => {});
  } catch {
    // A lost emit only costs a reload that the other triggers bring anyway.
  }
}

// Relays native events into the page as window events of the same name. `with_detail` false
// dispatches them without detail (the secondary windows' change events).
export function relay_native_events(
  events: readonly EventName[],
  with_detail: boolean,
  target: Window = window,
) {
  const stops: Array<() => void> = [];
  let stopped = false;
  for (const name of events) {
    void listen_native(name, (payload) => {
      target.dispatchEvent(
        with_detail ? new CustomEvent(name, { detail: payload }) : new CustomEvent(name),
      );
    }).then((stop) => {
      if (stopped) stop();
      else stops.push(stop);
    });
  }
  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}

export function current_window_label(): string | null {
  const bridge = native_bridge();
  if (!bridge) return null;
  try {
    return bridge_window_label(bridge);
  } catch {
    return null;
  }
}

export async function close_current_window(): Promise<void> {
  const bridge = native_bridge();
  if (bridge) await bridge_close(bridge);
}

export async function destroy_current_window(): Promise<void> {
  const bridge = native_bridge();
  if (bridge) await bridge_destroy(bridge);
}

// The page's own window is asked to close; the handler may keep it open with preventDefault().
export async function on_close_requested(
  handler: (event: CloseRequest) => void,
): Promise<() => void> {
  const bridge = native_bridge();
  if (!bridge) return () => {};
  try {
    return await bridge_on_close_requested(bridge, handler);
  } catch {
    return () => {};
  }
}
