// Money travels as integer cents; the operator reads and types reais.
const currency = new Intl.NumberFormat("pt-BR", { style: "currency", currency: "BRL" });

export function format_money_cents(cents: number): string {
  return currency.format(cents / 100);
}

// The plain form an operator edits: "1234,50", "-3,07".
export function format_money_plain(cents: number): string {
  const sign = cents < 0 ? "-" : "";
  const abs = Math.abs(Math.trunc(cents));
  return `${sign}${Math.trunc(abs / 100)},${String(abs % 100).padStart(2, "0")}`;
}

const GROUPED = /^\d{1,3}(\.\d{3})*(,\d{0,2})?$|^\d+(,\d{0,2})?$/;
const PLAIN = /^(\d+)(?:[.,](\d{0,2}))?$/;

// The one reading of typed money: an optional leading "R$", thousand dots only when a comma is
// present, at most two decimals. Answers cents, or null when the text is not an amount.
export function parse_money_text(text: string): number | null {
  let value = text.trim();
  if (value.startsWith("R$")) value = value.slice(2).trimStart();
  if (value.includes(",")) {
    if (!GROUPED.test(value)) return null;
    value = value.replace(/\./g, "");
  }
  const match = PLAIN.exec(value);
  if (!match) return null;
  const cents = Number(match[1]) * 100 + Number((match[2] ?? "").padEnd(2, "0"));
  return Number.isSafeInteger(cents) && cents >= 0 ? cents : null;
}

const SAFE = BigInt(Number.MAX_SAFE_INTEGER);

function safe_integer(value: number): boolean {
  return Number.isSafeInteger(value) && value >= 0;
}

// (a × b + half) div divisor in exact integers, for non-negative safe integers; null when an input
// or the result is not a non-negative safe integer. Money is never multiplied in floating point:
// 0.009 kg at R$ 15,00 is 14 cents here, not the 13 that round(0.009 × 1500) gives.
export function multiply_divide_round(a: number, b: number, divisor: number): number | null {
  if (!safe_integer(a) || !safe_integer(b) || !safe_integer(divisor) || divisor === 0) return null;
  const d = BigInt(divisor);
  const result = (BigInt(a) * BigInt(b) + d / 2n) / d;
  return result > SAFE ? null : Number(result);
}

// The gross amount of a line: (quantity_milliunits × unit_price_cents + 500) div 1000, the same
// for the editor, the order merge, the document and sale views and the cancellation dialog.
export function line_subtotal_cents(
  quantity_milliunits: number,
  unit_price_cents: number,
): number | null {
  return multiply_divide_round(quantity_milliunits, unit_price_cents, 1000);
}
