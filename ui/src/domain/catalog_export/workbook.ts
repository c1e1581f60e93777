// One-sheet workbooks written with the spreadsheet library: a header row, then rows of texts and
// numbers as given, with column widths in characters. Used inside the export worker only.
import { utils, write } from "@e965/xlsx";

export type SheetCell = string | number;

export interface WorkbookRequest {
  sheet: string;
  headers: readonly string[];
  rows: readonly (readonly SheetCell[])[];
  widths: readonly number[];
  // An automatic filter over the header and every row.
  filter?: boolean;
}

export function workbook_bytes({
  sheet,
  headers,
  rows,
  widths,
  filter,
}: WorkbookRequest): Uint8Array {
  const data = utils.aoa_to_sheet([headers as string[], ...(rows as SheetCell[][])]);
  data["!cols"] = widths.map((wch) => ({ wch }));
  if (filter) {
    data["!autofilter"] = {
      ref: utils.encode_range({ s: { r: 0, c: 0 }, e: { r: rows.length, c: headers.length - 1 } }),
    };
  }
  const book = utils.book_new();
  utils.book_append_sheet(book, data, sheet);
  return new Uint8Array(
    write(book, { type: "array", bookType: "xlsx", compression: true }) as ArrayBuffer,
  );
}
