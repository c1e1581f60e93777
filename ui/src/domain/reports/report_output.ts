// What every report's "Baixar PDF", "Imprimir" and spreadsheet buttons share: the PDF saved as
// "relatorio-{slug}.pdf" through the file export, the print with the same head, and the busy flag
// and failure line of the screen that offers them.
import { useState } from "react";
import { failure_text, save_export_file } from "../../kit";
import { report_slug } from "./format";
import { print_report } from "./print_section";
import { filter_line, report_pdf, type PdfHead } from "./report_pdf";
import type { ReportTable } from "./table";

// True when the file was written, false when the Save As dialog was closed without a choice.
export async function save_report_pdf(
  store: string,
  report: ReportTable,
  head: PdfHead,
): Promise<boolean> {
  return save_export_file(
    store,
    `relatorio-${report_slug(report.title)}.pdf`,
    await report_pdf(report, head),
  );
}

export function print_with_head(report: ReportTable, head: PdfHead) {
  print_report(report, {
    company: head.company,
    filter: filter_line(head),
    emitted: head.emitted,
    last_sync: head.last_sync,
  });
}

// One output at a time: `run` marks the screen busy while the output is made and shows its
// failure; a failed print reads "Não foi possível imprimir." when it carries no text of its own.
export function use_report_output() {
  const [busy, set_busy] = useState(false);
  const [failure, set_failure] = useState<unknown>(null);
  const run = async (make: () => Promise<unknown>) => {
    set_busy(true);
    set_failure(null);
    try {
      await make();
    } catch (error) {
      set_failure(error);
    } finally {
      set_busy(false);
    }
  };
  const print = (report: ReportTable, head: PdfHead) => {
    set_failure(null);
    try {
      print_with_head(report, head);
    } catch (error) {
      set_failure(failure_text(error, "Não foi possível imprimir."));
    }
  };
  return { busy, failure, run, print };
}
