import { describe, expect, it } from "vitest";
import {
  choose_slot,
  DEFAULT_SHORTCUTS,
  key_list,
  move_slot,
  read_stored_shortcuts,
  shortcut_for_fkey,
  type ShortcutKey,
} from "./shortcuts";

const stored: ShortcutKey[] = ["sale", "order", "product", "orders", "missing", "cash"];

describe("home shortcuts", () => {
  it("swaps two slots when a slot takes a key another holds", () => {
    // Slot 2 takes the key of slot 5.
    expect(choose_slot(stored, 1, "missing")).toEqual([
      "sale",
      "missing",
      "product",
      "orders",
      "order",
      "cash",
    ]);
    expect(choose_slot(stored, 0, "reports")).toEqual([
      "reports",
      "order",
      "product",
      "orders",
      "missing",
      "cash",
    ]);
    expect(move_slot(stored, 0, -1)).toEqual(stored);
    expect(move_slot(stored, 5, 1)).toEqual(stored);
    expect(move_slot(stored, 2, 1)).toEqual([
      "sale",
      "order",
      "orders",
      "product",
      "missing",
      "cash",
    ]);
  });

  it("puts rapid first for the function keys and finds keys outside the stored list only through it", () => {
    expect(key_list(stored)[0]).toBe("rapid");
    expect(shortcut_for_fkey(stored, "F2")?.key).toBe("rapid");
    expect(shortcut_for_fkey(stored, "F6")?.key).toBe("product");
    expect(shortcut_for_fkey(stored, "F12")).toBeNull();
    expect(
      shortcut_for_fkey(["customers", "reports", "settings", "orders", "missing", "cash"], "F3"),
    ).toBeNull();
  });

  it.each([
    [
      {
        shortcuts: {
          revision: 4,
          document: { shortcuts: ["cash", "sale", "order", "orders", "missing", "reports"] },
        },
        conflicts: 0,
      },
      {
        list: ["cash", "sale", "order", "orders", "missing", "reports"],
        revision: 4,
        conflicts: false,
      },
    ],
    [
      { shortcuts: { revision: 0, document: null }, conflicts: 2 },
      { list: [...DEFAULT_SHORTCUTS], revision: 0, conflicts: true },
    ],
    [
      {
        shortcuts: {
          revision: 3,
          document: { shortcuts: ["sale", "sale", "order", "orders", "missing", "cash"] },
        },
      },
      { list: [...DEFAULT_SHORTCUTS], revision: 3, conflicts: false },
    ],
    [
      {
        shortcuts: {
          revision: 3,
          document: { shortcuts: ["rapid", "sale", "order", "orders", "missing", "cash"] },
        },
      },
      { list: [...DEFAULT_SHORTCUTS], revision: 0, conflicts: false },
    ],
    [null, { list: [...DEFAULT_SHORTCUTS], revision: 0, conflicts: false }],
  ])("reads the stored list from %j", (answer, expected) => {
    expect(read_stored_shortcuts(answer)).toEqual(expected);
  });
});
