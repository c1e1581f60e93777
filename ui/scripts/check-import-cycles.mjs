// Fails when the modules of src/ import each other in a circle. Every relative import counts:
// static, type-only, re-exports and import() alike, since each is a dependency of the module that
// writes it. Package imports and non-TypeScript files (styles, images) are not followed.
//
//   node scripts/check-import-cycles.mjs [folder]   (src/ beside this script by default)
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src"));
const SOURCE = /\.(ts|tsx)$/;

function sources(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return SOURCE.test(name) && !name.endsWith(".d.ts") ? [path] : [];
  });
}

// The text with its comments blanked, strings and regular expressions kept, so that an import
// in a comment is not read and a "//" inside a string is not taken for a comment.
export function without_comments(text) {
  let out = "";
  let i = 0;
  let last = ""; // the last character of code that is not white space
  while (i < text.length) {
    const c = text[i];
    const next = text[i + 1];
    if (c === "/" && next === "/") {
      while (i < text.length && text[i] !== "\n") i += 1;
      continue;
    }
    if (c === "/" && next === "*") {
      const end = text.indexOf("*/", i + 2);
      const stop = end < 0 ? text.length : end + 2;
      out += text.slice(i, stop).replace(/[^\n]/g, " ");
      i = stop;
      continue;
    }
    const regex = c === "/" && (last === "" || "(,=:[!&|?{};+-*%<>~^".includes(last));
    if (c === '"' || c === "'" || c === "`" || regex) {
      const start = i;
      let klass = false;
      i += 1;
      while (i < text.length) {
        const d = text[i];
        if (d === "\\") {
          i += 2;
          continue;
        }
        if (regex && d === "[") klass = true;
        else if (regex && d === "]") klass = false;
        else if (d === c && !klass) break;
        else if (d === "\n" && c !== "`") break;
        i += 1;
      }
      i += 1;
      out += text.slice(start, i);
      last = c;
      continue;
    }
    out += c;
    if (!/\s/.test(c)) last = c;
    i += 1;
  }
  return out;
}

const STATIC =
  /(?:^|[;}\n])\s*(?:import|export)\s+(?:type\s+)?(?:[^;"'`]*?\sfrom\s*)?["']([^"']+)["']/g;
const DYNAMIC = /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g;

function specifiers(text) {
  const code = without_comments(text);
  return [...code.matchAll(STATIC), ...code.matchAll(DYNAMIC)].map((m) => m[1]);
}

function resolve_import(from, specifier) {
  if (!specifier.startsWith("./") && !specifier.startsWith("../")) return null;
  const base = resolve(dirname(from), specifier);
  for (const path of [
    base,
    `${base}.ts`,
    `${base}.tsx`,
    join(base, "index.ts"),
    join(base, "index.tsx"),
  ]) {
    if (SOURCE.test(path) && existsSync(path) && statSync(path).isFile()) return path;
  }
  return null;
}

export function import_graph(folder) {
  const graph = new Map();
  for (const file of sources(folder)) {
    const targets = specifiers(readFileSync(file, "utf8"))
      .map((s) => resolve_import(file, s))
      .filter((path) => path !== null);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// The strongly connected groups of more than one module, or of one that imports itself (Tarjan).
export function cycles(graph) {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const on_stack = new Set();
  const found = [];
  const visit = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    on_stack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (on_stack.has(next)) {
        low.set(node, Math.min(low.get(node), index.get(next)));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group = [];
    let member;
    do {
      member = stack.pop();
      on_stack.delete(member);
      group.push(member);
    } while (member !== node);
    if (group.length > 1 || (graph.get(node) ?? []).includes(node)) found.push(group);
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return found;
}

// One circle through the group, from its first module back to it, for the report.
function circle(graph, group) {
  const members = new Set(group);
  const start = [...group].sort()[0];
  const seen = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const node = queue.shift();
    for (const next of graph.get(node) ?? []) {
      if (next === start) {
        const path = [start];
        for (let at = node; at !== null && at !== start; at = seen.get(at)) path.splice(1, 0, at);
        return [...path, start];
      }
      if (members.has(next) && !seen.has(next)) {
        seen.set(next, node);
        queue.push(next);
      }
    }
  }
  return [start, start];
}

// Run as a script, not when another check imports its readers.
if (resolve(process.argv[1] ?? "") === fileURLToPath(import.meta.url)) {
  const graph = import_graph(root);
  const found = cycles(graph);
  if (found.length) {
    process.stderr.write(`Import cycles in ${relative(process.cwd(), root) || "."}:\n`);
    for (const group of found) {
      const names = circle(graph, group).map((f) => relative(root, f));
      process.stderr.write(`  ${names.join(" → ")}\n`);
      if (group.length > names.length - 1) {
        const others = group.filter((f) => !names.includes(relative(root, f)));
        process.stderr.write(
          `    (also in the same circle: ${others
            .map((f) => relative(root, f))
            .sort()
            .join(", ")})\n`,
        );
      }
    }
    process.exit(1);
  }
  process.stdout.write(
    `No import cycle among the ${graph.size} modules of ${relative(process.cwd(), root) || "."}.\n`,
  );
}
