// A stand-in for the native side's injected global, for tests: answers commands from a table of
// handlers, records every call, and lets the test emit native events.
import type { NativeBridge, NativeHandler } from "../native/bridge";

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeNative {
  bridge: NativeBridge;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  handlers: Record<string, CommandHandler>;
  emit(event: string, payload?: unknown): void;
  listeners(event: string): number;
  closed: number;
}

export function install_fake_native(
  handlers: Record<string, CommandHandler> = {},
  label = "main",
): FakeNative {
  const subscribers = new Map<string, Set<NativeHandler>>();
  const fake: FakeNative = {
    calls: [],
    handlers,
    closed: 0,
    emit(event, payload) {
      for (const handler of [...(subscribers.get(event) ?? [])]) handler(payload);
    },
    listeners: (event) => subscribers.get(event)?.size ?? 0,
    bridge: {
      async invoke(command, args) {
        fake.calls.push({ command, args });
        const handler = fake.handlers[command];
        if (!handler) throw `Command ${command} not allowed by ACL`;
        return handler(args);
      },
      listen(event, handler) {
        const set = subscribers.get(event) ?? new Set<NativeHandler>();
        set.add(handler);
        subscribers.set(event, set);
        return Promise.resolve(() => set.delete(handler));
      },
      emit(event, payload) {
        fake.emit(event, payload);
      },
      currentWindow: () => ({ label }),
      close() {
        fake.closed += 1;
      },
    },
  };
  window.__VEXUL__ = fake.bridge;
  return fake;
}

export function remove_fake_native() {
  delete window.__VEXUL__;
}

// Lets pending promise callbacks and the turns they schedule run.
export async function settle(turns = 5) {
  for (let i = 0; i < turns; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}
