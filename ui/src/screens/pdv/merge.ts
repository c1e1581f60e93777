// The three-way merge of an order edited here (mine) with a revision saved elsewhere (current),
// from the version both started from (base).
import { line_subtotal_cents } from "../../kit/money";

type Json = unknown;
type JsonObject = Record<string, Json>;

export interface MergeResult {
  merged: JsonObject | null;
  conflicts: string[];
}

const MISSING = Symbol("missing");
type Value = Json | typeof MISSING;

function is_object(v: Value): v is JsonObject {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// Same keys with equal values all the way down.
export function json_equal(a: Value, b: Value): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) {
    return a.length === b.length && a.every((x, i) => json_equal(x, b[i]));
  }
  if (is_object(a) && is_object(b)) {
    const ka = Object.keys(a);
    const kb = Object.keys(b);
    return ka.length === kb.length && ka.every((k) => k in b && json_equal(a[k], b[k]));
  }
  return false;
}

function ids_of(list: Json[]): string[] | null {
  const ids: string[] = [];
  for (const item of list) {
    const id = is_object(item) ? item.id : undefined;
    if (typeof id !== "string" || ids.includes(id)) return null;
    ids.push(id);
  }
  return ids;
}

function by_id(list: Json[], id: string): Value {
  return list.find((item) => is_object(item) && item.id === id) ?? MISSING;
}

function merge_value(
  base: Value,
  mine: Value,
  current: Value,
  path: string,
  conflicts: string[],
  top: boolean,
): Value {
  if (json_equal(mine, base)) return current;
  if (json_equal(current, base) || json_equal(mine, current)) return mine;
  if (
    top &&
    path === "items" &&
    Array.isArray(base) &&
    Array.isArray(mine) &&
    Array.isArray(current)
  ) {
    const [ib, im, ic] = [ids_of(base), ids_of(mine), ids_of(current)];
    if (!ib || !im || !ic) {
      conflicts.push("Itens repetidos");
      return mine;
    }
    const order = [...ic, ...im.filter((id) => !ic.includes(id))];
    for (const id of ib) if (!order.includes(id)) order.push(id);
    const out: Json[] = [];
    for (const id of order) {
      const merged = merge_value(
        by_id(base, id),
        by_id(mine, id),
        by_id(current, id),
        `items:${id}`,
        conflicts,
        false,
      );
      if (merged !== MISSING) out.push(merged);
    }
    return out;
  }
  if (is_object(base) && is_object(mine) && is_object(current)) {
    const out: JsonObject = {};
    const keys = [
      ...new Set([...Object.keys(current), ...Object.keys(mine), ...Object.keys(base)]),
    ];
    for (const key of keys) {
      if (top && path === "" && key === "total_cents") continue;
      const value = merge_value(
        key in base ? base[key] : MISSING,
        key in mine ? mine[key] : MISSING,
        key in current ? current[key] : MISSING,
        path ? `${path}.${key}` : key,
        conflicts,
        top && path === "",
      );
      if (value !== MISSING) out[key] = value;
    }
    return out;
  }
  conflicts.push(path);
  return mine;
}

const num = (v: Json) => (typeof v === "number" && Number.isSafeInteger(v) ? v : 0);

export function merge_order_documents(
  base: Json | null | undefined,
  mine: Json,
  current: Json,
): MergeResult {
  if (base === null || base === undefined) {
    return { merged: null, conflicts: ["Rascunho antigo sem versão de comparação"] };
  }
  const conflicts: string[] = [];
  const merged = merge_value(base, mine, current, "", conflicts, true);
  if (!is_object(merged))
    return { merged: null, conflicts: conflicts.length ? conflicts : ["Total inválido"] };
  // The total again, in exact integers: Σ (line subtotal − discount) − total discount.
  let total = 0n;
  let valid = true;
  for (const item of Array.isArray(merged.items) ? merged.items : []) {
    const i = is_object(item) ? item : {};
    const subtotal = line_subtotal_cents(num(i.quantity_milliunits), num(i.unit_price_cents));
    if (subtotal === null) valid = false;
    else total += BigInt(subtotal) - BigInt(num(i.discount_cents));
  }
  total -= BigInt(num(merged.total_discount_cents));
  if (!valid || total < 0n || total > BigInt(Number.MAX_SAFE_INTEGER))
    conflicts.push("Total inválido");
  else merged.total_cents = Number(total);
  return { merged: conflicts.length === 0 ? merged : null, conflicts };
}
