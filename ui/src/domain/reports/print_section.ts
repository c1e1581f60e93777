// "Imprimir": a hidden section holding the report as text (never markup) and a print style that
// shows only it, on A4, landscape above five columns. The section goes once the print is over,
// or at once when printing fails.
import type { ReportTable } from "./table";

export const PRINT_SECTION_ID = "vexul-report-print";

export interface PrintHead {
  company: string;
  filter: string;
  emitted: string;
  last_sync: string;
}

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  text?: string,
  className?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function print_style(landscape: boolean): string {
  const size = landscape ? "297mm 210mm" : "210mm 297mm";
  return (
    `@page { size: ${size}; margin: 12mm; }\n` +
    `#${PRINT_SECTION_ID} { display: none; }\n` +
    "@media print {\n" +
    `  body > *:not(#${PRINT_SECTION_ID}) { display: none !important; }\n` +
    `  #${PRINT_SECTION_ID} { display: block; font: 10px Arial, sans-serif; color: #000; }\n` +
    `  #${PRINT_SECTION_ID} table { width: 100%; border-collapse: collapse; }\n` +
    `  #${PRINT_SECTION_ID} thead { display: table-header-group; }\n` +
    `  #${PRINT_SECTION_ID} tr { break-inside: avoid; page-break-inside: avoid; }\n` +
    `  #${PRINT_SECTION_ID} th, #${PRINT_SECTION_ID} td { padding: 5px; border-bottom: 1px solid #ddd; text-align: left; vertical-align: top; white-space: pre-line; }\n` +
    `  #${PRINT_SECTION_ID} tr.emphasised td { font-weight: bold; color: #144e9c; }\n` +
    "}\n"
  );
}

export function build_print_section(report: ReportTable, head: PrintHead): HTMLElement {
  const section = element("section");
  section.id = PRINT_SECTION_ID;
  section.append(element("style", print_style(report.headers.length > 5)));
  section.append(element("h1", head.company));
  section.append(element("h2", report.title));
  section.append(element("p", head.filter));
  section.append(element("p", `Emitido: ${head.emitted} · Dados disponíveis neste terminal`));
  section.append(element("p", `Última sincronização do catálogo: ${head.last_sync}`));
  const table = element("table");
  const header_row = element("tr");
  for (const header of report.headers) header_row.append(element("th", header));
  const thead = element("thead");
  thead.append(header_row);
  const tbody = element("tbody");
  report.rows.forEach((row, index) => {
    const tr = element("tr", undefined, report.emphasised?.[index] ? "emphasised" : undefined);
    for (const cell of row) tr.append(element("td", cell));
    tbody.append(tr);
  });
  table.append(thead, tbody);
  section.append(table);
  for (const line of [...report.totals, ...report.notes]) section.append(element("p", line));
  section.append(element("footer", "VEXUL Zaduza Duzivuzed"));
  return section;
}

// Puts the section in the page and asks for the print dialog; the section leaves after the
// print, or at once when printing throws (the error is passed on).
export function print_report(
  report: ReportTable,
  head: PrintHead,
  print: () => void = () => window.print(),
) {
  document.getElementById(PRINT_SECTION_ID)?.remove();
  const section = build_print_section(report, head);
  document.body.append(section);
  const remove = () => {
    window.removeEventListener("afterprint", remove);
    section.remove();
  };
  window.addEventListener("afterprint", remove);
  try {
    print();
  } catch (error) {
    remove();
    throw error;
  }
}
