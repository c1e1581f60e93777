// The product document an import row carries, and the checks it passes before it is planned:
// the same limits the product form and the backend apply.
import { uppercase_free_text } from "../../kit";

export interface ProductDocument {
  name: string;
  barcode: string;
  external_sku?: string;
  storage_location: string;
  category_id: string | null;
  supplier_id: string | null;
  supplier_code: string;
  brand_id?: string | null;
  unit: string;
  cost_cents: number;
  price_cents: number;
  stock_quantity: number;
  minimum_quantity: number;
  notes: string;
  status: string;
  use_store_markup?: boolean;
  no_stock_control?: boolean;
  images?: string[];
  deleted: boolean;
  [member: string]: unknown;
}

export function new_product_document(): ProductDocument {
  return {
    name: "",
    barcode: "",
    storage_location: "",
    category_id: null,
    supplier_id: null,
    supplier_code: "",
    brand_id: null,
    unit: "un",
    cost_cents: 0,
    price_cents: 0,
    stock_quantity: 0,
    minimum_quantity: 0,
    notes: "",
    status: "active",
    deleted: false,
  };
}

export const UNITS = ["un", "kg", "pct", "cx", "l", "m"] as const;
const MONEY_LIMIT = 99_999_999_999;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// Characters as code points; a text no longer in UTF-16 units than the limit is within it, and is
// not spread into an array of its characters (50,000 rows check six texts each).
const longer_than = (text: string, limit: number) =>
  text.length > limit && [...text].length > limit;

function text_within(value: unknown, limit: number, message: string): string {
  if (typeof value !== "string" || longer_than(value.trim(), limit)) throw new Error(message);
  return value.trim();
}

function link(value: unknown, message: string): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== "string" || !UUID.test(value)) throw new Error(message);
  return value;
}

// The document as it is saved (texts trimmed, name, location and notes upper-cased), or the first
// rule it breaks.
export function check_product_document(document: ProductDocument): ProductDocument {
  const name = uppercase_free_text(typeof document.name === "string" ? document.name : "");
  if (!name) throw new Error("Informe a descrição.");
  if (longer_than(name, 180)) throw new Error("Dados de produto inválidos");
  const checked: ProductDocument = {
    ...document,
    name,
    barcode: text_within(document.barcode, 80, "Dados de produto inválidos"),
    storage_location: uppercase_free_text(
      text_within(document.storage_location ?? "", 120, "Dados de produto inválidos"),
    ),
    notes: uppercase_free_text(
      text_within(document.notes ?? "", 1000, "Dados de produto inválidos"),
    ),
    supplier_code: text_within(document.supplier_code ?? "", 80, "Código do fornecedor inválido"),
    category_id: link(document.category_id, "Categoria inválida"),
    supplier_id: link(document.supplier_id, "Fornecedor inválido"),
    brand_id: link(document.brand_id, "Marca inválida"),
  };
  if (document.external_sku !== undefined && document.external_sku !== null)
    checked.external_sku = text_within(document.external_sku, 80, "SKU inválido");
  for (const key of ["price_cents", "cost_cents"] as const) {
    const cents = document[key];
    if (!Number.isSafeInteger(cents) || cents < 0 || cents > MONEY_LIMIT)
      throw new Error("Valor de produto inválido");
  }
  if (
    !(UNITS as readonly string[]).includes(document.unit) ||
    !["active", "inactive"].includes(document.status)
  )
    throw new Error("Unidade ou situação inválida");
  const minimum = document.minimum_quantity;
  if (
    typeof minimum !== "number" ||
    !Number.isFinite(minimum) ||
    minimum < 0 ||
    minimum > MONEY_LIMIT ||
    Math.abs(Math.round(minimum * 1000) - minimum * 1000) > 0.00001
  )
    throw new Error("Estoque mínimo inválido");
  return checked;
}
