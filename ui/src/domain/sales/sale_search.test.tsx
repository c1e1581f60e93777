import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_native, remove_fake_native } from "../../test/fake_native";
import { sale_reads_of } from "../../test/sale_reads";
import { WAIT } from "../../test/timing";
import { SaleSearch } from "./sale_search";
import { period_days } from "./search";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const NOW = new Date("2026-03-10T15:00:00-03:00");

const sale = (n: number, occurred_at: string, customer: string) => ({
  id: `5a1e000${n}-0000-4000-8000-00000000000${n}`,
  occurred_at,
  status: "completed",
  sync_status: "synced",
  customer,
  total_cents: 1000 * n,
  total_discount_cents: 0,
  cash_session_id: null,
  terminal_id: null,
  operator_id: "o",
  sale_items: [],
  payments: [{ method: "cash", amount_cents: 1000 * n, tendered_cents: 1000 * n, change_cents: 0 }],
});

const HISTORY = [
  sale(1, "2026-03-10T13:00:00.000Z", "HOJE"),
  sale(2, "2026-03-01T13:00:00.000Z", "ESTE MES"),
  sale(3, "2025-12-01T13:00:00.000Z", "ANO PASSADO"),
];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  cleanup();
  remove_fake_native();
  vi.useRealTimers();
});

const reads = (fake: ReturnType<typeof install_fake_native>) =>
  fake.calls
    .filter((c) => c.command === "sale_period_views" || c.command === "sale_history")
    .map((c) => [c.command, c.args]);

describe("the sale search", () => {
  it("reads the sales of the applied period, again when it changes, and every sale without one", async () => {
    const fake = install_fake_native({
      ...sale_reads_of(() => HISTORY),
      sale_history: () => HISTORY,
      cash_read: () => ({ terminals: [], active: null, sessions: [], issues: [] }),
      operational_access: () => ({
        document: { active: true, permissions: { "cash.manage": true } },
      }),
    });
    render(<SaleSearch store={STORE} onClose={() => {}} />);
    await screen.findByText("Resultados (2 vendas)", {}, WAIT);
    const month = period_days("30", NOW)!;
    expect(reads(fake)).toEqual([["sale_period_views", { store: STORE, ...month }]]);

    fireEvent.change(screen.getByLabelText("Períodos rápidos"), { target: { value: "today" } });
    fireEvent.click(screen.getByRole("button", { name: "Buscar" }));
    await screen.findByText("Resultados (1 vendas)", {}, WAIT);
    expect(screen.getByText("HOJE")).toBeTruthy();
    const today = period_days("today", NOW)!;
    expect(reads(fake).at(-1)).toEqual(["sale_period_views", { store: STORE, ...today }]);

    fireEvent.click(screen.getByRole("button", { name: "Limpar" }));
    await screen.findByText("Resultados (3 vendas)", {}, WAIT);
    expect(reads(fake).at(-1)).toEqual(["sale_history", { store: STORE }]);
    await waitFor(() => expect(screen.getByText("ANO PASSADO")).toBeTruthy());
  });
});
