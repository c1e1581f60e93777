// The A4 document's PDF and its fonts: the two embedded font files registered with the PDF writer
// as "VEXULCommercial" (normal and bold), the layout's commands drawn with the writer's text and
// vector calls only, and the measure the layout uses.
import { jsPDF } from "jspdf";
import { PT, RULE_COLOUR, TEXT_COLOUR, type Measure, type Op } from "./a4_layout";

export const FONT_FAILED_TEXT = "Não foi possível carregar a fonte do documento.";
export const FONT_NAME = "VEXULCommercial";

export interface Fonts {
  regular: string; // base64 of the font files
  bold: string;
}

function to_base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// Fetched once per window and kept; a failed fetch is tried again on the next use.
let kept: Promise<Fonts> | null = null;
export function load_fonts(fetcher: typeof fetch = fetch): Promise<Fonts> {
  if (!kept) {
    const one = async (path: string) => {
      const answer = await fetcher(path);
      if (!answer.ok) throw FONT_FAILED_TEXT;
      return to_base64(new Uint8Array(await answer.arrayBuffer()));
    };
    kept = Promise.all([one("/fonts/DejaVuSans.ttf"), one("/fonts/DejaVuSans-Bold.ttf")]).then(
      ([regular, bold]) => ({ regular, bold }),
      () => {
        kept = null;
        throw FONT_FAILED_TEXT;
      },
    );
  }
  return kept;
}

export function forget_fonts_for_tests() {
  kept = null;
}

function writer(fonts: Fonts): jsPDF {
  const doc = new jsPDF({ unit: "mm", format: "a4", orientation: "portrait", compress: true });
  doc.addFileToVFS("VEXULCommercial-Regular.ttf", fonts.regular);
  doc.addFont("VEXULCommercial-Regular.ttf", FONT_NAME, "normal");
  doc.addFileToVFS("VEXULCommercial-Bold.ttf", fonts.bold);
  doc.addFont("VEXULCommercial-Bold.ttf", FONT_NAME, "bold");
  return doc;
}

// Text widths in the embedded fonts, in millimetres.
export function font_measure(fonts: Fonts): Measure {
  const doc = writer(fonts);
  return (text, size, bold) => {
    doc.setFont(FONT_NAME, bold ? "bold" : "normal");
    return doc.getStringUnitWidth(text) * size * PT;
  };
}

const image_format = (src: string) =>
  src.startsWith("data:image/png") ? "PNG" : src.startsWith("data:image/webp") ? "WEBP" : "JPEG";

export function draw_pdf(pages: Op[][], fonts: Fonts): Uint8Array {
  const doc = writer(fonts);
  pages.forEach((page, index) => {
    if (index > 0) doc.addPage("a4", "portrait");
    for (const op of page) {
      switch (op.t) {
        case "text":
          doc.setFont(FONT_NAME, op.bold ? "bold" : "normal");
          doc.setFontSize(op.size);
          doc.setTextColor(TEXT_COLOUR);
          doc.text(op.text, op.x, op.y, { align: op.align });
          break;
        case "rect":
          doc.setFillColor(op.fill);
          doc.rect(op.x, op.y, op.w, op.h, "F");
          break;
        case "line":
          doc.setDrawColor(RULE_COLOUR);
          doc.setLineWidth(0.25);
          doc.line(op.x1, op.y1, op.x2, op.y2);
          break;
        case "image":
          doc.addImage(op.src, image_format(op.src), op.x, op.y, op.w, op.h);
          break;
      }
    }
  });
  return new Uint8Array(doc.output("arraybuffer"));
}

// The logo's width / height as the PDF writer reads the image; null when it reads none.
export function logo_aspect(src: string | null): number | null {
  if (!src) return null;
  try {
    const doc = new jsPDF({ unit: "mm", format: "a4" });
    const props = doc.getImageProperties(src);
    return props.width > 0 && props.height > 0 ? props.width / props.height : null;
  } catch {
    return null;
  }
}
