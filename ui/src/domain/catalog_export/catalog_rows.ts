// The catalogue spreadsheet: one row per product that is neither deleted nor taken off the
// interface list, in the order the catalogue read gives them, with the names of its links looked up
// among every directory entry (deleted ones included).
import type { CatalogProduct, DirectoryEntry } from "../catalog_import/planner";
import type { WorkbookRequest } from "./workbook";

export const CATALOG_HEADERS = [
  "Código VEXUL",
  "SKU",
  "Produto",
  "Código de barras",
  "Marca",
  "Categoria",
  "Fornecedor",
  "Cod.Fornc.",
  "Qtd. estoque",
  "Preço de venda",
  "Valor de custo",
  "Local estoque",
  "Unidade",
  "Estoque mínimo",
  "Observações",
  "Situação",
] as const;

const text = (value: unknown) => (typeof value === "string" ? value : "");
const number = (value: unknown) =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;

export function catalog_workbook(
  products: readonly CatalogProduct[],
  directories: readonly DirectoryEntry[],
): WorkbookRequest {
  const names = new Map<string, string>();
  for (const entry of directories) {
    const name = entry.document?.name;
    if (typeof name === "string") names.set(entry.key, name);
  }
  const name_of = (kind: string, id: unknown) =>
    typeof id === "string" ? (names.get(`${kind}:${id}`) ?? "") : "";
  const rows = products
    .filter((p) => p.deleted !== true && p.ux_deleted !== true)
    .map((p) => [
      text(p.internal_code),
      text(p.external_sku) || text(p.internal_code),
      text(p.name),
      text(p.barcode),
      name_of("brand", p.brand_id),
      name_of("category", p.category_id),
      name_of("supplier", p.supplier_id),
      text(p.supplier_code),
      number(p.stock_quantity),
      number(p.price_cents) / 100,
      number(p.cost_cents) / 100,
      text(p.storage_location),
      text(p.unit),
      number(p.minimum_quantity),
      text(p.notes),
      p.status === "active" ? "Ativo" : "Inativo",
    ]);
  return {
    sheet: "Catálogo",
    headers: CATALOG_HEADERS,
    rows,
    widths: CATALOG_HEADERS.map((h) => (h === "Produto" ? 65 : 20)),
  };
}
