import { describe, expect, it } from "vitest";
import {
  card_fee_totals,
  preset_period,
  rate_label,
  rate_of,
  type CardFeeRow,
} from "../../domain/finance/card_fee_model";
import type { FinanceSnapshot } from "../../domain/finance/model";
import { situation_label, title_rows, empty_filters } from "../../domain/finance/model";
import { amortisation, cash_flow, csv_cell, plan_installments, titles_csv } from "./plans";

function snapshot(over: Partial<FinanceSnapshot> = {}): FinanceSnapshot {
  return {
    audit: [],
    can_edit: true,
    card_settlements: [],
    deleted_boletos: [],
    entries: [],
    records: [],
    sales_receipts: [],
    scope: "local_pending",
    suppliers: [],
    sync_error: null,
    transport: "pending_central",
    ...over,
  };
}

function title(
  kind: string,
  id: string,
  amount: number,
  due_on: string,
  allocated = 0,
  extra: Record<string, unknown> = {},
) {
  return {
    kind,
    id,
    revision: 1,
    allocated_cents: allocated,
    document: { name: id, party: "P", amount_cents: amount, due_on, status: "open", ...extra },
  };
}

describe("installments", () => {
  it.each([
    [
      "R$ 100,00 in 3",
      10000,
      3,
      "2026-01-10",
      [
        [3334, "2026-01-10"],
        [3333, "2026-02-10"],
        [3333, "2026-03-10"],
      ],
    ],
    [
      "31/01, then the month ends",
      300,
      3,
      "2026-01-31",
      [
        [100, "2026-01-31"],
        [100, "2026-02-28"],
        [100, "2026-03-31"],
      ],
    ],
    [
      "31/01 of a leap year",
      200,
      2,
      "2024-01-31",
      [
        [100, "2024-01-31"],
        [100, "2024-02-29"],
      ],
    ],
    [
      "across a year",
      5,
      2,
      "2026-12-15",
      [
        [3, "2026-12-15"],
        [2, "2027-01-15"],
      ],
    ],
  ])("%s", (_name, total, count, first, expected) => {
    expect(plan_installments(total, count, first).map((i) => [i.amount_cents, i.due_on])).toEqual(
      expected,
    );
  });

  it.each([
    [0, 1, "2026-01-10", "Parcelamento inválido."],
    [100, 61, "2026-01-10", "Parcelamento inválido."],
    [2, 3, "2026-01-10", "Parcelamento inválido."],
    [100, 1, "2026-02-30", "Data inválida."],
    [100, 1, "0099-01-01", "Data inválida."],
    [100, 2, "9999-12-01", "Data inválida."],
  ])("refuses %i in %i from %s", (total, count, first, message) => {
    expect(() => plan_installments(total, count, first)).toThrow(message);
  });
});

describe("amortisation", () => {
  it.each([
    [
      "ten with two of fine on a balance of eight",
      { amount: 1000, discount: 0, interest: 0, fine: 200 },
      800,
      800,
      "",
    ],
    [
      "a discount settles more than was paid",
      { amount: 9500, discount: 500, interest: 0, fine: 0 },
      10000,
      10000,
      "",
    ],
    [
      "one cent above the balance",
      { amount: 801, discount: 0, interest: 0, fine: 0 },
      800,
      0,
      "Baixa acima do saldo do título.",
    ],
    [
      "charges eat the payment",
      { amount: 100, discount: 0, interest: 60, fine: 40 },
      800,
      0,
      "Baixa e amortização devem ser positivas.",
    ],
    [
      "nothing paid",
      { amount: 0, discount: 100, interest: 0, fine: 0 },
      800,
      0,
      "Baixa e amortização devem ser positivas.",
    ],
  ])("%s", (_name, figures, balance, value, message) => {
    if (message) expect(() => amortisation(figures, balance)).toThrow(message);
    else expect(amortisation(figures, balance)).toBe(value);
  });
});

describe("cash flow", () => {
  it("splits the period's entries by confirmation and counts sales receipts and card fees", () => {
    const data = snapshot({
      records: [
        title("receivable", "r1", 5000, "2026-05-10"),
        title("payable", "p1", 3000, "2026-05-20", 1000),
        title("payable", "p2", 9000, "2026-06-20"),
        title("payable", "p3", 700, "2026-05-05", 0, { status: "cancelled" }),
        {
          kind: "account",
          id: "a1",
          revision: 1,
          allocated_cents: 0,
          document: { name: "A", opening_cents: 10000, active: true },
        },
      ],
      entries: [
        {
          id: "e1",
          operation: "o1",
          account_id: "a1",
          title_kind: "payable",
          title_id: "p1",
          amount_cents: -1000,
          principal_cents: 1000,
          date: "2026-05-02",
          reverses: null,
          document: {},
        },
        {
          id: "e2",
          operation: "o2",
          account_id: "a1",
          title_kind: "receivable",
          title_id: "r1",
          amount_cents: 2000,
          principal_cents: 2000,
          date: "2026-05-03",
          reverses: null,
          document: {},
        },
        {
          id: "e3",
          operation: "o3",
          account_id: "a1",
          title_kind: null,
          title_id: null,
          amount_cents: -400,
          principal_cents: 0,
          date: "2026-05-04",
          reverses: null,
          document: {},
        },
        {
          id: "e0",
          operation: "o0",
          account_id: "a1",
          title_kind: "receivable",
          title_id: "r1",
          amount_cents: 600,
          principal_cents: 600,
          date: "2026-04-30",
          reverses: null,
          document: {},
        },
      ],
      audit: [{ operation: "o1", state: "synced", error: null, event: null }],
      sales_receipts: [
        { date: "2026-05-02", confirmed: true, components: { pix: 500, cash: 300 } },
        { date: "2026-05-02", confirmed: false, components: { debit: 200 } },
        { date: "2026-06-02", confirmed: true, components: { pix: 9 } },
      ],
      card_settlements: [
        { received_on: "2026-05-15", fee_cents: 70 },
        { received_on: "2026-06-15", fee_cents: 1 },
      ],
    });
    expect(cash_flow(data, "2026-05-01", "2026-05-31")).toEqual({
      predicted_in: 5000,
      predicted_out: 2000,
      confirmed_in: 800,
      confirmed_out: 1000,
      local_in: 2200,
      local_out: 70,
      initial_balance: 10600,
      final_balance: 10600 - 1000 + 2000 - 400,
    });
    // Open ends: everything counts and the initial balance is the openings alone.
    expect(cash_flow(data, "", "").initial_balance).toBe(10000);
  });

  it("fails a sum past the safe range", () => {
    const data = snapshot({
      sales_receipts: [
        {
          date: "2026-05-02",
          confirmed: true,
          components: { pix: Number.MAX_SAFE_INTEGER, cash: 1 },
        },
      ],
    });
    expect(() => cash_flow(data, "", "")).toThrow("Valor acima do limite.");
  });
});

describe("situations and rows", () => {
  it.each([
    [
      "cancelled",
      title("receivable", "x", 100, "2026-05-01", 0, { status: "cancelled" }),
      "Cancelada",
    ],
    ["paid", title("receivable", "x", 100, "2026-05-01", 100), "Paga"],
    ["overdue and partial", title("receivable", "x", 100, "2026-05-01", 40), "Vencida / parcial"],
    ["overdue", title("receivable", "x", 100, "2026-05-01"), "Vencida"],
    ["partial", title("receivable", "x", 100, "2026-06-01", 40), "Parcial"],
    ["pending", title("receivable", "x", 100, "2026-06-01"), "Pendente"],
  ])("%s", (_name, record, label) => {
    expect(situation_label(record, "2026-05-10")).toBe(label);
  });

  it('lists "Vencida / parcial" under Vencida and orders by due date, undated last', () => {
    const data = snapshot({
      records: [
        title("receivable", "b", 100, "2026-05-01", 40),
        title("receivable", "a", 100, "2026-05-01"),
        title("receivable", "c", 100, "sem data"),
        title("receivable", "d", 100, "2026-04-01"),
      ],
    });
    const filters = { ...empty_filters("receivable"), situation: "Vencida" };
    expect(title_rows(data, "receivable", filters, "2026-05-10").map((r) => r.id)).toEqual([
      "d",
      "a",
      "b",
    ]);
    expect(
      title_rows(data, "receivable", empty_filters("receivable"), "2026-05-10").map((r) => r.id),
    ).toEqual(["d", "a", "b", "c"]);
  });
});

describe("CSV", () => {
  it.each([
    ["plain", "Aluguel", '"Aluguel"'],
    ["a minus sign", "-100", `"'-100"`],
    ["an equals sign", "=1+1", `"'=1+1"`],
    ["a plus, an at, a tab, a carriage return", "+x", `"'+x"`],
    ["an at", "@SUM", `"'@SUM"`],
    ["a tab", "\tx", `"'\tx"`],
    ["inner quotes", 'a "b"', '"a ""b"""'],
  ])("guards %s", (_name, value, cell) => {
    expect(csv_cell(value)).toBe(cell);
  });

  it("writes a byte-order mark, semicolons and CR LF", () => {
    const text = titles_csv([title("payable", "x", 12345, "2026-05-10", 45)], "2026-05-01");
    expect(text.startsWith('\ufeff"Tipo";"Descrição"')).toBe(true);
    expect(text.split("\r\n")[1]).toBe(
      '"payable";"x";"P";"10/05/2026";"123.45";"0.45";"123.00";"Parcial"',
    );
  });
});

describe("card fees", () => {
  const row = (fee: number, gross: number): CardFeeRow => ({
    id: "x",
    received_on: "2026-05-02",
    method: "debit",
    gross_cents: gross,
    fee_cents: fee,
    net_cents: gross - fee,
    sale: "",
    session: "",
    terminal: "",
    captured_terminal: "",
    reference: "",
    provider: "",
  });
  it("computes the effective rate, 0 without gross", () => {
    expect(rate_of(0, 0)).toBe(0);
    expect(rate_label(card_fee_totals([]).rate)).toBe("0%");
    const totals = card_fee_totals([row(200, 10000), row(50, 5000)]);
    expect(totals).toEqual({
      gross: 15000,
      fee: 250,
      net: 14750,
      count: 2,
      rate: (250 / 15000) * 100,
    });
    expect(rate_label(totals.rate)).toBe("1,67%");
  });
  it.each([
    ["today", "2026-05-10", "2026-05-10"],
    ["week", "2026-05-04", "2026-05-10"],
    ["month", "2026-05-01", "2026-05-10"],
  ] as const)("the preset %s", (preset, from, to) => {
    expect(preset_period(preset, "2026-05-10")).toEqual({ from, to });
  });
});
