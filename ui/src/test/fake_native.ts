// A stand-in for the native side's injected global, for tests: answers commands from a table of
// handlers, records every call, and lets the test emit native events, which reach listeners in
// the injected script's envelope { event, payload } with an absent payload sent as null.
import type { NativeBridge, NativeEnvelope } from "../native/bridge";
import type { CommandArguments, CommandName, EventName } from "../native/commands.generated";

export type CommandHandler<C extends CommandName = CommandName> = (
  args: CommandArguments[C],
) => unknown | Promise<unknown>;

// Handlers by command name: a name the command table does not have fails the type check.
export type CommandHandlers = { [C in CommandName]?: CommandHandler<C> };

export interface FakeNative {
  bridge: NativeBridge;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  handlers: CommandHandlers;
  emit(event: EventName, payload?: unknown): void;
  listeners(event: EventName): number;
  closed: number;
}

export function install_fake_native(handlers: CommandHandlers = {}, label = "main"): FakeNative {
  const subscribers = new Map<string, Set<(message: NativeEnvelope) => void>>();
  const deliver = (event: string, payload: unknown) => {
    const message: NativeEnvelope = { event, payload: payload === undefined ? null : payload };
    for (const handler of [...(subscribers.get(event) ?? [])]) handler(message);
  };
  const fake: FakeNative = {
    calls: [],
    handlers,
    closed: 0,
    emit: deliver,
    listeners: (event) => subscribers.get(event)?.size ?? 0,
    bridge: {
      async invoke(command, args) {
        fake.calls.push({ command, args });
        const handler = fake.handlers[command as CommandName] as CommandHandler | undefined;
        if (!handler) throw `Command ${command} not allowed by ACL`;
        return handler(args as CommandArguments[CommandName]);
      },
      listen(event, handler) {
        const set = subscribers.get(event) ?? new Set<(message: NativeEnvelope) => void>();
        set.add(handler);
        subscribers.set(event, set);
        return Promise.resolve(() => set.delete(handler));
      },
      emit(event, payload) {
        deliver(event, payload);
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

// Runs every pending promise callback, and those they queue: the next task starts only once the
// microtask queue is empty. It waits for no time and no I/O, so it serves only work made of
// promise callbacks, such as the fake's answers; anything else is awaited with waitFor.
export function flush_promises(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
