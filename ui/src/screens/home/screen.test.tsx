import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cash_state_of } from "../../domain/cash/cash_fixture";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { make_query_client } from "../../kit/query";
import { install_fake_native, remove_fake_native, type FakeNative } from "../../test/fake_native";
import { WAIT } from "../../test/timing";
import HomeScreen from "./screen";

const STORE = "11111111-1111-4111-8111-111111111111";
// 23:30 in the shop on 10 March is already the 11th in UTC: the day asked for is the shop's.
const NOW = new Date("2026-03-10T23:30:00-03:00");

const figure = (label: string) =>
  screen.getByText(label, { selector: "dt" }).nextElementSibling?.textContent?.replace(/\s/g, " ");

let answers: Array<unknown>;
let fake: FakeNative;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  answers = [];
  fake = install_fake_native({
    ux_read: () => ({ shortcuts: { revision: 0, document: null }, conflicts: 0 }),
    pdv_orders: () => [],
    cash_state: () => cash_state_of({ active: null }),
    sale_day_summary: () => {
      const next = answers.shift();
      return next instanceof Error ? Promise.reject(next.message) : next;
    },
  });
});

afterEach(() => {
  cleanup();
  remove_fake_native();
  vi.useRealTimers();
});

function mount() {
  render(
    <QueryClientProvider client={make_query_client()}>
      <HomeScreen
        session={{
          storeId: STORE,
          storeName: "Loja",
          operatorId: "o",
          admin: false,
          profileRole: "operator",
        }}
        openPdvWindow={() => {}}
        openPage={() => {}}
        navigate={() => {}}
      />
    </QueryClientProvider>,
  );
}

describe("day summary", () => {
  it("shows the native half's count and total of the shop's day, read again after each change", async () => {
    let first: (answer: unknown) => void = () => {};
    answers.push(new Promise((resolve) => (first = resolve)));
    mount();
    await waitFor(() =>
      expect(fake.calls.some((c) => c.command === "sale_day_summary")).toBe(true),
    );
    expect(figure("Vendas hoje")).toBe("—");
    expect(figure("Total vendido hoje")).toBe("—");
    await act(async () => first({ sales: 3, total_cents: 1234 }));
    await waitFor(() => expect(figure("Vendas hoje")).toBe("3"), WAIT);
    expect(figure("Total vendido hoje")).toBe("R$ 12,34");
    expect(fake.calls.filter((c) => c.command === "sale_day_summary").map((c) => c.args)).toEqual([
      { store: STORE, day: "2026-03-10" },
    ]);
    expect(fake.calls.some((c) => c.command === "sale_history")).toBe(false);

    answers.push({ sales: 4, total_cents: 2000 });
    act(() => dispatch_window_event(EVENTS.syncResult, {}));
    await waitFor(() => expect(figure("Vendas hoje")).toBe("4"), WAIT);
    expect(figure("Total vendido hoje")).toBe("R$ 20,00");

    // A failed read leaves the previous figures.
    answers.push(new Error("Banco indisponível"));
    act(() => dispatch_window_event(EVENTS.outboxChanged));
    await waitFor(() =>
      expect(fake.calls.filter((c) => c.command === "sale_day_summary")).toHaveLength(3),
    );
    await act(async () => {});
    expect(figure("Vendas hoje")).toBe("4");
    expect(figure("Total vendido hoje")).toBe("R$ 20,00");
  });

  it("asks for the next day once the shop's clock has passed midnight", async () => {
    vi.setSystemTime(new Date("2026-03-11T00:00:00-03:00"));
    answers.push({ sales: 0, total_cents: 0 });
    mount();
    await waitFor(() => expect(figure("Vendas hoje")).toBe("0"), WAIT);
    expect(figure("Total vendido hoje")).toBe("R$ 0,00");
    expect(fake.calls.find((c) => c.command === "sale_day_summary")?.args).toEqual({
      store: STORE,
      day: "2026-03-11",
    });
  });
});

describe("cash card", () => {
  it("names the card after the open cash's state, read again after each cash change", async () => {
    let active = false;
    fake = install_fake_native({
      ux_read: () => ({ shortcuts: { revision: 0, document: null }, conflicts: 0 }),
      pdv_orders: () => [],
      sale_day_summary: () => ({ sales: 0, total_cents: 0 }),
      cash_state: () =>
        cash_state_of({ active: active ? { id: "a1111111-1111-4111-8111-111111111111" } : null }),
    });
    mount();
    expect(await screen.findByRole("button", { name: /^Abrir Caixa/ }, WAIT)).toBeTruthy();
    active = true;
    act(() => dispatch_window_event(EVENTS.cashChanged, {}));
    expect(await screen.findByRole("button", { name: /^Ver Caixa/ }, WAIT)).toBeTruthy();
    // The history of sessions is never read for it.
    expect(fake.calls.some((c) => c.command === "cash_read")).toBe(false);
  });
});
