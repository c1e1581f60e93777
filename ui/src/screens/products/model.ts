// The rules of the Produtos section that need no window: the store markup price, the list's search,
// sort and selection, the stock a save sends, the clone of a product, the directory choices and
// the missing-products rows with their purchase list.
import { multiply_divide_round } from "../../kit";
import {
  check_product_document,
  new_product_document,
  type ProductDocument,
} from "../../domain/catalog_import/product_document";
import type { CatalogProduct, DirectoryEntry } from "../../domain/catalog_import/planner";
import type { PurchaseListRow } from "../../domain/purchase/rows";

export type { ProductDocument };
export { check_product_document, new_product_document };
export type ProductRow = CatalogProduct;
export type { DirectoryEntry };

export const MONEY_LIMIT = 99_999_999_999;
export const MARKUP_LIMIT = 100_000;
export const STOCK_INVALID = "Estoque inválido. Use até três casas decimais.";
export const CONFLICT_OPEN = "Produto em conflito. revise antes de editar.";

// ---- Store markup ----

// The price of a product that follows the store markup: cost × (10000 + markup) / 10000, half a
// cent rounding up, in exact integers.
export function store_markup_price(cost_cents: number, markup_basis_points: number): number {
  if (
    !Number.isSafeInteger(cost_cents) ||
    cost_cents < 0 ||
    !Number.isInteger(markup_basis_points) ||
    markup_basis_points < 0 ||
    markup_basis_points > MARKUP_LIMIT
  )
    throw new Error("Custo/markup inválido");
  const price = multiply_divide_round(cost_cents, 10_000 + markup_basis_points, 10_000);
  if (price === null || price > MONEY_LIMIT) throw new Error("Preço calculado acima do limite");
  return price;
}

// The markup as a pt-BR percentage: 2550 -> "25,5".
export function markup_percent(markup_basis_points: number): string {
  return (markup_basis_points / 100).toLocaleString("pt-BR", { maximumFractionDigits: 2 });
}

// The store markup inside the `pricing` entry of `ux_read`, 0 when absent.
export function store_markup_of(answer: unknown): number {
  const pricing = (answer as { pricing?: { document?: unknown } } | null)?.pricing;
  const markup = (pricing?.document as { markup_basis_points?: unknown } | null | undefined)
    ?.markup_basis_points;
  return typeof markup === "number" && Number.isInteger(markup) ? markup : 0;
}

// ---- The list ----

// Both sides of a search: compatibility decomposition, combining marks dropped, pt-BR lower case.
export function fold(text: unknown): string {
  return String(text ?? "")
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toLocaleLowerCase("pt-BR")
    .trim();
}

export const listed = (row: ProductRow) => row.deleted !== true && row.ux_deleted !== true;

export function row_matches(row: ProductRow, search: string): boolean {
  const wanted = fold(search);
  if (!wanted) return true;
  return [
    row.name,
    row.internal_code,
    row.external_sku,
    row.barcode,
    row.supplier_code,
    row.storage_location,
  ].some((value) => fold(value).includes(wanted));
}

// The name of a directory entry by id, among the entries of the prefix ("brand:", "supplier:").
export function directory_names(
  directories: readonly DirectoryEntry[],
  prefix: string,
): Map<string, string> {
  const names = new Map<string, string>();
  for (const entry of directories) {
    if (!entry.key.startsWith(prefix)) continue;
    const name = entry.document?.name;
    names.set(entry.key.slice(prefix.length), typeof name === "string" ? name : "");
  }
  return names;
}

export type SortKey =
  "supplier_code" | "name" | "storage_location" | "price" | "stock" | "brand" | "supplier";
export interface Sort {
  key: SortKey;
  descending: boolean;
}
export const DEFAULT_SORT: Sort = { key: "name", descending: false };

// A click on the column sorted ascending turns it descending; any other click sorts ascending.
export function next_sort(current: Sort, key: SortKey): Sort {
  return current.key === key && !current.descending
    ? { key, descending: true }
    : { key, descending: false };
}

const collator = new Intl.Collator("pt-BR", { sensitivity: "base", numeric: true });

export interface SortNames {
  brands: Map<string, string>;
  suppliers: Map<string, string>;
}

function sort_value(row: ProductRow, key: SortKey, names: SortNames): string {
  switch (key) {
    case "supplier_code":
      return fold(row.supplier_code);
    case "storage_location":
      return fold(row.storage_location);
    case "brand":
      return fold(names.brands.get(String(row.brand_id ?? "")) ?? "");
    case "supplier":
      return fold(names.suppliers.get(String(row.supplier_id ?? "")) ?? "");
    default:
      return fold(row.name);
  }
}

export function compare_rows(a: ProductRow, b: ProductRow, sort: Sort, names: SortNames): number {
  let order = 0;
  if (sort.key === "price") {
    order = (a.price_cents ?? 0) - (b.price_cents ?? 0);
  } else if (sort.key === "stock") {
    const controlled = (row: ProductRow) => (row.no_stock_control === true ? 1 : 0);
    order = controlled(a) - controlled(b) || (a.stock_quantity ?? 0) - (b.stock_quantity ?? 0);
  } else {
    order = collator.compare(sort_value(a, sort.key, names), sort_value(b, sort.key, names));
  }
  if (sort.descending) order = -order;
  return (
    order ||
    collator.compare(fold(a.name), fold(b.name)) ||
    (a.id < b.id ? -1 : a.id > b.id ? 1 : 0)
  );
}

export function visible_rows(
  rows: readonly ProductRow[],
  search: string,
  sort: Sort,
  names: SortNames,
): ProductRow[] {
  return rows
    .filter((row) => listed(row) && row_matches(row, search))
    .sort((a, b) => compare_rows(a, b, sort, names));
}

// The page (1-based) that holds the row, 1 when it is not among the rows.
export function page_of(rows: readonly ProductRow[], id: string | null, per_page: number): number {
  const at = id === null ? -1 : rows.findIndex((row) => row.id === id);
  return at < 0 ? 1 : Math.floor(at / per_page) + 1;
}

// ---- Saving ----

// The stock a save sends, in thousandths: the form's units times 1000, at most three decimals.
export function stock_target(units: number): number {
  const scaled = units * 1000;
  const target = Math.round(scaled);
  if (
    !Number.isFinite(scaled) ||
    !Number.isSafeInteger(target) ||
    Math.abs(scaled - target) > 0.000001
  )
    throw new Error(STOCK_INVALID);
  return target;
}

const STOCK_TEXT = /^-?\d+(?:[.,]\d{1,3})?$/;

// The edit window's stock text ("1,5", "-2") in thousandths.
export function stock_text_target(text: string): number {
  const trimmed = text.trim();
  if (!STOCK_TEXT.test(trimmed)) throw new Error("Informe estoque com até três casas decimais.");
  const target = Math.round(Number(trimmed.replace(",", ".")) * 1000);
  if (!Number.isSafeInteger(target)) throw new Error("Estoque inválido.");
  return target;
}

// Thousandths as the edit window writes them: 1500 -> "1,5", -250 -> "-0,25".
export function stock_text(milliunits: number): string {
  return String(milliunits / 1000).replace(".", ",");
}

// The document `product_admin_save` receives: the checked form without its stock, `_creating`
// set for a new product.
export function save_document(form: ProductDocument, creating: boolean): Record<string, unknown> {
  const { stock_quantity: _stock, ...document } = check_product_document(form);
  void _stock;
  return creating ? { ...document, _creating: true } : document;
}

// A document as the form holds it: barcode and notes read as empty text when null.
export function form_document(document: unknown, available_milliunits: number): ProductDocument {
  const read = (document ?? {}) as Partial<ProductDocument>;
  return {
    ...new_product_document(),
    ...read,
    barcode: typeof read.barcode === "string" ? read.barcode : "",
    notes: typeof read.notes === "string" ? read.notes : "",
    stock_quantity: available_milliunits / 1000,
  };
}

export const CLONE_REFUSED =
  "Não foi possível preparar a cópia deste produto. Confira os dados do cadastro original e tente novamente.";

// The copy a clone starts from: the row's fields, its identifiers and stock emptied.
export function clone_document(row: ProductRow): ProductDocument {
  const {
    id: _id,
    internal_code: _code,
    admin_revision: _revision,
    ux_deleted: _ux,
    ...fields
  } = row;
  void [_id, _code, _revision, _ux];
  const copy: ProductDocument = {
    ...new_product_document(),
    ...(fields as Partial<ProductDocument>),
    external_sku: "",
    barcode: "",
    storage_location: "",
    stock_quantity: 0,
    deleted: false,
    notes: typeof row.notes === "string" ? row.notes : "",
    supplier_code: typeof row.supplier_code === "string" ? row.supplier_code : "",
    category_id: row.category_id ?? null,
    supplier_id: row.supplier_id ?? null,
    brand_id: row.brand_id ?? null,
    images: Array.isArray(row.images) ? row.images : [],
    use_store_markup: row.use_store_markup === true,
    no_stock_control: row.no_stock_control === true,
  };
  try {
    check_product_document(copy);
  } catch {
    throw new Error(CLONE_REFUSED);
  }
  return copy;
}

// ---- Directory choices ----

export interface DirectoryChoice {
  id: string;
  name: string;
  deleted: boolean;
}

export function directory_entries(
  directories: readonly DirectoryEntry[],
  prefix: string,
): DirectoryChoice[] {
  return directories
    .filter((entry) => entry.key.startsWith(prefix))
    .map((entry) => ({
      id: entry.key.slice(prefix.length),
      name: typeof entry.document?.name === "string" ? entry.document.name : "",
      deleted: entry.document?.deleted === true,
    }));
}

export function by_name(choices: readonly DirectoryChoice[]): DirectoryChoice[] {
  return [...choices].sort((a, b) => collator.compare(a.name, b.name));
}

export interface SelectChoice {
  value: string;
  label: string;
  disabled?: boolean;
}

// The choices of a select: "none" first, the entries not deleted, and a deleted current one shown
// disabled (with `deleted_suffix` after its name).
export function select_choices(
  entries: readonly DirectoryChoice[],
  current: string | null | undefined,
  none: string,
  deleted_suffix = "",
): SelectChoice[] {
  const choices: SelectChoice[] = [{ value: "", label: none }];
  for (const entry of entries) {
    if (!entry.deleted) choices.push({ value: entry.id, label: entry.name });
    else if (entry.id === current)
      choices.push({ value: entry.id, label: entry.name + deleted_suffix, disabled: true });
  }
  return choices;
}

// ---- Missing products ----

export type StockFilter = "low" | "empty" | "all";

export interface MissingRow {
  product: ProductRow;
  quantity: number;
  total_cents: number | null;
}

const round3 = (value: number) => Math.round(value * 1000) / 1000;

export function suggested_purchase_quantity(row: ProductRow): number {
  return Math.max(0, round3((row.minimum_quantity ?? 0) - (row.stock_quantity ?? 0)));
}

const QUANTITY = /^\d+(?:[.,]\d{0,3})?$/;

// A typed purchase quantity, or null when the text is refused (the previous value stays).
export function purchase_quantity(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  if (!QUANTITY.test(trimmed)) return null;
  const value = Number(trimmed.replace(",", "."));
  return value >= 0 && value <= MONEY_LIMIT ? value : null;
}

export function row_total_cents(quantity: number, cost_cents: number): number | null {
  const total = Math.round(quantity * cost_cents);
  return Number.isSafeInteger(total) && total >= 0 ? total : null;
}

export interface MissingFilters {
  search: string;
  supplier: string;
  stock: StockFilter;
}

export function missing_candidates(
  rows: readonly ProductRow[],
  filters: MissingFilters,
): ProductRow[] {
  const wanted = filters.search.trim().toLocaleLowerCase("pt-BR");
  return rows.filter((row) => {
    if (!listed(row) || row.status !== "active" || row.no_stock_control === true) return false;
    if (filters.supplier && row.supplier_id !== filters.supplier) return false;
    const stock = row.stock_quantity ?? 0;
    if (filters.stock === "low" && stock > (row.minimum_quantity ?? 0)) return false;
    if (filters.stock === "empty" && stock > 0) return false;
    if (!wanted) return true;
    return [row.name, row.internal_code, row.barcode, row.supplier_code].some((value) =>
      String(value ?? "")
        .toLocaleLowerCase("pt-BR")
        .includes(wanted),
    );
  });
}

export function order_total(rows: readonly MissingRow[]): {
  total: number | null;
  row_error: boolean;
} {
  let total = 0;
  let row_error = false;
  for (const row of rows) {
    if (row.total_cents === null) row_error = true;
    else total += row.total_cents;
  }
  return { total: row_error || !Number.isSafeInteger(total) ? null : total, row_error };
}

export function purchase_rows(
  rows: readonly MissingRow[],
  brands: Map<string, string>,
): PurchaseListRow[] {
  return rows
    .filter((row) => row.quantity > 0)
    .map((row) => ({
      code: typeof row.product.supplier_code === "string" ? row.product.supplier_code : "",
      product: String(row.product.name ?? ""),
      brand: brands.get(String(row.product.brand_id ?? "")) ?? "",
      quantity: row.quantity,
    }));
}
