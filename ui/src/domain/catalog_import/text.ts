// The texts the import compares and writes: a cell's normalised text, a header's key and the CSV
// of the error report.

export type CellValue = string | number | boolean | null | undefined;

// The cell as text (numbers written out, empty for none), trimmed, every run of white space one
// blank, upper-cased. Portuguese has no casing rule of its own, so the default mapping is the
// Brazilian one, and far cheaper per call than the locale-aware form.
export function normalise_import_text(cell: CellValue): string {
  if (cell === null || cell === undefined) return "";
  return String(cell).trim().split(/\s+/u).join(" ").toUpperCase();
}

// What a header is recognised by: its normalised text without accents, letters A to Z and digits only.
export function header_key(cell: CellValue): string {
  return normalise_import_text(cell)
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/[^A-Z0-9]/g, "");
}

// The string kept for this text, so equal texts kept in many places are one string in memory.
export function shared_text(texts: Map<string, string>, text: string): string {
  const first = texts.get(text);
  if (first !== undefined) return first;
  texts.set(text, text);
  return text;
}

const FORMULA_START = /^\s*[=+@-]/u;

// A byte-order mark, then rows joined by CR LF, cells by ";", each cell in double quotes with
// inner quotes doubled; a cell a spreadsheet would take for a formula starts with an apostrophe.
export function csv_text(rows: readonly (readonly CellValue[])[]): string {
  const cell = (value: CellValue) => {
    const text = value === null || value === undefined ? "" : String(value);
    const safe = FORMULA_START.test(text) ? `'${text}` : text;
    return `"${safe.replace(/"/g, '""')}"`;
  };
  return "\ufeff" + rows.map((row) => row.map(cell).join(";")).join("\r\n");
}
