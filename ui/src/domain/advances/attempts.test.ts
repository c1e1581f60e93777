import { describe, expect, it } from "vitest";
import {
  attempt_key,
  confirm_movement,
  confirm_review,
  load_attempt,
  load_review,
  resolution_key,
  type AttemptStorage,
  type Invoke,
} from "./attempts";
import type { AdvanceCommand } from "./model";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const ORDER = "0d000000-0000-4000-8000-000000000001";
const OPERATION = "0a0e0000-0000-4000-8000-000000000001";
const KEY = attempt_key(STORE, ORDER);

function memory(): AttemptStorage & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

const command = (action: AdvanceCommand["action"] = "receive"): AdvanceCommand => ({
  operation: OPERATION,
  order: ORDER,
  action,
  expected_revision: 2,
  document: { amount_cents: 1000, method: "cash", note: "" },
});

type Reply = unknown | (() => never);
const fail = (text: string) => () => {
  throw text;
};

// A backend answering by command; each call records what the storage held when it came.
function backend(replies: Record<string, Reply>, storage: AttemptStorage) {
  const calls: Array<{ command: string; args: Record<string, unknown>; stored: string | null }> =
    [];
  const invoke: Invoke = async (name, args) => {
    calls.push({ command: name, args, stored: storage.getItem(KEY) });
    const reply = replies[name];
    return typeof reply === "function" ? (reply as () => unknown)() : reply;
  };
  return { calls, invoke };
}

describe("a movement's attempt", () => {
  it.each<[string, Record<string, Reply>, string, boolean, string[]]>([
    [
      "confirmed and printed",
      { order_advances_commit: {}, order_advance_print: { printed: true, lines: [] } },
      "confirmed",
      false,
      ["order_advances_commit", "order_advance_print"],
    ],
    [
      "refused, and the history holds it",
      {
        order_advances_commit: fail("Tempo esgotado"),
        order_advances_read: { snapshot: { history: [{ operation: OPERATION }] } },
      },
      "already recorded",
      false,
      ["order_advances_commit", "order_advances_read"],
    ],
    [
      "refused, and the history does not hold it",
      {
        order_advances_commit: fail(
          "Os recebimentos mudaram. Atualize o histórico antes de confirmar",
        ),
        order_advances_read: { snapshot: { history: [{ operation: "outro" }] } },
      },
      "refused",
      false,
      ["order_advances_commit", "order_advances_read"],
    ],
    [
      "refused, and the history cannot be read",
      { order_advances_commit: fail("Tempo esgotado"), order_advances_read: fail("Sem conexão") },
      "unknown",
      true,
      ["order_advances_commit", "order_advances_read"],
    ],
  ])("%s", async (_name, replies, outcome, kept, commands) => {
    const storage = memory();
    const { calls, invoke } = backend(replies, storage);
    const answer = await confirm_movement(invoke, storage, STORE, command());
    expect(answer.kind).toBe(outcome);
    expect(calls.map((c) => c.command)).toEqual(commands);
    // Stored before it was sent, exactly as sent.
    expect(calls[0].stored).toBe(JSON.stringify(command()));
    expect(calls[0].args).toEqual({ store: STORE, command: command() });
    expect(storage.items.has(KEY)).toBe(kept);
    if (kept)
      expect(load_attempt(storage, STORE, ORDER)).toEqual({ kind: "stored", value: command() });
  });

  it.each<
    [string, Reply, { printed: boolean; lines: string[] | null; printFailure: string | null }]
  >([
    [
      "printed",
      { printed: true, lines: ["x"] },
      { printed: true, lines: null, printFailure: null },
    ],
    [
      "direct printing off",
      { printed: false, lines: ["SINAL"] },
      { printed: false, lines: ["SINAL"], printFailure: null },
    ],
    [
      "the printer failed",
      { printed: false, error: "Impressora não encontrada", lines: ["SINAL"] },
      { printed: false, lines: ["SINAL"], printFailure: "Impressora não encontrada" },
    ],
    [
      "the print refused",
      fail("Sem permissão: orders.manage"),
      { printed: false, lines: null, printFailure: "Sem permissão: orders.manage" },
    ],
  ])("a receipt confirmed, its print %s", async (_name, print, expected) => {
    const storage = memory();
    const { calls, invoke } = backend(
      { order_advances_commit: {}, order_advance_print: print },
      storage,
    );
    expect(await confirm_movement(invoke, storage, STORE, command("credit_use"))).toEqual({
      kind: "confirmed",
      ...expected,
    });
    expect(calls[1].args).toEqual({ store: STORE, operation: OPERATION, manual: false });
    expect(storage.items.size).toBe(0);
  });

  it("prints nothing for the actions that receive nothing", async () => {
    for (const action of ["reverse", "allocate", "refund_execute"] as const) {
      const storage = memory();
      const { calls, invoke } = backend({ order_advances_commit: {} }, storage);
      expect((await confirm_movement(invoke, storage, STORE, command(action))).kind).toBe(
        "confirmed",
      );
      expect(calls.map((c) => c.command)).toEqual(["order_advances_commit"]);
    }
  });

  it.each<[string, string | null, string]>([
    ["nothing stored", null, "none"],
    ["a stored command", JSON.stringify(command()), "stored"],
    ["text that is no JSON", "{", "unreadable"],
    ["a command of another order", JSON.stringify({ ...command(), order: "outro" }), "unreadable"],
    [
      "a command without its revision",
      JSON.stringify({ ...command(), expected_revision: "2" }),
      "unreadable",
    ],
  ])("reading %s", (_name, text, kind) => {
    const storage = memory();
    if (text !== null) storage.setItem(KEY, text);
    expect(load_attempt(storage, STORE, ORDER).kind).toBe(kind);
  });
});

describe("a review's attempt", () => {
  const review = {
    operation: OPERATION,
    source: "fonte",
    confirmed: true,
    reason: "  conferido no extrato ",
  };
  const key = resolution_key(STORE, "fonte");
  it.each<[string, Reply, string, boolean]>([
    ["confirmed", {}, "confirmed", false],
    ["refused by the Central", fail("Revisão recusada: caixa fechado"), "refused", false],
    ["another failure", fail("Tempo esgotado"), "kept", true],
  ])("%s", async (_name, reply, outcome, kept) => {
    const storage = memory();
    let stored: string | null = null;
    const invoke: Invoke = async (_command, args) => {
      stored = storage.getItem(key);
      expect(args).toEqual({ store: STORE, ...review });
      return typeof reply === "function" ? (reply as () => unknown)() : reply;
    };
    expect((await confirm_review(invoke, storage, STORE, review)).kind).toBe(outcome);
    expect(stored).toBe(JSON.stringify(review));
    expect(storage.items.has(key)).toBe(kept);
    if (kept)
      expect(load_review(storage, STORE, "fonte")).toEqual({ kind: "stored", value: review });
  });
});
