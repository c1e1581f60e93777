import { describe, expect, it } from "vitest";
import type { Payment } from "./model";
import {
  amount_due,
  cut_payments,
  dialog_figures,
  merge_by_method,
  mixed_rest,
  payments_to_send,
} from "./payments";

const pay = (
  method: Payment["method"],
  amountCents: number,
  tenderedCents = amountCents,
): Payment => ({
  method,
  amountCents,
  tenderedCents,
});

describe("the payment dialog", () => {
  it.each<
    [
      string,
      Parameters<typeof dialog_figures>,
      { valid: boolean; change: number; exceeds: boolean },
    ]
  >([
    [
      "cash tendered above the due gives change",
      ["cash", {}, "50,00", 4000],
      { valid: true, change: 1000, exceeds: false },
    ],
    [
      "cash tendered below the due",
      ["cash", {}, "30,00", 4000],
      { valid: false, change: 0, exceeds: false },
    ],
    [
      "cash without a tendered amount",
      ["cash", {}, "", 4000],
      { valid: true, change: 0, exceeds: false },
    ],
    ["PIX", ["pix", {}, "", 4000], { valid: true, change: 0, exceeds: false }],
    [
      "Misto: PIX 60 and cash 50 for 100 exceeds",
      ["mixed", { pix: "60,00", cash: "50,00" }, "50,00", 10000],
      { valid: false, change: 0, exceeds: true },
    ],
    [
      "Misto: PIX 60 and cash 40 tendered 50",
      ["mixed", { pix: "60,00", cash: "40,00" }, "50,00", 10000],
      { valid: true, change: 1000, exceeds: false },
    ],
    [
      "Misto: an unreadable field",
      ["mixed", { pix: "sessenta", cash: "100,00" }, "", 10000],
      { valid: false, change: 0, exceeds: false },
    ],
    [
      "Misto: short of the due",
      ["mixed", { pix: "60,00" }, "", 10000],
      { valid: false, change: 0, exceeds: false },
    ],
    [
      "nothing due and nothing paid",
      ["pix", {}, "", 0],
      { valid: true, change: 0, exceeds: false },
    ],
  ])("%s", (_name, args, expected) => {
    const figures = dialog_figures(...args);
    expect({ valid: figures.valid, change: figures.change, exceeds: figures.exceeds }).toEqual(
      expected,
    );
  });

  it("an empty Misto field takes the rest; the amount due follows the mode", () => {
    expect(mixed_rest({ pix: "60,00", debit: "x" }, "cash", 10000)).toBe(4000);
    expect(amount_due({ mode: "sale", total: 8000 })).toBe(8000);
    expect(amount_due({ mode: "edit", total: 8000, previousPayments: [pay("pix", 5000)] })).toBe(
      3000,
    );
    expect(
      amount_due({
        mode: "edit",
        total: 8000,
        previousPayments: [pay("pix", 5000)],
        replacePrevious: true,
      }),
    ).toBe(8000);
    expect(amount_due({ mode: "order", total: 10000, availableAdvancesCents: 2000 })).toBe(8000);
    expect(amount_due({ mode: "order", total: 10000, deductionCents: 12000 })).toBe(0);
  });
});

describe("payments sent", () => {
  const base = {
    mode: "edit" as const,
    pending: null,
    replacePrevious: false,
    refund: false,
    total: 0,
    deductionPayments: null,
  };
  it.each<[string, Parameters<typeof payments_to_send>[0], Payment[]]>([
    [
      "an edit from R$ 100 paid cash 60 and PIX 40 down to R$ 70 is cut: cash 60, PIX 10",
      {
        ...base,
        refund: true,
        total: 7000,
        previous: [pay("cash", 6000, 7000), pay("pix", 4000)],
        dialog: [],
      },
      [pay("cash", 6000, 7000), pay("pix", 1000)],
    ],
    [
      "an edit from R$ 50 by PIX up to R$ 80 paying R$ 30 cash merges by method",
      { ...base, total: 8000, previous: [pay("pix", 5000)], dialog: [pay("cash", 3000, 5000)] },
      [pay("pix", 5000), pay("cash", 3000, 5000)],
    ],
    [
      "replacing the previous payments sends the dialog's",
      {
        ...base,
        replacePrevious: true,
        total: 8000,
        previous: [pay("pix", 5000)],
        dialog: [pay("cash", 8000)],
      },
      [pay("cash", 8000)],
    ],
    [
      "the same method twice adds up",
      {
        ...base,
        total: 8000,
        previous: [pay("cash", 5000, 6000)],
        dialog: [pay("cash", 3000, 3000)],
      },
      [pay("cash", 8000, 9000)],
    ],
    [
      "a pending attempt sends exactly what it sent",
      {
        ...base,
        pending: [pay("debit", 123)],
        previous: [pay("pix", 5000)],
        dialog: [pay("cash", 1)],
      },
      [pay("debit", 123)],
    ],
    [
      "an order's advances go first, merged by method",
      {
        ...base,
        mode: "order",
        total: 10000,
        previous: [],
        dialog: [pay("pix", 5000), pay("cash", 3000)],
        deductionPayments: [pay("cash", 2000)],
      },
      [pay("cash", 5000), pay("pix", 5000)],
    ],
  ])("%s", (_name, input, expected) => {
    expect(payments_to_send(input)).toEqual(expected);
  });

  it("the cut drops payments that keep nothing", () => {
    expect(cut_payments([pay("cash", 3000), pay("pix", 3000)], 2000)).toEqual([pay("cash", 2000)]);
    expect(merge_by_method([pay("pix", 1)], [pay("cash", 2), pay("pix", 3)])).toEqual([
      pay("pix", 4),
      pay("cash", 2),
    ]);
  });
});
