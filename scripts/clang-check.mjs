// Compiles every file of a build folder's compile_commands.json once more with clang, syntax only
// (see clang-check.sh). Usage: node scripts/clang-check.mjs <build folder> <jobs>
//
// Most of the time goes to the same system headers in every file, so the files that share their
// language options share one precompiled prelude of them (the JSON library and the standard
// library). A file that fails with the prelude is checked again without it, and only that answer
// counts.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const [folder, jobsText] = process.argv.slice(2);
const jobs = Math.max(1, Number.parseInt(jobsText ?? "1", 10) || 1);
const database = path.resolve(folder, "compile_commands.json");
const entries = JSON.parse(readFileSync(database, "utf8"));
// The files generated from data (the embedded interface, the permission set, the catalog page)
// are tables of bytes: nothing there differs between compilers.
const generated = path.resolve(folder, "generated") + path.sep;

const prelude = [
  "nlohmann/json.hpp",
  "algorithm",
  "array",
  "atomic",
  "chrono",
  "condition_variable",
  "cstdint",
  "filesystem",
  "fstream",
  "functional",
  "map",
  "memory",
  "mutex",
  "optional",
  "set",
  "sstream",
  "stdexcept",
  "string",
  "string_view",
  "thread",
  "unordered_map",
  "variant",
  "vector",
]
  .map((header) => `#include <${header}>\n`)
  .join("");
// Fewer files than this with the same options are not worth a prelude of their own.
const preludeMinimum = 4;

function quote(word) {
  return /^[\w@%+=:,./-]+$/.test(word) ? word : `'${word.replaceAll("'", `'\\''`)}'`;
}

// The words of a command as the shell splits them (CMake writes them for sh).
function shellWords(command) {
  const words = [];
  let word = null;
  for (let i = 0; i < command.length; i++) {
    const c = command[i];
    if (/\s/.test(c)) {
      if (word !== null) words.push(word);
      word = null;
    } else if (c === "'") {
      const end = command.indexOf("'", i + 1);
      word = (word ?? "") + command.slice(i + 1, end);
      i = end;
    } else if (c === '"') {
      word ??= "";
      for (i++; i < command.length && command[i] !== '"'; i++) {
        if (command[i] === "\\" && '"\\$`'.includes(command[i + 1])) i++;
        word += command[i];
      }
    } else {
      if (c === "\\") i++;
      word = (word ?? "") + command[i];
    }
  }
  if (word !== null) words.push(word);
  return words;
}

// The options that a precompiled header must share with the file that uses it: everything but
// the compiler, the input and output, include folders, macros, warnings and debug information.
function languageOptions(words) {
  const kept = [];
  for (let i = 1; i < words.length; i++) {
    const word = words[i];
    if (["-o", "-c", "-I", "-isystem", "-MF", "-MT", "-MQ", "-include"].includes(word)) i++;
    else if (!/^-(I|isystem|D|U|W|g|M)/.test(word)) kept.push(word);
  }
  return kept.join(" ");
}

// The GCC build's precompiled header (CMakeLists.txt, VEXUL_PRECOMPILED_HEADERS) is left out:
// clang would take GCC's .gch beside it for one of its own and fail, and without it a file that
// leans on the header for an include of its own is reported here.
function withoutBuildHeader(words) {
  const kept = [];
  for (let i = 0; i < words.length; i++) {
    if (words[i] === "-include" && /cmake_pch\.hxx$/.test(words[i + 1] ?? "")) i++;
    else if (!["-Winvalid-pch", "-fpch-preprocess"].includes(words[i])) kept.push(words[i]);
  }
  return kept;
}

function run(command, cwd) {
  return new Promise((resolve) => {
    const child = spawn("sh", ["-c", command], { cwd, stdio: ["ignore", "ignore", "pipe"] });
    let diagnostics = "";
    child.stderr.on("data", (chunk) => (diagnostics += chunk));
    child.on("close", (code, signal) => resolve({ ok: code === 0 && !signal, diagnostics }));
  });
}

async function inParallel(items, work) {
  const results = [];
  let next = 0;
  async function worker() {
    while (next < items.length) {
      const at = next++;
      results[at] = await work(items[at]);
    }
  }
  await Promise.all(Array.from({ length: Math.min(jobs, items.length) }, worker));
  return results;
}

const started = Date.now();
const scratch = mkdtempSync(path.join(tmpdir(), "clang-check-"));
try {
  const work = entries
    .filter((entry) => !path.resolve(entry.directory, entry.file).startsWith(generated))
    .map((entry) => {
      const words = withoutBuildHeader(entry.arguments ?? shellWords(entry.command));
      const cpp = !/\.c$/.test(entry.file);
      // The entry's own command with clang in the compiler's place; no output file is written.
      // The build's GCC-only warning options (-Wno-restrict) mean nothing to clang: not reported.
      const command = [cpp ? "clang++" : "clang", ...words.slice(1), "-Wno-unknown-warning-option"]
        .map(quote)
        .join(" ");
      return {
        entry,
        command: `${command} -fsyntax-only`,
        options: cpp ? languageOptions(words) : null,
      };
    });

  const counts = new Map();
  for (const item of work) {
    if (item.options !== null) counts.set(item.options, (counts.get(item.options) ?? 0) + 1);
  }
  const header = path.join(scratch, "prelude.hpp");
  writeFileSync(header, prelude);
  const shared = [...counts]
    .filter(([, count]) => count >= preludeMinimum)
    .map(([options]) => options);
  const preludes = new Map();
  await inParallel(shared, async (options) => {
    const pch = path.join(scratch, `prelude-${shared.indexOf(options)}.pch`);
    const made = await run(
      `clang++ ${options} -fpch-instantiate-templates -x c++-header ${quote(header)} -o ${quote(pch)}`,
      scratch,
    );
    if (made.ok) preludes.set(options, pch);
    else process.stdout.write(`clang-check: no prelude for ${options}:\n${made.diagnostics}`);
  });

  const results = await inParallel(work, async (item) => {
    const pch = preludes.get(item.options);
    let result = pch
      ? await run(`${item.command} -include-pch ${quote(pch)}`, item.entry.directory)
      : null;
    if (!result || !result.ok) result = await run(item.command, item.entry.directory);
    if (result.diagnostics) process.stdout.write(result.diagnostics);
    return { file: item.entry.file, ...result };
  });

  const failed = results.filter((result) => !result.ok);
  const warnings = results.reduce(
    (sum, result) => sum + (result.diagnostics.match(/ warning: /g) ?? []).length,
    0,
  );
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  console.log(
    `clang-check: ${results.length} files in ${seconds} s (${preludes.size} preludes), ` +
      `${failed.length} failed, ${warnings} warnings`,
  );
  for (const result of failed) console.log(`clang-check: failed ${result.file}`);
  process.exitCode = results.length === 0 || failed.length > 0 ? 1 : 0;
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
