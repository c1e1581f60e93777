// No schema of the interface asks for eval: with the window's setting, parsing an object neither
// compiles nor probes with the Function constructor.
import { afterEach, describe, expect, it, vi } from "vitest";
import "./zod_setup";
import { z } from "zod";

afterEach(() => vi.unstubAllGlobals());

describe("schemas under the content security policy", () => {
  it("parse objects without the Function constructor", () => {
    const original = globalThis.Function;
    const asked = vi.fn((...args: string[]) => original(...args));
    vi.stubGlobal("Function", asked);
    const Row = z.object({
      id: z.string(),
      count: z.number(),
      nested: z.object({ ok: z.boolean() }),
    });
    for (let i = 0; i < 3; i += 1) {
      expect(Row.parse({ id: "a", count: i, nested: { ok: true } })).toEqual({
        id: "a",
        count: i,
        nested: { ok: true },
      });
    }
    expect(asked).not.toHaveBeenCalled();
  });
});
