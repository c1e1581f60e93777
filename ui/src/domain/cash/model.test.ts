import { describe, expect, it } from "vitest";
import { parse_money_text } from "../../kit/money";
import {
  bank_comparison,
  cash_in_review,
  local_check,
  parse_signed_money_text,
  read_overview,
  terminal_name,
  type BankSummary,
  type CardSummary,
} from "./model";

describe("the money-text rule of the cash amounts", () => {
  it.each([
    ["0,00", 0, 0],
    ["R$ 1.234,56", 123456, 123456],
    ["R$1234,5", 123450, 123450],
    ["  12.5 ", 1250, 1250],
    ["1.234.567,00", 123456700, 123456700],
    ["-0,50", null, -50],
    ["-R$ 5", null, -500],
    ["-1.234,00", null, -123400],
    ["-0", null, 0],
    ["1,234", null, null],
    ["1.2.3", null, null],
    ["1.234", null, null],
    ["--5", null, null],
    ["5-", null, null],
    ["", null, null],
    ["R$", null, null],
    ["99999999999999999", null, null],
  ])("%j", (text, unsigned, signed) => {
    expect(parse_money_text(text)).toBe(unsigned);
    expect(parse_signed_money_text(text)).toBe(signed);
  });
});

function bank(over: Partial<BankSummary> = {}): BankSummary {
  return {
    receipts: {},
    pending_receipts: {},
    refund_receipts: {},
    confirmed_cents: 0,
    pending_cents: 0,
    ...over,
  };
}

function card(net: number, gross: number, debit = 0, credit = 0): CardSummary {
  return {
    gross_cents: gross,
    net_cents: net,
    fee_cents: gross - net,
    methods: { debit: { gross_cents: debit }, credit: { gross_cents: credit } },
  };
}

const DEBIT = { debit: true, credit: false };
const CREDIT = { debit: false, credit: true };
const NONE = { debit: false, credit: false };
const BOTH = { debit: true, credit: true };

describe("bank comparison", () => {
  interface Case {
    name: string;
    bank: BankSummary;
    card: CardSummary | null;
    ticked: { debit: boolean; credit: boolean };
    typed: number | null;
    expect: {
      gross: number;
      expected: number;
      comparable: boolean;
      fee: number;
      pending: number;
      difference: number | null;
    };
  }
  const worked = bank({ receipts: { pix: 10000, debit: 20000 } });
  const cases: Case[] = [
    {
      name: "the worked example: debit received with a fee of 500",
      bank: worked,
      card: null,
      ticked: DEBIT,
      typed: 29500,
      expect: {
        gross: 20000,
        expected: 30000,
        comparable: true,
        fee: 500,
        pending: 0,
        difference: 0,
      },
    },
    {
      name: "credit ticked instead: the debit stays pending and the gap is a difference",
      bank: worked,
      card: null,
      ticked: CREDIT,
      typed: 29500,
      expect: {
        gross: 0,
        expected: 10000,
        comparable: true,
        fee: 0,
        pending: 20000,
        difference: 19500,
      },
    },
    {
      name: "more than the gross in the bank",
      bank: worked,
      card: null,
      ticked: DEBIT,
      typed: 30001,
      expect: {
        gross: 20000,
        expected: 30000,
        comparable: false,
        fee: 0,
        pending: 0,
        difference: 1,
      },
    },
    {
      name: "no card ticked: any non-negative bank value, no fee",
      bank: bank({ receipts: { pix: 1000 } }),
      card: null,
      ticked: NONE,
      typed: 0,
      expect: { gross: 0, expected: 1000, comparable: true, fee: 0, pending: 0, difference: -1000 },
    },
    {
      name: "pending receipts and earlier settlements count",
      bank: bank({ receipts: { pix: 500, debit: 1200 }, pending_receipts: { debit: 300 } }),
      card: card(1100, 1200, 1200),
      ticked: BOTH,
      typed: 1880,
      expect: { gross: 300, expected: 1900, comparable: true, fee: 20, pending: 0, difference: 0 },
    },
    {
      name: "card refunds are taken off",
      bank: bank({ receipts: { debit: 800 }, refund_receipts: { debit: 200 } }),
      card: null,
      ticked: DEBIT,
      typed: 780,
      expect: { gross: 1000, expected: 800, comparable: true, fee: 20, pending: 0, difference: 0 },
    },
    {
      name: "a negative bank value without a refund",
      bank: bank({ receipts: { pix: 0 } }),
      card: null,
      ticked: BOTH,
      typed: -50,
      expect: { gross: 0, expected: 0, comparable: false, fee: 0, pending: 0, difference: -50 },
    },
    {
      name: "a negative bank value with a refund recorded",
      bank: bank({ refund_receipts: { pix: 100 } }),
      card: null,
      ticked: BOTH,
      typed: -50,
      expect: { gross: 0, expected: 0, comparable: true, fee: 0, pending: 0, difference: -50 },
    },
    {
      name: "settled beyond what the terminal recorded",
      bank: bank({ receipts: { debit: 20000 } }),
      card: card(24000, 25000, 25000),
      ticked: DEBIT,
      typed: 24000,
      expect: {
        gross: -5000,
        expected: 19000,
        comparable: false,
        fee: 0,
        pending: 0,
        difference: 5000,
      },
    },
    {
      name: "negative PIX without a PIX refund",
      bank: bank({ receipts: { pix: -100 } }),
      card: null,
      ticked: NONE,
      typed: 0,
      expect: { gross: 0, expected: -100, comparable: false, fee: 0, pending: 0, difference: 100 },
    },
    {
      name: "nothing typed",
      bank: worked,
      card: null,
      ticked: DEBIT,
      typed: null,
      expect: {
        gross: 20000,
        expected: 30000,
        comparable: false,
        fee: 0,
        pending: 0,
        difference: null,
      },
    },
  ];
  it.each(cases)("$name", (c) => {
    expect(bank_comparison(c.bank, c.card, c.ticked, c.typed)).toMatchObject(c.expect);
  });

  it("sends the bank value, the expectation and the ticked methods in their order", () => {
    const comparison = bank_comparison(worked, null, BOTH, 29500);
    expect(local_check(comparison, BOTH, 29500)).toEqual({
      bank_counted_cents: 29500,
      bank_expected_basis: "closing_cards",
      bank_expected_cents: 30000,
      card_received_methods: ["debit", "credit"],
      card_same_receipts_confirmed: true,
    });
    expect(local_check(comparison, CREDIT, 1).card_received_methods).toEqual(["credit"]);
  });
});

describe("reading the overview", () => {
  const session = (id: string, status: string) => ({
    id,
    status,
    terminal_id: "t",
    summary: {},
    opened_at: "2026-05-01T10:00:00Z",
  });
  it("knows review by a session or by an operation in error or conflict", () => {
    const base = {
      configuration: { terminal_id: "t", revision: 0 },
      terminal: "t",
      terminals: [],
      active: null,
    };
    const read = (sessions: unknown[], issues: unknown[]) =>
      read_overview({ ...base, sessions, issues });
    expect(cash_in_review(read([session("a", "open")], []))).toBe(false);
    expect(
      cash_in_review(
        read([session("a", "open")], [{ state: "pending", event: { action: "supply" } }]),
      ),
    ).toBe(false);
    expect(cash_in_review(read([session("a", "review")], []))).toBe(true);
    expect(cash_in_review(read([], [{ state: "conflict", event: null, error: "x" }]))).toBe(true);
    expect(() => read_overview("cash_closed")).toThrow();
  });

  it("names terminals by name or by the first eight characters of the id", () => {
    const overview = read_overview({
      sessions: [],
      terminals: [{ id: "0a1b2c3d-aaaa", name: "Balcão" }, { id: "no-name" }],
    });
    expect(terminal_name(overview, "0a1b2c3d-aaaa")).toBe("Balcão");
    expect(terminal_name(overview, "9f8e7d6c-5b4a")).toBe("Terminal 9f8e7d6c");
  });
});
