// The A4 commercial document as pages of drawing commands, in millimetres on a 210 × 297 page:
// the same commands draw the on-screen preview (vector pictures) and the PDF. Text is measured
// with the embedded font through `measure`, so the layout depends on nothing else.
import { format_date_time } from "../../kit/dates";
import {
  money,
  payment_label,
  quantity_text,
  status_label,
  type DocumentView,
} from "./document_view";
import { safe_logo, store_address_line, type StoreProfile } from "./print_context";

export const PT = 0.352778;
export const TEXT_COLOUR = "#172b45";
export const RULE_COLOUR = "#cbd5e1";
export const SHADE = "#edf2f7";

export type Op =
  | {
      t: "text";
      x: number;
      y: number;
      text: string;
      size: number;
      bold: boolean;
      align: "left" | "right";
    }
  | { t: "rect"; x: number; y: number; w: number; h: number; fill: string }
  | { t: "line"; x1: number; y1: number; x2: number; y2: number }
  | { t: "image"; x: number; y: number; w: number; h: number; src: string };

// Width in millimetres of a text in the embedded font at a size in points.
export type Measure = (text: string, size: number, bold: boolean) => number;

export interface CustomerDetails {
  document: string;
  contact: string;
  address: string;
}

export interface A4Input {
  view: DocumentView;
  profile: StoreProfile;
  marginMm: number;
  customer: CustomerDetails | null;
  logoAspect: number | null; // the logo's width / height as the PDF writer reads it
}

// Breaks at blanks, and inside a word longer than the width between characters; line breaks kept.
export function wrap_text(
  text: string,
  width: number,
  size: number,
  bold: boolean,
  measure: Measure,
): string[] {
  const lines: string[] = [];
  for (const paragraph of text.split("\n")) {
    let line = "";
    for (const word of paragraph.split(" ")) {
      const candidate = line === "" ? word : `${line} ${word}`;
      if (measure(candidate, size, bold) <= width) {
        line = candidate;
        continue;
      }
      if (line !== "") lines.push(line);
      line = "";
      let piece = "";
      for (const ch of Array.from(word)) {
        if (piece !== "" && measure(piece + ch, size, bold) > width) {
          lines.push(piece);
          piece = "";
        }
        piece += ch;
      }
      line = piece;
    }
    lines.push(line);
  }
  return lines;
}

const line_height = (size: number) => size * PT * 1.35;

export function layout_a4(input: A4Input, measure: Measure): Op[][] {
  const { view, profile } = input;
  const m = input.marginMm;
  const w = 210 - 2 * m;
  const r = 210 - m;
  const body_end = 297 - m - 14;
  const columns = [0.43, 0.13, 0.15, 0.13, 0.16].map((share) => share * w);
  const column_right = columns.map(
    (_, i) => m + columns.slice(0, i + 1).reduce((a, b) => a + b, 0),
  );
  const pages: Op[][] = [];
  let ops: Op[] = [];
  let y = 0;
  let page_start = 0;
  let in_table = false;

  const text = (
    x: number,
    at: number,
    value: string,
    size: number,
    bold = false,
    align: "left" | "right" = "left",
  ) => ops.push({ t: "text", x, y: at, text: value, size, bold, align });
  const rule = (at: number) => ops.push({ t: "line", x1: m, y1: at, x2: r, y2: at });

  const header = () => {
    const logo = safe_logo(profile.logo);
    let text_x = m;
    let logo_bottom = m;
    if (logo && input.logoAspect && input.logoAspect > 0) {
      const lw = Math.min(32, input.logoAspect * 22);
      const lh = lw / input.logoAspect;
      ops.push({ t: "image", x: m, y: m, w: lw, h: lh, src: logo });
      text_x = m + lw + 6;
      logo_bottom = m + lh;
    }
    const name = profile.name || profile.legal_name || "Estabelecimento";
    let at = m + 5;
    let last = at;
    for (const line of wrap_text(name, r - text_x, 15, true, measure)) {
      text(text_x, at, line, 15, true);
      last = at;
      at += 6;
    }
    at = last + 4;
    const small = [
      profile.legal_name && profile.legal_name !== name ? profile.legal_name : "",
      profile.tax_id ? "CNPJ / CPF: " + profile.tax_id : "",
      store_address_line(profile),
      [profile.phone, profile.email].filter((v) => v).join(" · "),
    ].filter((v) => v);
    for (const entry of small) {
      for (const line of wrap_text(entry, r - text_x, 9, false, measure)) {
        text(text_x, at, line, 9);
        last = at;
        at += 4;
      }
    }
    const header_end = Math.max(last, logo_bottom) + 6;
    rule(header_end);
    const title_y = header_end + 8;
    text(m, title_y, view.title, 14, true);
    let number_y = title_y + 6;
    for (const line of wrap_text("Número: " + view.displayNumber, w, 9, false, measure)) {
      text(m, number_y, line, 9);
      number_y += line_height(9);
    }
    const date_y = number_y;
    text(m, date_y, "Data: " + (view.date ? format_date_time(view.date) : "Não informada"), 9);
    text(r, date_y, "Situação: " + status_label(view.status), 9, false, "right");
    y = date_y + 7;
    page_start = y;
  };

  const table_heading = () => {
    rect(m, y, w, 8, SHADE);
    const base = y + 5.5;
    text(m + 2, base, "Produto / Serviço", 9, true);
    ["Qtd.", "Unitário", "Desconto", "Total"].forEach((label, i) =>
      text(column_right[i + 1] - 2, base, label, 9, true, "right"),
    );
    y += 8 + 3;
  };
  const rect = (x: number, at: number, width: number, height: number, fill: string) =>
    ops.push({ t: "rect", x, y: at, w: width, h: height, fill });

  const new_page = () => {
    if (ops.length) pages.push(ops);
    ops = [];
    header();
    if (in_table) table_heading();
  };

  const paragraph = (value: string, size: number, bold = false) => {
    const step = line_height(size);
    for (const line of wrap_text(value, w, size, bold, measure)) {
      if (y + step > body_end) new_page();
      y += step;
      text(m, y, line, size, bold);
    }
    y += 2;
  };

  new_page();
  paragraph("Cliente: " + (view.customer || "Não informado"), 11, true);
  if (input.customer) {
    if (input.customer.document) paragraph("CPF / CNPJ: " + input.customer.document, 9);
    if (input.customer.contact) paragraph("Contato: " + input.customer.contact, 9);
    if (input.customer.address) paragraph("Endereço: " + input.customer.address, 9);
  }
  for (const field of view.fields)
    if (field.value.trim() !== "") paragraph(`${field.label}: ${field.value}`, 9);
  if (view.kind === "quote" && view.validUntil) paragraph("Validade: " + view.validUntil, 9);

  if (y + 11 > body_end) new_page();
  table_heading();
  in_table = true;
  for (const item of view.items) {
    const names = wrap_text(item.name, columns[0] - 4, 9, false, measure);
    const quantities = wrap_text(
      `${quantity_text(item.quantity)} ${item.unit}`.trim(),
      columns[1] - 4,
      9,
      false,
      measure,
    );
    const rows = Math.max(names.length, quantities.length);
    const needed = rows * 4.6 + 2;
    if (y + needed > body_end && y > page_start + 11.5) new_page();
    for (let i = 0; i < rows; i++) {
      if (y + 4.6 > body_end) new_page();
      const base = y + 3.6;
      if (names[i]) text(m + 2, base, names[i], 9);
      if (quantities[i]) text(column_right[1] - 2, base, quantities[i], 9, false, "right");
      if (i === 0) {
        text(column_right[2] - 2, base, money(item.price), 8, false, "right");
        text(column_right[3] - 2, base, money(item.discount), 8, false, "right");
        text(column_right[4] - 2, base, money(item.total), 8, false, "right");
      }
      y += 4.6;
    }
    y += 2;
    rule(y);
    y += 3;
  }
  in_table = false;

  if (body_end - y < 25) new_page();
  y += line_height(10);
  text(r, y, "Desconto geral: " + money(view.discount), 10, false, "right");
  y += 11;
  rect(m, y, w, 12, SHADE);
  text(m + 3, y + 7.8, "TOTAL GERAL", 12, true);
  text(r - 3, y + 8.2, money(view.total), 16, true, "right");
  y += 12 + 16;
  for (const payment of view.payments) {
    paragraph(
      "Pagamento registrado: " + payment_label(payment.method) + " · " + money(payment.amount),
      9,
    );
  }
  paragraph("Observações", 10, true);
  paragraph(view.notes || "—", 9);
  pages.push(ops);

  const count = pages.length;
  pages.forEach((page, i) => {
    page.push({ t: "line", x1: m, y1: 297 - m - 9, x2: r, y2: 297 - m - 9 });
    page.push({
      t: "text",
      x: m,
      y: 297 - m - 4,
      text: "Documento comercial não fiscal",
      size: 8,
      bold: false,
      align: "left",
    });
    page.push({
      t: "text",
      x: r,
      y: 297 - m - 4,
      text: `Página ${i + 1} de ${count}`,
      size: 8,
      bold: false,
      align: "right",
    });
  });
  return pages;
}
