// The purchase list's two files: its spreadsheet request and its A4 PDF.
import { jsPDF } from "jspdf";
import { PURCHASE_COLUMNS, purchase_cells, type PurchaseListRow } from "../purchase/rows";
import type { WorkbookRequest } from "./workbook";

export function purchase_workbook(rows: readonly PurchaseListRow[]): WorkbookRequest {
  return {
    sheet: "Lista de compra",
    headers: PURCHASE_COLUMNS,
    rows: rows.map(purchase_cells),
    widths: [14, 75, 18, 14],
  };
}

const COLUMN_X = [12, 38, 142, 177] as const;
const COLUMN_WIDTH = [26, 104, 35, 21] as const;
const PAGE_END = 280;

export interface PdfText {
  text: string[];
  x: number;
  y: number;
  size: number;
  bold: boolean;
}
export interface PdfRule {
  y: number;
}
export interface PdfPage {
  texts: PdfText[];
  rules: PdfRule[];
  rows: number;
}

// The pages in millimetres; `wrap` splits a text to a width in the font of the moment.
export function purchase_pdf_pages(
  rows: readonly PurchaseListRow[],
  supplier: string,
  wrap: (text: string, width: number, size: number, bold: boolean) => string[],
): PdfPage[] {
  const pages: PdfPage[] = [];
  let page!: PdfPage;
  let y = 0;
  const head = () => {
    page = { texts: [], rules: [], rows: 0 };
    pages.push(page);
    page.texts.push({ text: ["Lista de compra"], x: 12, y: 14, size: 14, bold: true });
    const label = wrap(supplier, 186, 9, true);
    page.texts.push({ text: label, x: 12, y: 22, size: 9, bold: true });
    y = 27 + 4 * label.length;
    PURCHASE_COLUMNS.forEach((title, i) =>
      page.texts.push({ text: [title], x: COLUMN_X[i], y, size: 9, bold: true }),
    );
    y += 5;
  };
  head();
  for (const row of rows) {
    const cells = purchase_cells(row).map((cell, i) =>
      wrap(
        typeof cell === "number"
          ? cell.toLocaleString("pt-BR", { maximumFractionDigits: 3 })
          : cell,
        COLUMN_WIDTH[i] - 3,
        9,
        false,
      ),
    );
    const height = 4 * Math.max(...cells.map((lines) => lines.length)) + 4;
    if (y + height > PAGE_END) head();
    cells.forEach((lines, i) =>
      page.texts.push({ text: lines, x: COLUMN_X[i], y, size: 9, bold: false }),
    );
    y += height;
    page.rules.push({ y: y - 3 });
    page.rows += 1;
  }
  return pages;
}

export function purchase_pdf_bytes(rows: readonly PurchaseListRow[], supplier: string): Uint8Array {
  const pdf = new jsPDF({ orientation: "portrait", unit: "mm", format: "a4" });
  const wrap = (text: string, width: number, size: number, bold: boolean) => {
    pdf.setFont("helvetica", bold ? "bold" : "normal").setFontSize(size);
    const lines = pdf.splitTextToSize(text, width) as string[];
    return lines.length ? lines : [""];
  };
  purchase_pdf_pages(rows, supplier, wrap).forEach((page, n) => {
    if (n > 0) pdf.addPage("a4", "portrait");
    for (const t of page.texts) {
      pdf.setFont("helvetica", t.bold ? "bold" : "normal").setFontSize(t.size);
      pdf.text(t.text, t.x, t.y, { lineHeightFactor: 4 / ((t.size * 25.4) / 72) });
    }
    pdf.setDrawColor(220);
    for (const rule of page.rules) pdf.line(12, rule.y, 198, rule.y);
  });
  return new Uint8Array(pdf.output("arraybuffer"));
}
