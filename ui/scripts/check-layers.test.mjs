// The layer check against small trees of its own: what it refuses, with the file and the line,
// and what it lets through.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";

const script = join(import.meta.dirname, "check-layers.mjs");
const LAYERS = ["# ground first", "kit", "domain/cash", "screens/*", "app", ""].join("\n");
let folder = "";

function check(files) {
  folder = mkdtempSync(join(tmpdir(), "layers-"));
  const src = join(folder, "src");
  const base = {
    "kit/money.ts": "export const cents = 1;\n",
    "domain/cash/model.ts":
      'import { cents } from "../../kit/money";\nexport const open = cents;\n',
    "screens/cash/screen.tsx":
      'import { open } from "../../domain/cash/model";\nexport default open;\n',
    "screens/home/screen.tsx": "export default 1;\n",
    "app/root.ts": 'export const home = () => import("../screens/home/screen");\n',
  };
  for (const [path, text] of Object.entries({ ...base, ...files })) {
    mkdirSync(dirname(join(src, path)), { recursive: true });
    writeFileSync(join(src, path), text);
  }
  writeFileSync(join(folder, "layers.txt"), LAYERS);
  const run = spawnSync(process.execPath, [script, src, join(folder, "layers.txt")], {
    cwd: folder,
    encoding: "utf8",
  });
  return { status: run.status, text: run.stdout + run.stderr };
}

afterEach(() => {
  if (folder) rmSync(folder, { recursive: true, force: true });
  folder = "";
});

describe("check-layers", () => {
  it("lets imports down the layers through", () => {
    const { status, text } = check({});
    expect(text).toContain("points down its layers");
    expect(status).toBe(0);
  });

  it.each([
    [
      "an import up",
      { "kit/text.ts": '// why\nimport { open } from "../domain/cash/model";\n' },
      "src/kit/text.ts:2: kit imports src/domain/cash/model.ts, in domain/cash, a layer above it",
    ],
    [
      "a type-only import up",
      { "domain/cash/view.ts": 'import type { X } from "../../screens/cash/screen";\n' },
      "src/domain/cash/view.ts:1: domain/cash imports src/screens/cash/screen.tsx",
    ],
    [
      "an import() into another screen",
      { "screens/home/menu.ts": 'export const c = () => import("../cash/screen");\n' },
      "src/screens/home/menu.ts:1: screens/home imports src/screens/cash/screen.tsx, inside screens/cash beside it",
    ],
    [
      "a style of a layer above",
      { "screens/cash/cash.css": "", "kit/list.ts": 'import "../screens/cash/cash.css";\n' },
      "src/kit/list.ts:1: kit imports src/screens/cash/cash.css, in screens/cash, a layer above it",
    ],
    [
      "a file on no line",
      { "screens/loose.tsx": "export default 1;\n" },
      "src/screens/loose.tsx stands on no line",
    ],
    [
      "an import of a test's fake",
      { "test/fake.ts": "export const f = 1;\n", "kit/f.ts": 'export * from "../test/fake";\n' },
      "src/kit/f.ts:1 imports src/test/fake.ts, which stands outside the layers",
    ],
  ])("refuses %s, naming the file and the line", (_, files, line) => {
    const { status, text } = check(files);
    expect(text).toContain(line);
    expect(status).toBe(1);
  });

  it("reads no import in a comment, and lets tests and their fixtures import anything", () => {
    const { status, text } = check({
      "kit/doc.ts":
        '/* import { x } from "../app/root"; */\n// import("../app/root")\nexport const t = 1;\n',
      "kit/money.test.ts": 'import { home } from "../app/root";\nvoid home;\n',
      "screens/cash/fixture.ts": 'import "../home/screen";\n',
    });
    expect(text).toContain("points down its layers");
    expect(status).toBe(0);
  });
});
