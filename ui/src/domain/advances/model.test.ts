import { describe, expect, it } from "vitest";
import { deduction_allowed, deduction_of, read_deduction } from "./deduction";
import {
  build_command,
  can_confirm,
  empty_form,
  entry_actions,
  form_for_entry,
  form_from_command,
  movement_summary,
  panel_figures,
  panel_notices,
  read_view,
  register_disabled,
  register_step,
  type AdvanceSnapshot,
  type EntryAction,
  type HistoryEntry,
  type MovementForm,
} from "./model";

const ORDER = "0d000000-0000-4000-8000-000000000001";
const RECEIPT = "0a0e0000-0000-4000-8000-000000000001";
const ALLOCATION = "0a0e0000-0000-4000-8000-000000000002";

const receipt = (over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  operation: RECEIPT,
  kind: "receive",
  sync_state: "synced",
  document: { amount_cents: 3000, method: "cash" },
  ...over,
});

describe("the panel", () => {
  it.each<[string, AdvanceSnapshot, number, string, number, number, string[]]>([
    [
      "nothing received",
      { available_cents: 0, confirmed_cents: 0, count: 0 },
      10000,
      "Recebidos / crédito",
      0,
      10000,
      [],
    ],
    [
      "part of it confirmed",
      { available_cents: 5000, confirmed_cents: 3000, count: 2 },
      10000,
      "Recebidos / crédito",
      5000,
      5000,
      ["Confirmado na Central: R$ 30,00. Há registros locais pendentes."],
    ],
    [
      "more than the total",
      { available_cents: 12000, confirmed_cents: 12000, count: 1 },
      10000,
      "Recebidos / crédito",
      12000,
      0,
      ["Excedente: R$ 20,00. Regularize por devolução ou crédito."],
    ],
    [
      "settled, its finalisation still local",
      {
        available_cents: 4000,
        confirmed_cents: 4000,
        count: 1,
        settled: true,
        settlement_sync_state: "pending",
      },
      10000,
      "Sinais aplicados",
      4000,
      0,
      ["Abatimento registrado localmente. Confira a sincronização da finalização."],
    ],
    [
      "settled and synced",
      {
        available_cents: 4000,
        confirmed_cents: 4000,
        count: 1,
        settled: true,
        settlement_sync_state: "synced",
      },
      10000,
      "Sinais aplicados",
      4000,
      0,
      [],
    ],
  ])("%s", (_name, snapshot, total, label, held, balance, notices) => {
    const figures = panel_figures(snapshot, total);
    expect([figures.heldLabel, figures.held, figures.balance]).toEqual([label, held, balance]);
    expect(figures.countText).toBe(`${snapshot.count} pagamento(s)`);
    // Money is written with the non-breaking space of pt-BR between the sign and the amount.
    expect(panel_notices(snapshot, total).map((t) => t.replace(/\u00a0/g, " "))).toEqual(notices);
  });

  it.each<[string, AdvanceSnapshot | null, boolean]>([
    ["no view yet", null, false],
    ["an open order", { status: "open", history: [receipt()] }, false],
    ["a cancelled order", { status: "cancelled" }, true],
    ["a settled order", { status: "open", settled: true }, true],
    ["a receipt in error", { status: "open", history: [receipt({ sync_state: "error" })] }, true],
    [
      "a receipt in conflict",
      { status: "open", history: [receipt({ sync_state: "conflict" })] },
      true,
    ],
    [
      "a receipt still pending",
      { status: "open", history: [receipt({ sync_state: "pending" })] },
      false,
    ],
  ])("registering a receipt with %s: disabled %s", (_name, snapshot, disabled) => {
    expect(register_disabled(snapshot ? read_view({ snapshot }) : null)).toBe(disabled);
  });

  it.each<[string, string | null, AdvanceSnapshot | null, number, string]>([
    ["an order never saved", null, null, 5000, "save first"],
    ["a saved order not read yet", ORDER, null, 5000, "save changes"],
    ["items changed since the save", ORDER, { total_cents: 4000 }, 5000, "save changes"],
    ["the saved order as it stands", ORDER, { total_cents: 5000 }, 5000, "open"],
  ])("%s", (_name, order, snapshot, total, step) => {
    expect(register_step(order, snapshot ? read_view({ snapshot }) : null, total)).toBe(step);
  });
});

describe("the history", () => {
  const allocation = (pending: number): HistoryEntry => ({
    operation: ALLOCATION,
    kind: "allocate",
    sync_state: "synced",
    document: {
      refund_cents: 0,
      credit_cents: 0,
      retain_cents: 1000,
      pending_refund_cents: pending,
    },
  });
  it.each<[string, HistoryEntry, AdvanceSnapshot, EntryAction[]]>([
    ["a receipt of an open order", receipt(), { status: "open" }, ["receipt", "reverse"]],
    ["a receipt of a settled order", receipt(), { status: "open", settled: true }, ["receipt"]],
    ["a receipt of a cancelled order", receipt(), { status: "cancelled" }, ["receipt"]],
    [
      "a receipt already reversed",
      receipt(),
      {
        status: "open",
        history: [receipt(), { kind: "reverse", operation: "r", document: { source: RECEIPT } }],
      },
      ["receipt"],
    ],
    [
      "a receipt refused by the Central",
      receipt({ sync_state: "conflict" }),
      { status: "open" },
      ["review", "receipt", "reverse"],
    ],
    [
      "a refused receipt whose review waits",
      receipt({ sync_state: "error", resolution_pending: true }),
      { status: "open" },
      ["waiting", "receipt", "reverse"],
    ],
    ["a credit used", receipt({ kind: "credit_use" }), { status: "open" }, ["receipt"]],
    ["an allocation with a refund to pay", allocation(500), { status: "cancelled" }, ["refund"]],
    [
      "an allocation whose refund was paid",
      allocation(500),
      {
        status: "cancelled",
        history: [allocation(500), { kind: "refund_execute", document: { source: ALLOCATION } }],
      },
      [],
    ],
    ["an allocation with nothing pending", allocation(0), { status: "open" }, []],
    ["a reversal", { kind: "reverse", document: { source: RECEIPT } }, { status: "open" }, []],
  ])("%s", (_name, entry, snapshot, actions) => {
    const history = snapshot.history ?? [entry];
    expect(entry_actions(entry, { ...snapshot, history })).toEqual(actions);
  });

  it("starts the reversal of a receipt and the payment of a pending refund with their amounts", () => {
    expect(
      form_for_entry("reverse", receipt({ document: { amount_cents: 1050, method: "debit" } })),
    ).toMatchObject({
      action: "reverse",
      amount: "10,50",
      method: "debit",
      source: RECEIPT,
    });
    expect(form_for_entry("refund", allocation(700))).toMatchObject({
      action: "refund_execute",
      amount: "7,00",
      method: "pix",
      source: ALLOCATION,
    });
  });
});

describe("a movement", () => {
  const snapshot: AdvanceSnapshot = {
    order: ORDER,
    revision: 4,
    total_cents: 10000,
    available_cents: 2000,
  };
  const form = (action: MovementForm["action"], patch: Partial<MovementForm> = {}) => ({
    ...empty_form(action),
    ...patch,
  });

  it.each<[string, MovementForm, boolean, boolean, boolean]>([
    ["a receipt of R$ 10,00", form("receive", { amount: "10,00" }), false, false, true],
    ["a receipt of nothing", form("receive", { amount: "0" }), false, false, false],
    ["a receipt that does not read", form("receive", { amount: "dez" }), false, false, false],
    ["while confirming", form("receive", { amount: "10,00" }), true, false, false],
    ["a stored attempt, whatever the form", form("receive"), false, true, true],
    [
      "an allocation of what is held",
      form("allocate", { refund: "5,00", credit: "15,00" }),
      false,
      false,
      true,
    ],
    [
      "an allocation of R$ 30,00 on R$ 20,00 held",
      form("allocate", { retain: "30,00" }),
      false,
      false,
      false,
    ],
    ["an allocation of nothing", form("allocate"), false, false, false],
  ])("%s: confirmable %s", (_name, f, confirming, stored, confirmable) => {
    expect(can_confirm(f, snapshot, confirming, stored)).toBe(confirmable);
  });

  it.each<[string, MovementForm, [string, number, number, number]]>([
    ["a receipt adds", form("receive", { amount: "30,00" }), ["Novo lançamento", 3000, 5000, 5000]],
    [
      "a credit used adds",
      form("credit_use", { amount: "100,00" }),
      ["Novo lançamento", 10000, 12000, 0],
    ],
    [
      "a reversal takes away",
      form("reverse", { amount: "5,00" }),
      ["Novo lançamento", 500, 1500, 8500],
    ],
    [
      "an allocation takes the sum",
      form("allocate", { refund: "5,00", pending: "5,00" }),
      ["Total dos destinos", 1000, 1000, 9000],
    ],
    [
      "never below nothing",
      form("refund_execute", { amount: "50,00" }),
      ["Novo lançamento", 5000, 0, 10000],
    ],
  ])("%s", (_name, f, [label, entry, after, remaining]) => {
    const summary = movement_summary(f, snapshot);
    expect([summary.orderTotal, summary.before]).toEqual([10000, 2000]);
    expect([summary.entryLabel, summary.entry, summary.after, summary.remaining]).toEqual([
      label,
      entry,
      after,
      remaining,
    ]);
  });

  it("builds the command of each action with its document, and shows a stored one back", () => {
    const cases: Array<[MovementForm, Record<string, unknown>]> = [
      [
        form("receive", { amount: "12,34", note: "entrada" }),
        { amount_cents: 1234, method: "pix", note: "entrada" },
      ],
      [
        form("credit_use", { amount: "5", source: ALLOCATION, method: "cash" }),
        { amount_cents: 500, method: "cash", note: "", source: ALLOCATION },
      ],
      [
        form("reverse", {
          amount: "30,00",
          source: RECEIPT,
          method: "cash",
          note: "erro de caixa",
        }),
        { amount_cents: 3000, method: "cash", note: "erro de caixa", source: RECEIPT },
      ],
      [
        form("allocate", {
          refund: "1",
          credit: "2",
          retain: "3",
          pending: "x",
          note: "cancelado",
        }),
        {
          refund_cents: 100,
          credit_cents: 200,
          retain_cents: 300,
          pending_refund_cents: 0,
          method: "pix",
          note: "cancelado",
        },
      ],
    ];
    for (const [f, document] of cases) {
      const command = build_command(RECEIPT, f, snapshot);
      expect(command).toEqual({
        operation: RECEIPT,
        order: ORDER,
        action: f.action,
        expected_revision: 4,
        document,
      });
      expect(build_command(RECEIPT, form_from_command(command), snapshot)).toEqual(command);
    }
  });
});

describe("the deduction at finalisation", () => {
  const view = read_view({
    snapshot: { order: ORDER, revision: 3, available_cents: 2000, pending_refund_cents: 0 },
    components: { pix: 1500, cash: 500, credit: 0, debit: "x" },
  });

  it.each<[string, AdvanceSnapshot, number, boolean, boolean]>([
    ["ticked, within the total", view.snapshot, 10000, true, true],
    ["not ticked", view.snapshot, 10000, false, false],
    ["the held amount above the total", view.snapshot, 1999, true, false],
    ["exactly the total", view.snapshot, 2000, true, true],
    ["a refund pending", { ...view.snapshot, pending_refund_cents: 1 }, 10000, true, false],
  ])("%s", (_name, snapshot, total, ticked, allowed) => {
    expect(deduction_allowed(snapshot, total, ticked)).toBe(allowed);
  });

  it("confirms the state shown and brings one payment per method received", () => {
    const deduction = deduction_of(view, 10000);
    expect(deduction).toEqual({
      confirmation: {
        confirmed: true,
        order: ORDER,
        revision: 3,
        amount_cents: 2000,
        total_cents: 10000,
      },
      payments: [
        { method: "cash", amountCents: 500, tenderedCents: 500 },
        { method: "pix", amountCents: 1500, tenderedCents: 1500 },
      ],
    });
    expect(read_deduction(JSON.parse(JSON.stringify(deduction)))).toEqual(deduction);
    for (const kept of [
      null,
      { ...deduction, confirmation: { ...deduction.confirmation, confirmed: false } },
      { ...deduction, confirmation: { ...deduction.confirmation, revision: 1.5 } },
      { ...deduction, payments: [{ method: "cheque", amountCents: 1, tenderedCents: 1 }] },
    ]) {
      expect(read_deduction(kept)).toBeNull();
    }
  });
});
