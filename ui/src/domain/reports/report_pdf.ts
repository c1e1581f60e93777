// The report PDF: A4 in millimetres, landscape above five columns, Helvetica in the report blue,
// the page head on every page, rows wrapped to their columns and split across pages in chunks,
// then the totals and notes, and the footer with "{page} / {pages}". Helvetica speaks WinAnsi
// only: any other character is written "?", never another glyph.
import type { jsPDF } from "jspdf";
import { day_label } from "./period";
import type { ReportTable } from "./table";

export interface PdfHead {
  company: string;
  from: string;
  to: string;
  product: string;
  emitted: string;
  last_sync: string;
}

const MARGIN = 12;
const LINE = 3.7;
const TEXT_RGB = [20, 42, 75] as const;
const EMPHASIS_RGB = [20, 78, 156] as const;

// The characters of Windows-1252 above 0x7F that are not Latin-1.
const WINANSI_EXTRA = new Set("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");

export function winansi_text(text: string): string {
  let out = "";
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    const kept =
      ch === "\n" ||
      (code >= 0x20 && code <= 0x7e) ||
      (code >= 0xa0 && code <= 0xff) ||
      WINANSI_EXTRA.has(ch);
    out += kept ? ch : "?";
  }
  return out;
}

export function filter_line(head: PdfHead): string {
  return `Período: ${day_label(head.from)} a ${day_label(head.to)} | Produto: ${head.product || "Todos"}`;
}

export async function report_pdf(report: ReportTable, head: PdfHead): Promise<Uint8Array> {
  const { jsPDF } = await import("jspdf");
  const landscape = report.headers.length > 5;
  const doc: jsPDF = new jsPDF({
    unit: "mm",
    format: "a4",
    orientation: landscape ? "landscape" : "portrait",
    compress: true,
  });
  const W = doc.internal.pageSize.getWidth();
  const H = doc.internal.pageSize.getHeight();
  const columns = Math.max(1, report.headers.length);
  const column_width = (W - 2 * MARGIN) / columns;
  const split = (text: string, width: number): string[] => {
    const lines = doc.splitTextToSize(winansi_text(text), width) as string[];
    return lines.length === 0 ? [""] : lines;
  };
  doc.setTextColor(...TEXT_RGB);

  // The page head; answers where the rows begin.
  const draw_head = (): number => {
    doc.setTextColor(...TEXT_RGB);
    doc.setFont("helvetica", "bold");
    doc.setFontSize(14);
    doc.text(winansi_text(head.company), MARGIN, 14);
    doc.setFont("helvetica", "normal");
    doc.setFontSize(12);
    doc.text(winansi_text(report.title), MARGIN, 21);
    doc.setFontSize(8);
    const filter = split(filter_line(head), W - 2 * MARGIN);
    doc.text(filter, MARGIN, 28);
    let y = 30 + 4 * filter.length;
    doc.text(
      winansi_text(`Emitido: ${head.emitted} | Dados disponíveis neste terminal`),
      MARGIN,
      y,
    );
    y += 5;
    doc.text(winansi_text(`Última sincronização do catálogo: ${head.last_sync}`), MARGIN, y);
    y += 8;
    doc.setFont("helvetica", "bold");
    report.headers.forEach((header, i) => {
      doc.text(split(header, column_width - 3), MARGIN + i * column_width, y);
    });
    doc.setFont("helvetica", "normal");
    return y + 12;
  };
  const new_page = (): number => {
    doc.addPage("a4", landscape ? "landscape" : "portrait");
    return draw_head();
  };

  let y = draw_head();
  report.rows.forEach((row, index) => {
    const bold = report.emphasised?.[index] === true;
    const cells = row.map((cell) => split(cell, column_width - 3));
    const lines = Math.max(1, ...cells.map((c) => c.length));
    if (lines > Math.floor((H - 30 - y) / LINE)) y = new_page();
    let printed = 0;
    while (printed < lines) {
      const room = Math.max(1, Math.floor((H - 28 - y) / LINE));
      const count = Math.min(room, lines - printed);
      doc.setFont("helvetica", bold ? "bold" : "normal");
      doc.setTextColor(...((bold ? EMPHASIS_RGB : TEXT_RGB) as [number, number, number]));
      cells.forEach((cell, i) => {
        const chunk = cell.slice(printed, printed + count);
        chunk.forEach((line, k) => doc.text(line, MARGIN + i * column_width, y + k * LINE));
      });
      y += count * LINE + 3;
      printed += count;
      if (printed < lines) y = new_page();
    }
    doc.setFont("helvetica", "normal");
    doc.setTextColor(...TEXT_RGB);
    doc.setDrawColor(215);
    doc.line(MARGIN, y - 2, W - MARGIN, y - 2);
    y += 3;
  });

  doc.setFontSize(8);
  for (const item of [...report.totals, ...report.notes]) {
    for (const line of split(item, W - 2 * MARGIN)) {
      if (y > H - 22) y = new_page();
      doc.setFontSize(8);
      doc.text(line, MARGIN, y);
      y += 4;
    }
    y += 2;
  }

  const pages = doc.getNumberOfPages();
  for (let page = 1; page <= pages; page += 1) {
    doc.setPage(page);
    doc.setFont("helvetica", "normal");
    doc.setFontSize(8);
    doc.setTextColor(...TEXT_RGB);
    doc.text("VEXUL Zaduza Duzivuzed", MARGIN, H - 10);
    doc.text(`${page} / ${pages}`, W - MARGIN, H - 10, { align: "right" });
  }
  return new Uint8Array(doc.output("arraybuffer"));
}
