// Reading an import file into its sheets: Excel workbooks through the spreadsheet library with their
// cell types, CSV as text with its delimiter. Runs inside the import worker (import-worker.ts).
import { read, utils, type WorkSheet } from "@e965/xlsx";
import { shared_text, type CellValue } from "./text";

export interface ImportSheet {
  name: string;
  rows: CellValue[][];
  display: string[][];
}

export type CsvEncoding = "utf-8" | "windows-1252";

export const FILE_LIMIT_BYTES = 33_554_432;
// A header and 50,000 products; one row more refuses the file.
const ROWS_READ = 50_002;

const DELIMITERS = [",", "\t", ";", "|"] as const;

// The most frequent delimiter outside quotes in the first 1024 characters; ties in the order
// comma, tab, semicolon, bar; comma when none occurs.
export function guess_delimiter(text: string): string {
  const counts = new Map<string, number>(DELIMITERS.map((d) => [d, 0]));
  let quoted = false;
  for (const c of text.slice(0, 1024)) {
    if (c === '"') quoted = !quoted;
    else if (!quoted && counts.has(c)) counts.set(c, counts.get(c)! + 1);
  }
  let best: string = ",";
  for (const d of DELIMITERS) if (counts.get(d)! > counts.get(best)!) best = d;
  return best;
}

// Rows of a delimited text: quoted cells may hold the delimiter, line breaks and doubled quotes;
// an empty cell is null and blank lines stay.
export function parse_delimited(text: string, delimiter: string, limit = ROWS_READ): string[][] {
  const rows: (string | null)[][] = [];
  let row: (string | null)[] = [];
  let cell = "";
  let quoted = false;
  let was_quoted = false;
  const end_cell = () => {
    row.push(cell === "" && !was_quoted ? null : cell);
    cell = "";
    was_quoted = false;
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c !== '"') cell += c;
      else if (text[i + 1] === '"') {
        cell += '"';
        i++;
      } else quoted = false;
    } else if (c === '"') {
      quoted = true;
      was_quoted = true;
    } else if (c === delimiter) end_cell();
    else if (c === "\n" || c === "\r") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      end_cell();
      rows.push(row);
      row = [];
      if (rows.length >= limit) return rows as string[][];
    } else cell += c;
  }
  if (cell !== "" || was_quoted || row.length > 0) {
    end_cell();
    rows.push(row);
  }
  return rows as string[][];
}

function too_many_rows(): never {
  throw new Error("Limite de 50.000 produtos por arquivo. Divida arquivos maiores.");
}

function csv_sheets(bytes: Uint8Array, name: string, encoding: CsvEncoding): ImportSheet[] {
  let text = new TextDecoder(encoding).decode(bytes);
  let delimiter: string;
  const first = /^sep=(.)\r?(\n|$)/u.exec(text);
  if (first) {
    delimiter = first[1];
    text = text.slice(first[0].length);
  } else delimiter = guess_delimiter(text);
  const parsed = parse_delimited(text, delimiter);
  if (parsed.length >= ROWS_READ) too_many_rows();
  const rows: CellValue[][] = parsed;
  return [
    { name: name.replace(/\.csv$/i, ""), rows, display: parsed.map((r) => r.map((c) => c ?? "")) },
  ];
}

function workbook_sheet(name: string, sheet: WorkSheet): ImportSheet {
  const ref = sheet["!ref"];
  if (ref && utils.decode_range(ref).e.r >= ROWS_READ - 1) too_many_rows();
  const rows = utils.sheet_to_json<CellValue[]>(sheet, {
    header: 1,
    raw: true,
    defval: null,
    blankrows: true,
  });
  const display = utils.sheet_to_json<string[]>(sheet, {
    header: 1,
    raw: false,
    defval: "",
    blankrows: true,
  });
  share_texts(rows, display);
  return { name, rows, display };
}

// The library makes a new string for every cell; the texts a column repeats (units, categories,
// suppliers, prices) are kept once, the same string in the rows and their display. A column that
// reaches 4,096 different texts holds codes or names, which do not repeat, and is left as it is.
const SHARED_PER_COLUMN = 4_096;

function share_texts(rows: CellValue[][], display: string[][]) {
  const columns: (Map<string, string> | null)[] = [];
  rows.forEach((cells, r) => {
    const shown = display[r];
    for (let c = 0; c < cells.length; c++) {
      if (columns[c] === null) continue;
      const texts = (columns[c] ??= new Map());
      const raw = cells[c];
      if (typeof raw === "string") {
        const first = shared_text(texts, raw);
        cells[c] = first;
        shown[c] = shown[c] === raw ? first : shared_text(texts, shown[c]);
      } else shown[c] = shared_text(texts, shown[c]);
      if (texts.size >= SHARED_PER_COLUMN) columns[c] = null;
    }
  });
}

// The file's sheets, in workbook order. Refusals: the size, the name, more than 50,000 products
// in a sheet, no sheet with a row below its first.
export function read_import_file(
  bytes: Uint8Array,
  name: string,
  encoding: CsvEncoding,
): ImportSheet[] {
  if (bytes.byteLength > FILE_LIMIT_BYTES) throw new Error("Selecione um arquivo de até 32 MB.");
  const lower = name.toLowerCase();
  const csv = lower.endsWith(".csv");
  if (!csv && !lower.endsWith(".xls") && !lower.endsWith(".xlsx"))
    throw new Error("Arquivos aceitos: Excel .xls, Excel .xlsx e CSV .csv.");
  let sheets: ImportSheet[];
  if (csv) sheets = csv_sheets(bytes, name, encoding);
  else {
    const book = read(bytes, {
      type: "array",
      sheetRows: ROWS_READ,
      // Each row's cells in one array, not an object keyed by every cell's address: far less
      // memory while a 50,000-row sheet is read.
      dense: true,
      cellHTML: false,
      cellFormula: false,
    });
    sheets = book.SheetNames.map((sheet) => workbook_sheet(sheet, book.Sheets[sheet]));
  }
  if (!sheets.some((sheet) => sheet.rows.length > 1)) throw new Error("Arquivo sem produtos.");
  return sheets;
}
