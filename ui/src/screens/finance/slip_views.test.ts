import { describe, expect, it } from "vitest";
import { is_image_data, is_pdf_data, pdf_bytes, safe_file_name } from "./slip_views";

const PDF = `data:application/pdf;base64,${btoa("%PDF-1.4\n1 0 obj\n")}`;
const PNG = `data:image/png;base64,${btoa("\u0089PNG\r\n")}`;

describe("stored files", () => {
  it.each([
    ["a PNG", PNG, true],
    ["a JPEG", `data:image/jpeg;base64,${btoa("\u00ff\u00d8\u00ff")}`, true],
    ["an SVG, which can carry scripts", `data:image/svg+xml;base64,${btoa("<svg/>")}`, false],
    ["an HTML page", `data:text/html;base64,${btoa("<script></script>")}`, false],
    ["a PNG whose payload is not base64", 'data:image/png;base64,AAAA"onerror="x', false],
    ["a PNG that is not a data URL", "https://example.invalid/a.png", false],
    ["a PDF", PDF, false],
  ])("shows %s as an image only when it is one", (_name, url, shown) => {
    expect(is_image_data(url)).toBe(shown);
  });

  it("opens only PDF data URLs in the viewer, and only real PDFs of at most 2 MB", () => {
    expect(is_pdf_data(PDF)).toBe(true);
    expect(is_pdf_data(PNG)).toBe(false);
    expect(new TextDecoder("latin1").decode(pdf_bytes(PDF)).startsWith("%PDF-1.4")).toBe(true);
    const refusals: [string, string][] = [
      [PNG, "Arquivo PDF inválido ou excede 2 MB."],
      ["data:application/pdf;base64,JVBERi0$", "Arquivo PDF inválido ou excede 2 MB."],
      [
        `data:application/pdf;base64,${"A".repeat(2_800_000)}`,
        "Arquivo PDF inválido ou excede 2 MB.",
      ],
      [
        `data:application/pdf;base64,${btoa("not a pdf at all")}`,
        "O arquivo anexado não contém um PDF válido.",
      ],
    ];
    for (const [url, message] of refusals) expect(() => pdf_bytes(url)).toThrow(message);
  });

  it.each([
    ["boleto.pdf", "boleto.pdf"],
    ["../../.bashrc", ".bashrc"],
    ["C:\\Users\\ana\\boleto.pdf", "boleto.pdf"],
    ["C:boleto.pdf", "Cboleto.pdf"],
    ["pasta/", "comprovante"],
    ["  ", "comprovante"],
    [null, "comprovante"],
    ["linha\nquebrada.png", "linhaquebrada.png"],
  ])("downloads %j under a base name without separators: %j", (name, saved) => {
    expect(safe_file_name(name, "comprovante")).toBe(saved);
  });
});
