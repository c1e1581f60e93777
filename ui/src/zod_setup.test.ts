// No schema of the interface asks for eval: with the window's setting, parsing an object neither
// compiles nor probes with the Function constructor.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { z } from "./zod_setup";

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

  it("are all made from the configured library: no module of the interface imports it by itself", () => {
    const root = import.meta.dirname;
    const sources = (dir: string): string[] =>
      readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) return sources(path);
        return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
      });
    const direct = sources(root)
      .filter((file) =>
        /^import\s+(?!type\b)[^;]*from\s+"zod(\/[^"]*)?";/m.test(readFileSync(file, "utf8")),
      )
      .map((file) => relative(root, file));
    expect(direct).toEqual(["zod_setup.ts"]);
  });
});
