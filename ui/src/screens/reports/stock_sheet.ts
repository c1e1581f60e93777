// The stock check as a spreadsheet ("EXPORTAR EXCEL"): one sheet "Conferir estoque" holding the
// header row and the rows as shown, 48 characters for the product column and 24 for the others,
// and an automatic filter over the whole table.
import type { ReportTable } from "./table";

export const STOCK_SHEET_NAME = "Conferir estoque";
export const STOCK_SHEET_FILE = "conferir-estoque.xlsx";

// The workbook's bytes; the spreadsheet library is loaded only when a sheet is written.
export async function stock_sheet_bytes(report: ReportTable): Promise<Uint8Array> {
  const { utils, write } = await import("@e965/xlsx");
  const rows = [report.headers, ...report.rows];
  const sheet = utils.aoa_to_sheet(rows);
  sheet["!cols"] = report.headers.map((_, i) => ({ wch: i === 1 ? 48 : 24 }));
  sheet["!autofilter"] = {
    ref: utils.encode_range({
      s: { r: 0, c: 0 },
      e: { r: rows.length - 1, c: report.headers.length - 1 },
    }),
  };
  const book = utils.book_new();
  utils.book_append_sheet(book, sheet, STOCK_SHEET_NAME);
  return new Uint8Array(write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
}
