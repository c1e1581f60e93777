// A purchase list: the rows "Produtos em Falta" hands to its outputs, and the stored preview the
// window reads back, checked before it is shown.

export interface PurchaseListRow {
  code: string;
  product: string;
  brand: string;
  quantity: number;
}

export interface PurchasePreviewDocument {
  rows: PurchaseListRow[];
  supplier: string;
}

export const PURCHASE_COLUMNS = ["Cod.Fornc.", "Produto", "Marca", "Quantidade"] as const;
export const ALL_SUPPLIERS = "Todos os fornecedores";

export function purchase_cells(row: PurchaseListRow): [string, string, string, number] {
  return [row.code, row.product, row.brand, row.quantity];
}

// The stored document as the window shows it; anything of another shape is refused.
export function read_preview_document(value: unknown): PurchasePreviewDocument {
  const invalid = () => new Error("Lista inválida");
  if (!value || typeof value !== "object") throw invalid();
  const { rows, supplier } = value as { rows?: unknown; supplier?: unknown };
  if (!Array.isArray(rows) || typeof supplier !== "string") throw invalid();
  return {
    supplier,
    rows: rows.map((row) => {
      const r = (row ?? {}) as Record<string, unknown>;
      if (
        typeof r.code !== "string" ||
        typeof r.product !== "string" ||
        typeof r.brand !== "string" ||
        typeof r.quantity !== "number"
      )
        throw invalid();
      return { code: r.code, product: r.product, brand: r.brand, quantity: r.quantity };
    }),
  };
}
