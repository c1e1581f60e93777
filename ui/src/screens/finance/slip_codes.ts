// Brazilian bank-slip (boleto) and collection (arrecadação) codes as an operator types them or a
// keyboard-mode scanner reads them: the 44-digit barcode or the 47/48-digit typed line, every
// check digit verified, the missing form derived, the amount and the candidate due dates read,
// and the interleaved 2 of 5 bars that draw the barcode. Pure functions.

export type SlipKind = "bank" | "utility";

export interface ParsedSlip {
  barcode: string;
  amount: number | null;
  factor: number | null;
  dates: string[];
  kind: SlipKind;
}

export type SlipCycle = "current" | "historic";

export const CYCLE_LABELS: Record<SlipCycle, string> = {
  current: "Atual — reinício em 22/02/2025",
  historic: "Histórico — base 07/10/1997",
};

export class SlipCodeError extends Error {}

export function modulo10(digits: string): number {
  let sum = 0;
  let weight = 2;
  for (let i = digits.length - 1; i >= 0; i -= 1) {
    const product = Number(digits[i]) * weight;
    sum += Math.trunc(product / 10) + (product % 10);
    weight = weight === 2 ? 1 : 2;
  }
  return (10 - (sum % 10)) % 10;
}

function modulo11_remainder(digits: string): number {
  let sum = 0;
  let weight = 2;
  for (let i = digits.length - 1; i >= 0; i -= 1) {
    sum += Number(digits[i]) * weight;
    weight = weight === 9 ? 2 : weight + 1;
  }
  return sum % 11;
}

// 11 − r, or 1 when that is 0, 10 or 11.
export function bank_modulo11(digits: string): number {
  const check = 11 - modulo11_remainder(digits);
  return check === 0 || check === 10 || check === 11 ? 1 : check;
}

// 0 when r < 2, 1 when r = 10, else 11 − r.
export function collection_modulo11(digits: string): number {
  const r = modulo11_remainder(digits);
  if (r < 2) return 0;
  if (r === 10) return 1;
  return 11 - r;
}

function collection_check(third_digit: string, digits: string): number {
  return third_digit === "6" || third_digit === "7"
    ? modulo10(digits)
    : collection_modulo11(digits);
}

function add_days(base: string, days: number): string {
  const [year, month, day] = base.split("-").map(Number);
  const date = new Date(Date.UTC(year, month - 1, day + days));
  return date.toISOString().slice(0, 10);
}

// The due dates of a factor: the historic cycle from 07/10/1997, and from factor 1000 on also the
// current one, restarted on 22/02/2025.
export function factor_dates(factor: number): string[] {
  if (factor <= 0) return [];
  const dates = [add_days("1997-10-07", factor)];
  if (factor >= 1000) dates.push(add_days("2025-02-22", factor - 1000));
  return dates;
}

// The date the chosen cycle gives: the current cycle takes the second date when there are two.
export function due_date_for(slip: ParsedSlip, cycle: SlipCycle): string | null {
  if (slip.dates.length === 0) return null;
  if (cycle === "current" && slip.dates.length === 2) return slip.dates[1];
  return slip.dates[0];
}

function barcode_from_bank_line(line: string): string {
  for (const [start, end] of [
    [0, 9],
    [10, 20],
    [21, 31],
  ] as const) {
    if (modulo10(line.slice(start, end)) !== Number(line[end])) {
      throw new SlipCodeError("Dígito verificador da linha inválido.");
    }
  }
  return (
    line.slice(0, 4) +
    line[32] +
    line.slice(33, 47) +
    line.slice(4, 9) +
    line.slice(10, 20) +
    line.slice(21, 31)
  );
}

function barcode_from_collection_line(line: string): string {
  let barcode = "";
  for (let block = 0; block < 4; block += 1) {
    const digits = line.slice(block * 12, block * 12 + 11);
    if (collection_check(line[2], digits) !== Number(line[block * 12 + 11])) {
      throw new SlipCodeError("Dígito verificador do bloco inválido.");
    }
    barcode += digits;
  }
  return barcode;
}

function read_barcode(barcode: string): ParsedSlip {
  if (barcode[0] === "8") {
    const value_id = barcode[2];
    const segment = barcode[1];
    if (!"6789".includes(value_id) || !"12345679".includes(segment)) {
      throw new SlipCodeError("Layout de arrecadação não suportado.");
    }
    const rest = barcode.slice(0, 3) + barcode.slice(4);
    if (collection_check(value_id, rest) !== Number(barcode[3])) {
      throw new SlipCodeError("Dígito geral inválido.");
    }
    const value = Number(barcode.slice(4, 15));
    const amount = (value_id === "6" || value_id === "8") && value > 0 ? value : null;
    return { barcode, amount, factor: null, dates: [], kind: "utility" };
  }
  const rest = barcode.slice(0, 4) + barcode.slice(5);
  if (barcode[3] !== "9" || bank_modulo11(rest) !== Number(barcode[4])) {
    throw new SlipCodeError("Código bancário ou dígito geral inválido.");
  }
  const factor = Number(barcode.slice(5, 9));
  const value = Number(barcode.slice(9, 19));
  return {
    barcode,
    amount: value > 0 ? value : null,
    factor: factor > 0 ? factor : null,
    dates: factor_dates(factor),
    kind: "bank",
  };
}

// A code as typed or scanned: digits, blanks, "." and "-" only.
export function parse_slip_code(text: string): ParsedSlip {
  if (!/^[\d\s.-]*$/.test(text)) throw new SlipCodeError("Código contém caracteres inválidos.");
  const digits = text.replace(/\D/g, "");
  let barcode: string;
  if (digits.length === 47) barcode = barcode_from_bank_line(digits);
  else if (digits.length === 48 && digits[0] === "8")
    barcode = barcode_from_collection_line(digits);
  else if (digits.length === 44) barcode = digits;
  else throw new SlipCodeError("Informe 44, 47 ou 48 dígitos.");
  return read_barcode(barcode);
}

export function digit_count(text: string): number {
  return text.replace(/\D/g, "").length;
}

// The typed line of a barcode, its fields joined by blanks; it must read back as the same code.
export function typed_line(barcode: string): string {
  let line: string;
  if (barcode[0] === "8") {
    const blocks: string[] = [];
    for (let block = 0; block < 4; block += 1) {
      const digits = barcode.slice(block * 11, block * 11 + 11);
      blocks.push(digits + String(collection_check(barcode[2], digits)));
    }
    line = blocks.join(" ");
  } else {
    const field1 = barcode.slice(0, 4) + barcode.slice(19, 24);
    const field2 = barcode.slice(24, 34);
    const field3 = barcode.slice(34, 44);
    line = [
      field1 + String(modulo10(field1)),
      field2 + String(modulo10(field2)),
      field3 + String(modulo10(field3)),
      barcode[4],
      barcode.slice(5, 19),
    ].join(" ");
  }
  let back: string | null = null;
  try {
    back = parse_slip_code(line).barcode;
  } catch {
    back = null;
  }
  if (back !== barcode) throw new SlipCodeError("Não foi possível derivar a linha digitável");
  return line;
}

// A stored line and barcode must name the same slip.
export function check_stored_pair(line: string | null, barcode: string | null): void {
  if (!line || !barcode) return;
  if (parse_slip_code(line).barcode !== barcode) {
    throw new SlipCodeError("Linha digitável e código de barras não correspondem.");
  }
}

// Interleaved 2 of 5: each digit's five elements, 1 for wide (3 units), 0 for narrow (1 unit).
const PATTERNS = [
  "00110",
  "10001",
  "01001",
  "11000",
  "00101",
  "10100",
  "01100",
  "00011",
  "10010",
  "01010",
];

export interface BarElement {
  bar: boolean;
  width: number;
}

export const QUIET_UNITS = 10;
export const BAR_HEIGHT_UNITS = 80;

// The elements left to right, quiet zones included: 10 units of space, four narrow elements, each
// pair of digits interleaved (the first digit's bars, the second's spaces), the stop pattern wide
// bar, narrow space, narrow bar, and 10 units of space again.
export function interleaved_2_of_5(digits: string): BarElement[] {
  if (digits.length % 2 !== 0 || !/^\d*$/.test(digits))
    throw new SlipCodeError("Código de barras inválido.");
  const out: BarElement[] = [{ bar: false, width: QUIET_UNITS }];
  for (let i = 0; i < 4; i += 1) out.push({ bar: i % 2 === 0, width: 1 });
  for (let i = 0; i < digits.length; i += 2) {
    const bars = PATTERNS[Number(digits[i])];
    const spaces = PATTERNS[Number(digits[i + 1])];
    for (let k = 0; k < 5; k += 1) {
      out.push({ bar: true, width: bars[k] === "1" ? 3 : 1 });
      out.push({ bar: false, width: spaces[k] === "1" ? 3 : 1 });
    }
  }
  out.push({ bar: true, width: 3 }, { bar: false, width: 1 }, { bar: true, width: 1 });
  out.push({ bar: false, width: QUIET_UNITS });
  return out;
}
