// Fails when a module of src/ imports one above its own layer, or one of another folder of its
// layer's "/*" line (a screen, a window), as ../docs/ui-layers.txt lists them from the ground up.
// Every relative import counts, of any file: static, type-only, re-exports, import() and styles.
// Prints each such import with its file and line.
//
//   node scripts/check-layers.mjs [src folder] [layers file]
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { without_comments } from "./check-import-cycles.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(process.argv[2] ?? join(here, "..", "src"));
const layers_file = resolve(process.argv[3] ?? join(here, "..", "..", "docs", "ui-layers.txt"));

// Each line's path and rank; a "/*" line is a set of side-by-side folders.
const entries = readFileSync(layers_file, "utf8")
  .split("\n")
  .map((line) => line.trim())
  .filter((line) => line && !line.startsWith("#"))
  .map((line, rank) => ({ path: line.replace(/\/\*$/, ""), rank, sides: line.endsWith("/*") }));

function all_files(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? all_files(path) : [path];
  });
}

// Tests, the fixtures they draw from, their fakes and the contract's type check.
const outside = (file) =>
  /\.test\.tsx?$/.test(file) ||
  /(^|[_/])fixture\.tsx?$/.test(file) ||
  file.startsWith(`test${sep}`) ||
  file.endsWith(".typecheck.ts");

// The unit a file of src/ belongs to: its line, and for a "/*" line the folder inside it.
function unit_of(file) {
  const parts = file.split(sep);
  let found = null;
  for (const entry of entries) {
    const path = entry.path.split("/");
    if (path.every((p, i) => parts[i] === p) && (found === null || path.length > found.depth)) {
      const name = entry.sides && parts.length > path.length + 1 ? parts[path.length] : null;
      found = {
        ...entry,
        depth: path.length,
        name,
        label: name ? `${entry.path}/${name}` : entry.path,
      };
    }
  }
  if (found?.sides && found.name === null) return null; // a loose file beside the folders
  return found;
}

const IMPORT =
  /(?:^|[;}\n])\s*(?:import|export)\s+(?:type\s+)?(?:[^;"'`]*?\sfrom\s*)?["']([^"']+)["']|\bimport\s*\(\s*["']([^"']+)["']\s*\)/g;

function target_of(from, specifier) {
  const base = resolve(dirname(from), specifier);
  for (const path of [
    base,
    `${base}.ts`,
    `${base}.tsx`,
    join(base, "index.ts"),
    join(base, "index.tsx"),
  ]) {
    if (existsSync(path) && statSync(path).isFile()) return path;
  }
  return null;
}

const problems = [];
let count = 0;
for (const path of all_files(root).sort()) {
  const file = relative(root, path);
  if (outside(file)) continue;
  const unit = unit_of(file);
  if (!unit) {
    problems.push(`src/${file} stands on no line of ${relative(process.cwd(), layers_file)}`);
    continue;
  }
  if (!/\.(ts|tsx)$/.test(file)) continue;
  const code = without_comments(readFileSync(path, "utf8"));
  for (const match of code.matchAll(IMPORT)) {
    const specifier = match[1] ?? match[2];
    if (!specifier.startsWith("./") && !specifier.startsWith("../")) continue;
    count += 1;
    const line = code.slice(0, match.index + match[0].indexOf(specifier)).split("\n").length;
    const at = `src/${file}:${line}`;
    const target_path = target_of(path, specifier);
    if (!target_path) {
      problems.push(`${at} imports ${specifier}, which names no file`);
      continue;
    }
    const target_file = relative(root, target_path);
    const target = outside(target_file) ? null : unit_of(target_file);
    if (!target) {
      problems.push(`${at} imports src/${target_file}, which stands outside the layers`);
    } else if (target.rank > unit.rank) {
      problems.push(
        `${at}: ${unit.label} imports src/${target_file}, in ${target.label}, a layer above it`,
      );
    } else if (target.rank === unit.rank && target.name !== unit.name) {
      problems.push(
        `${at}: ${unit.label} imports src/${target_file}, inside ${target.label} beside it`,
      );
    }
  }
}
if (problems.length) {
  process.stderr.write(`Imports against the layers of ${relative(process.cwd(), root) || "."}:\n`);
  for (const problem of problems) process.stderr.write(`  ${problem}\n`);
  process.exit(1);
}
process.stdout.write(
  `Each of the ${count} imports of ${relative(process.cwd(), root) || "."} points down its layers.\n`,
);
