import { describe, expect, it } from "vitest";
import {
  due_date_for,
  factor_dates,
  interleaved_2_of_5,
  parse_slip_code,
  typed_line,
} from "./slip_codes";

// Codes computed apart from the code under test: a bank slip of R$ 123,45 with factor 1000, its
// typed line, and a collection slip of R$ 123,45 (third digit 6, modulo 10) with its typed line.
const BANK = "12396100000000123450000000000000000000000000";
const BANK_LINE = "12390000010000000000000000000000610000000012345";
const COLLECTION = "82670000001234500000000000000000000000000000";
const COLLECTION_LINE = "826700000019234500000000000000000000000000000000";

// The line as printed on a slip: "AAAAA.AAAAA BBBBB.BBBBBB CCCCC.CCCCCC D EEEEEEEEEEEEEE".
function dotted(l: string): string {
  return `${l.slice(0, 5)}.${l.slice(5, 10)} ${l.slice(10, 15)}.${l.slice(15, 21)} ${l.slice(21, 26)}.${l.slice(26, 32)} ${l[32]} ${l.slice(33)}`;
}

function other_digit(text: string, at: number): string {
  return text.slice(0, at) + String((Number(text[at]) + 1) % 10) + text.slice(at + 1);
}

describe("slip codes", () => {
  it.each([
    ["the bank barcode", BANK, BANK, 12345],
    ["the bank line", BANK_LINE, BANK, 12345],
    ["the bank line with blanks and dots", dotted(BANK_LINE), BANK, 12345],
    ["the collection barcode", COLLECTION, COLLECTION, 12345],
    [
      "the collection line with blanks and dashes",
      "82670000001-9 23450000000-0 00000000000-0 00000000000-0",
      COLLECTION,
      12345,
    ],
  ])("reads %s", (_name, text, barcode, amount) => {
    const slip = parse_slip_code(text);
    expect(slip.barcode).toBe(barcode);
    expect(slip.amount).toBe(amount);
  });

  it.each([
    ["a letter", "1239x", "Código contém caracteres inválidos."],
    ["46 digits", BANK.slice(0, 43) + "000", "Informe 44, 47 ou 48 dígitos."],
    ["48 digits not a collection", "1" + COLLECTION_LINE.slice(1), "Informe 44, 47 ou 48 dígitos."],
    ["field 1 check digit", other_digit(BANK_LINE, 9), "Dígito verificador da linha inválido."],
    ["field 2 check digit", other_digit(BANK_LINE, 20), "Dígito verificador da linha inválido."],
    ["field 3 check digit", other_digit(BANK_LINE, 31), "Dígito verificador da linha inválido."],
    [
      "a block check digit",
      other_digit(COLLECTION_LINE, 23),
      "Dígito verificador do bloco inválido.",
    ],
    ["segment 8", "8867" + "0".repeat(40), "Layout de arrecadação não suportado."],
    ["value identifier 5", "8257" + "0".repeat(40), "Layout de arrecadação não suportado."],
    [
      "the collection general digit",
      "8268" + "00000012345" + "0".repeat(29),
      "Dígito geral inválido.",
    ],
    [
      "the bank general digit",
      "12397" + BANK.slice(5),
      "Código bancário ou dígito geral inválido.",
    ],
    [
      "a currency other than 9",
      "12301" + BANK.slice(5),
      "Código bancário ou dígito geral inválido.",
    ],
  ])("refuses %s", (_name, text, message) => {
    expect(() => parse_slip_code(text)).toThrow(message);
  });

  it("carries the amount of a collection code only for value identifiers 6 and 8 above zero", () => {
    expect(parse_slip_code("82750000001234500000000000000000000000000000").amount).toBeNull();
    expect(parse_slip_code("8268" + "0".repeat(40)).amount).toBeNull();
    expect(parse_slip_code("83870000001234500000000000000000000000000000").amount).toBe(12345);
  });

  it.each([
    [1000, ["2000-07-03", "2025-02-22"], "2025-02-22", "2000-07-03"],
    [999, ["2000-07-02"], "2000-07-02", "2000-07-02"],
    [0, [], null, null],
  ])("factor %i gives its due dates", (factor, dates, current, historic) => {
    expect(factor_dates(factor)).toEqual(dates);
    const slip = { barcode: "", amount: null, factor, dates, kind: "bank" as const };
    expect(due_date_for(slip, "current")).toBe(current);
    expect(due_date_for(slip, "historic")).toBe(historic);
  });

  it("derives the typed line, which reads back as the same barcode", () => {
    for (const barcode of [BANK, COLLECTION, "83870000001234500000000000000000000000000000"]) {
      const line = typed_line(barcode);
      expect(parse_slip_code(line).barcode).toBe(barcode);
    }
    expect(typed_line(BANK).replace(/\s/g, "")).toBe(BANK_LINE);
    expect(typed_line(COLLECTION).replace(/\s/g, "")).toBe(COLLECTION_LINE);
  });

  it("draws interleaved 2 of 5 with its quiet zones, start and stop", () => {
    const bars = interleaved_2_of_5("05");
    // 0 = nnwwn as bars, 5 = wnwnn as spaces.
    expect(bars.map((e) => `${e.bar ? "B" : "S"}${e.width}`)).toEqual([
      "S10",
      "B1",
      "S1",
      "B1",
      "S1",
      "B1",
      "S3",
      "B1",
      "S1",
      "B3",
      "S3",
      "B3",
      "S1",
      "B1",
      "S1",
      "B3",
      "S1",
      "B1",
      "S10",
    ]);
    // A full code: 10 + 4 + 22 pairs of 18 units + 5 + 10.
    expect(interleaved_2_of_5(BANK).reduce((sum, e) => sum + e.width, 0)).toBe(
      10 + 4 + 22 * 18 + 5 + 10,
    );
  });
});
