// A movement or a review is stored in local storage before it is sent and kept until its outcome
// is known, so that an answer that was lost is repeated with the same operation id instead of
// taking the money twice. The two confirmations, with the backend and the storage handed in.
import { new_operation_id } from "../../kit/attempt";
import { failure_text } from "../../kit/failure";
import { invoke_command } from "../../native/channel";
import { read_view, type AdvanceCommand, type AdvancesView } from "./model";

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

// The backend, as the confirmations call it.
export const native_invoke: Invoke = (command, args) =>
  (invoke_command as unknown as Invoke)(command, args);

export interface AttemptStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const attempt_key = (store: string, order: string) =>
  `vexul:advance-attempt:${store}:${order}`;
export const resolution_key = (store: string, source: string) =>
  `vexul:advance-resolution:${store}:${source}`;

export type Stored<T> = { kind: "none" } | { kind: "stored"; value: T } | { kind: "unreadable" };

export const UNREADABLE_ATTEMPT_TEXT =
  "Não foi possível recuperar a confirmação anterior. Confira o histórico antes de receber novamente.";
export const STORED_ATTEMPT_TEXT =
  "Existe uma confirmação anterior sem resposta. Repita a mesma confirmação para conferir o resultado.";
export const ALREADY_RECORDED_TEXT =
  "O lançamento consta no histórico. Não repita como novo recebimento.";

function load<T>(
  storage: AttemptStorage,
  key: string,
  valid: (value: unknown) => boolean,
): Stored<T> {
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return { kind: "unreadable" };
  }
  if (text === null) return { kind: "none" };
  try {
    const value: unknown = JSON.parse(text);
    return valid(value) ? { kind: "stored", value: value as T } : { kind: "unreadable" };
  } catch {
    return { kind: "unreadable" };
  }
}

const is_object = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object";

export function load_attempt(storage: AttemptStorage, store: string, order: string) {
  return load<AdvanceCommand>(
    storage,
    attempt_key(store, order),
    (v) =>
      is_object(v) &&
      typeof v.operation === "string" &&
      v.order === order &&
      typeof v.action === "string" &&
      typeof v.expected_revision === "number" &&
      is_object(v.document),
  );
}

export interface ReviewAttempt {
  operation: string;
  source: string;
  confirmed: boolean;
  reason: string;
}

export function load_review(storage: AttemptStorage, store: string, source: string) {
  return load<ReviewAttempt>(
    storage,
    resolution_key(store, source),
    (v) =>
      is_object(v) &&
      typeof v.operation === "string" &&
      v.source === source &&
      typeof v.confirmed === "boolean" &&
      typeof v.reason === "string",
  );
}

export type MovementOutcome =
  | { kind: "confirmed"; printed: boolean; lines: string[] | null; printFailure: string | null }
  | { kind: "already recorded"; failure: string }
  | { kind: "refused"; failure: string }
  | { kind: "unknown"; failure: string };

const holds = (view: AdvancesView, operation: string) =>
  (view.snapshot.history ?? []).some((entry) => entry.operation === operation);

// One movement: stored, sent, then settled by its answer or, when it failed, by the history.
export async function confirm_movement(
  invoke: Invoke,
  storage: AttemptStorage,
  store: string,
  command: AdvanceCommand,
): Promise<MovementOutcome> {
  const key = attempt_key(store, command.order);
  storage.setItem(key, JSON.stringify(command));
  try {
    await invoke("order_advances_commit", { store, command });
  } catch (failure) {
    const text = failure_text(failure);
    let view: AdvancesView;
    try {
      view = read_view(await invoke("order_advances_read", { store, order: command.order }));
    } catch {
      return { kind: "unknown", failure: text };
    }
    storage.removeItem(key);
    return holds(view, command.operation)
      ? { kind: "already recorded", failure: text }
      : { kind: "refused", failure: text };
  }
  storage.removeItem(key);
  if (command.action !== "receive" && command.action !== "credit_use") {
    return { kind: "confirmed", printed: false, lines: null, printFailure: null };
  }
  try {
    const answer = (await invoke("order_advance_print", {
      store,
      operation: command.operation,
      manual: false,
    })) as { printed?: unknown; lines?: unknown; error?: unknown } | null;
    const lines = Array.isArray(answer?.lines) ? answer.lines.map(String) : [];
    if (answer?.printed === true) {
      return { kind: "confirmed", printed: true, lines: null, printFailure: null };
    }
    const error = typeof answer?.error === "string" && answer.error ? answer.error : null;
    return { kind: "confirmed", printed: false, lines, printFailure: error };
  } catch (failure) {
    return { kind: "confirmed", printed: false, lines: null, printFailure: failure_text(failure) };
  }
}

export const print_failure_text = (failure: string) =>
  `Sinal registrado. Falha ao imprimir: ${failure}. Use o histórico para reimprimir.`;

export type ReviewOutcome =
  { kind: "confirmed" } | { kind: "refused"; failure: string } | { kind: "kept"; failure: string };

export function new_review(source: string, confirmed: boolean, reason: string): ReviewAttempt {
  return { operation: new_operation_id(), source, confirmed, reason };
}

// One review: stored, sent; a refusal the Central gave frees it, any other failure keeps it.
export async function confirm_review(
  invoke: Invoke,
  storage: AttemptStorage,
  store: string,
  review: ReviewAttempt,
): Promise<ReviewOutcome> {
  const key = resolution_key(store, review.source);
  storage.setItem(key, JSON.stringify(review));
  try {
    await invoke("order_advances_resolve", { store, ...review });
  } catch (failure) {
    const text = failure_text(failure);
    if (text.includes("Revisão recusada")) {
      storage.removeItem(key);
      return { kind: "refused", failure: text };
    }
    return { kind: "kept", failure: text };
  }
  storage.removeItem(key);
  return { kind: "confirmed" };
}

// The window's local storage, or none when the page has no access to it.
export function window_storage(): AttemptStorage {
  try {
    return window.localStorage;
  } catch {
    return {
      getItem: () => {
        throw new Error("storage");
      },
      setItem: () => {
        throw new Error("storage");
      },
      removeItem: () => undefined,
    };
  }
}
