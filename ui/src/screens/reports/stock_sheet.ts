// The stock check as a spreadsheet ("EXPORTAR EXCEL"): one sheet "Conferir estoque" holding the
// header row and the rows as shown, 48 characters for the product column and 24 for the others,
// and an automatic filter over the whole table, written by the export worker.
import type { WorkbookRequest } from "../../domain/catalog_export/workbook";
import type { ReportTable } from "../../domain/reports/table";

export const STOCK_SHEET_NAME = "Conferir estoque";
export const STOCK_SHEET_FILE = "conferir-estoque.xlsx";

export function stock_sheet_request(report: ReportTable): WorkbookRequest {
  return {
    sheet: STOCK_SHEET_NAME,
    headers: report.headers,
    rows: report.rows,
    widths: report.headers.map((_, i) => (i === 1 ? 48 : 24)),
    filter: true,
  };
}
