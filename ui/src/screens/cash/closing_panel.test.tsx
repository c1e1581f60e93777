import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_native, remove_fake_native, type FakeNative } from "../../test/fake_native";
import { set_online_token_source } from "../../domain/cash/access";
import {
  CANCEL_NOT_CONFIRMED,
  CLOSING_CANCELLED,
  CLOSING_CONFIRMED,
  NOT_CONFIRMED,
  SharedClosingPanel,
  WAIT_ALL,
  WAIT_ENDED,
} from "./closing_panel";
import type { CashSession, LocalCheck } from "../../domain/cash/model";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const SESSION = "a1111111-1111-4111-8111-111111111111";
const OTHER = "7e1a0000-0000-4000-8000-000000000002";
const DIGEST = "ab".repeat(32);

const session = { id: SESSION, revision: 3 } as unknown as CashSession;
const check: LocalCheck = {
  bank_counted_cents: 0,
  bank_expected_basis: "closing_cards",
  bank_expected_cents: 0,
  card_received_methods: ["debit", "credit"],
  card_same_receipts_confirmed: true,
};

type Command = { action: string; [key: string]: unknown };

function status(over: Record<string, unknown> = {}) {
  return {
    request: { request_id: "r", revision: 3, epoch: 2, state: "frozen" },
    session: { status: "open", revision: 3 },
    expected: { sales_cents: 4550, cash_cents: 13200 },
    expected_sha256: DIGEST,
    blockers: [],
    participants: [{ terminal_id: OTHER, terminal_name: "Balcão", acknowledged_at: null }],
    presence: [{ terminal_id: OTHER, state: "no_recent_contact" }],
    presence_timeout_seconds: 45,
    ...over,
  };
}

let fake: FakeNative;
let answers: (command: Command) => unknown;
const commands = () =>
  fake.calls.filter((c) => c.command === "cash_closing").map((c) => c.args.command as Command);
const actions = () => commands().map((c) => c.action);

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function show(onConfirmed = vi.fn(), onCancelled = vi.fn()) {
  render(
    <SharedClosingPanel
      store={STORE}
      session={session}
      countedCents={13000}
      notes="sem diferença"
      localCheck={check}
      onConfirmed={onConfirmed}
      onCancelled={onCancelled}
    />,
  );
  return { onConfirmed, onCancelled };
}

const main_button = () =>
  screen.getByRole("button", {
    name: /Confirmar fechamento do caixa inteiro|Concluir/,
  }) as HTMLButtonElement;

beforeEach(() => {
  vi.useFakeTimers();
  answers = () => status();
  fake = install_fake_native({
    operational_access: () => ({
      document: { active: true, permissions: { "cash.manage": true } },
    }),
    cash_closing: (args) => answers(args.command as Command),
  });
  set_online_token_source(async () => "token-online");
});

afterEach(() => {
  cleanup();
  remove_fake_native();
  set_online_token_source(async () => null);
  vi.useRealTimers();
});

describe("shared closing panel", () => {
  it("starts its request once, counts down five seconds, then lets the closing be confirmed", async () => {
    show();
    await advance(0);
    expect(actions()).toEqual(["start", "read"]);
    const [start] = commands();
    expect(start).toMatchObject({ session_id: SESSION, revision: 3 });
    expect(typeof start!.request_id).toBe("string");
    expect(screen.getByRole("status").textContent).toBe(
      "Conferindo e sincronizando as movimentações do caixa. Aguarde... 5s",
    );
    expect(main_button().disabled).toBe(true);
    await advance(1000);
    expect(screen.getByRole("status").textContent).toMatch(/Aguarde\.\.\. 4s$/);
    await advance(4000);
    expect(screen.queryByRole("status")).toBeNull();
    expect(main_button().disabled).toBe(false);
    expect(
      screen.getByText("Vendas consolidadas: R$ 45,50 · Dinheiro esperado: R$ 132,00"),
    ).toBeTruthy();
    expect(
      screen.getByText("Balcão · Sem comunicação recente · Confirmação ainda não recebida"),
    ).toBeTruthy();
    expect(actions().filter((a) => a === "start")).toHaveLength(1);
  });

  it("reads every 2.5 seconds, one read at a time", async () => {
    let release: (() => void) | null = null;
    show();
    await advance(0);
    answers = () =>
      new Promise((resolve) => {
        release = () => resolve(status());
      });
    await advance(2500);
    expect(actions().filter((a) => a === "read")).toHaveLength(2);
    await advance(2500);
    await advance(2500);
    expect(actions().filter((a) => a === "read")).toHaveLength(2); // the slow read still runs
    answers = () => status();
    await act(async () => release!());
    await advance(2500);
    expect(actions().filter((a) => a === "read")).toHaveLength(3);
  });

  it.each([
    [10, 45],
    [400, 45],
    [60, 60],
  ])(
    "a read announcing %i seconds of presence makes it expire at %i",
    async (announced, expires) => {
      answers = () =>
        status({
          presence_timeout_seconds: announced,
          blockers: [
            { code: "terminal_not_confirmed", terminal_id: OTHER, terminal_name: "Balcão" },
          ],
        });
      show();
      await advance(expires * 1000 - 300);
      expect(screen.queryByText(WAIT_ENDED)).toBeNull();
      await advance(300);
      expect(screen.getByText(WAIT_ENDED)).toBeTruthy();
    },
  );

  it("shows every blocker and keeps the closing shut while one remains", async () => {
    answers = () =>
      status({
        blockers: [
          { code: "terminal_pending", terminal_name: "Balcão", pending: 2 },
          { code: "terminal_conflicts", conflicts: 1 },
          { code: "algo_novo" },
        ],
      });
    show();
    await advance(6000);
    const lines = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(lines).toContain(
      "Balcão: 2 operação(ões) aguardando sincronização. Aguarde a entrega antes de fechar.",
    );
    expect(lines).toContain(
      "Computador ainda não identificado: 1 operação(ões) precisam de conferência. Consulte a sincronização nesse computador; os dados estão preservados.",
    );
    expect(lines).toContain(
      "Não foi possível confirmar a conferência. Atualize o estado antes de continuar; os dados estão preservados.",
    );
    expect(main_button().disabled).toBe(true);
  });

  it("finalizes with the read's digest and the local check, and ends only on a closed request", async () => {
    const { onConfirmed } = show();
    const outbox = vi.fn();
    window.addEventListener("vexul-outbox-changed", outbox);
    await advance(5000);
    let closed = false;
    answers = (command) => {
      if (command.action === "finalize") closed = true;
      return closed
        ? status({ request: { request_id: "r", revision: 3, epoch: 3, state: "closed" } })
        : status();
    };
    fireEvent.click(main_button());
    await advance(0);
    const finalize = commands().find((c) => c.action === "finalize");
    expect(finalize).toEqual({
      action: "finalize",
      session_id: SESSION,
      request_id: "r",
      revision: 3,
      epoch: 2,
      counted_cents: 13000,
      notes: "sem diferença",
      expected_sha256: DIGEST,
      local_check: check,
    });
    expect(onConfirmed).toHaveBeenCalledWith(CLOSING_CONFIRMED);
    expect(outbox).toHaveBeenCalled();
    window.removeEventListener("vexul-outbox-changed", outbox);
  });

  it("a press waits for the timer's read in flight, and ends on a read of its own", async () => {
    const { onConfirmed } = show();
    await advance(5000);
    // Every call answers only when let go, one at a time, in the order they were made.
    const held: { action: string; go: () => void }[] = [];
    let closed = false;
    answers = (command) =>
      new Promise((resolve) => {
        held.push({
          action: command.action,
          go: () => {
            if (command.action === "finalize") closed = true;
            resolve(
              closed
                ? status({ request: { request_id: "r", revision: 3, epoch: 3, state: "closed" } })
                : status(),
            );
          },
        });
      });
    const release = async (action: string) => {
      const call = held.shift();
      expect(call?.action).toBe(action);
      await act(async () => call!.go());
      await advance(0);
    };
    await advance(2500); // the timer's read is in flight when the cashier presses
    fireEvent.click(main_button());
    await advance(0);
    expect(held.map((c) => c.action)).toEqual(["read"]);
    await release("read");
    await release("read"); // the press's own read
    expect(held.map((c) => c.action)).toEqual(["finalize"]);
    await advance(2500); // the timer reads again while the finalize runs
    expect(held.map((c) => c.action)).toEqual(["finalize", "read"]);
    await release("finalize");
    await release("read");
    await release("read");
    expect(held).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(onConfirmed).toHaveBeenCalledWith(CLOSING_CONFIRMED);
  });

  it("does not finalize a request still collecting, nor call an unconfirmed one done", async () => {
    const { onConfirmed } = show();
    await advance(5000);
    answers = () => status({ expected_sha256: null });
    fireEvent.click(main_button());
    await advance(0);
    expect(screen.getByRole("alert").textContent).toBe(WAIT_ALL);
    expect(actions()).not.toContain("finalize");
    answers = () => status();
    fireEvent.click(main_button());
    await advance(0);
    expect(actions()).toContain("finalize");
    expect(screen.getByRole("alert").textContent).toBe(NOT_CONFIRMED);
    expect(onConfirmed).not.toHaveBeenCalled();
  });

  it("cancels keeping the cash open, and says so only once the central aborted it", async () => {
    const { onCancelled } = show();
    await advance(0);
    fireEvent.click(screen.getByRole("button", { name: "Cancelar conferência e manter aberto" }));
    await advance(0);
    expect(commands().find((c) => c.action === "cancel")).toEqual({
      action: "cancel",
      session_id: SESSION,
      request_id: "r",
      revision: 3,
      epoch: 2,
    });
    expect(screen.getByRole("alert").textContent).toBe(CANCEL_NOT_CONFIRMED);
    answers = (command) =>
      command.action === "read"
        ? status({ request: { request_id: "r", revision: 3, epoch: 3, state: "aborted" } })
        : status();
    fireEvent.click(screen.getByRole("button", { name: "Cancelar conferência e manter aberto" }));
    await advance(0);
    expect(onCancelled).toHaveBeenCalledWith(CLOSING_CANCELLED);
  });

  it("starts again with the same request when a read finds none", async () => {
    show();
    await advance(0);
    const [first] = commands();
    answers = (command) =>
      command.action === "read"
        ? status({ request: null, session: { status: "open", revision: 4 } })
        : status();
    fireEvent.click(screen.getByRole("button", { name: "Sincronizar e consultar" }));
    await advance(0);
    const starts = commands().filter((c) => c.action === "start");
    expect(starts).toHaveLength(2);
    expect(starts[1]).toEqual({
      action: "start",
      session_id: SESSION,
      request_id: first!.request_id,
      revision: 4,
    });
  });
});
