// Numbers read from import cells: money, stock and minimum quantities, as integers of the given
// scale (100 for cents, 1000 for thousandths).
import type { CellValue } from "./text";

export type DecimalSeparator = "," | ".";

const INVALID = "Número inválido";
const NEGATIVE = "Número inválido ou negativo";
const PRECISION = "Precisão numérica inválida";
const SEPARATORS = "Separadores inválidos; confira vírgula/ponto";

function scaled(value: number, scale: number): number {
  if (!Number.isFinite(value) || value < 0) throw new Error(NEGATIVE);
  const product = value * scale;
  const rounded = Math.round(product);
  if (Math.abs(product - rounded) > 0.00001 || !Number.isSafeInteger(rounded))
    throw new Error(PRECISION);
  return rounded;
}

export function parse_import_number(
  cell: CellValue,
  decimal: DecimalSeparator,
  scale: number,
): number {
  if (typeof cell === "number") return scaled(cell, scale);
  let text = String(cell ?? "").trim();
  text = text.replace(/^r\$\s*/iu, "").replace(/\s+/gu, "");
  if (text === "") return 0;
  const thousands = decimal === "," ? "." : ",";
  if (text.includes(thousands)) {
    const parts = text.split(decimal);
    const group = thousands === "." ? "\\." : ",";
    const grouped = new RegExp(`^\\d{1,3}(${group}\\d{3})+$`);
    if (parts.length > 2 || !grouped.test(parts[0])) throw new Error(SEPARATORS);
    text = text.split(thousands).join("");
  }
  if (decimal === ",") text = text.replace(",", ".");
  if (!/^\d+(\.\d+)?$/.test(text)) throw new Error(INVALID);
  return scaled(Number(text), scale);
}
