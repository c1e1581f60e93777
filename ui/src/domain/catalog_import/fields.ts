// The import fields a file's columns map to, the header synonyms that guess the mapping, saved
// mappings and the checks a mapping passes before planning.
import { header_key, normalise_import_text, type CellValue } from "./text";

export const IMPORT_FIELDS = [
  ["ignore", "Ignorar esta coluna"],
  ["sku", "Código / SKU"],
  ["name", "Produto / Descrição"],
  ["barcode", "Código de barras"],
  ["brand", "Marca"],
  ["category", "Categoria"],
  ["supplier", "Fornecedor"],
  ["supplierCode", "Código do fornecedor"],
  ["stock", "Quantidade / Estoque"],
  ["price", "Preço de venda"],
  ["cost", "Valor de custo"],
  ["location", "Local estoque"],
  ["unit", "Unidade"],
  ["minimum", "Estoque mínimo"],
  ["notes", "Observações"],
  ["status", "Situação"],
] as const;

export type FieldKey = (typeof IMPORT_FIELDS)[number][0];
// One field key per column of the header row; a saved mapping may carry a key this version does not know.
export type Mapping = string[];

const SYNONYMS: ReadonlyArray<readonly [FieldKey, readonly string[]]> = [
  [
    "sku",
    [
      "SKU",
      "CODIGO",
      "COD",
      "CODPRODUTO",
      "CODIGOITEM",
      "CODIGOPRODUTO",
      "CODINTERNO",
      "CODIGOINTERNO",
      "REFERENCIA",
    ],
  ],
  ["name", ["NOME", "PRODUTO", "DESCRICAO", "NOMEITEM", "DESCRICAOPRODUTO", "DESCPRODUTO"]],
  ["barcode", ["CODIGOBARRAS", "CODIGODEBARRAS", "BARCODE", "EAN", "GTIN"]],
  ["brand", ["MARCA", "FABRICANTE"]],
  ["category", ["CATEGORIA", "GRUPO", "DEPARTAMENTO"]],
  ["supplier", ["FORNECEDOR", "NOMEFORNECEDOR"]],
  ["supplierCode", ["CODFORNC", "CODFORNECEDOR", "CODIGODOFORNECEDOR", "CODIGOFORNECEDOR"]],
  [
    "stock",
    [
      "QTD",
      "QTDE",
      "QUANTIDADE",
      "ESTOQUE",
      "SALDO",
      "SALDOATUAL",
      "QUANTIDADEESTOQUE",
      "QTDESTOQUE",
      "QTDEESTOQUE",
    ],
  ],
  ["price", ["PRECO", "PRECOVENDA", "PRECODEVENDA", "VALORVENDA"]],
  ["cost", ["CUSTO", "VALORCUSTO", "PRECOCUSTO", "PRECODECUSTO"]],
  ["location", ["LOCALIZACAO", "LOCAL", "LOCALESTOQUE", "LOCALIZACAONOESTOQUE"]],
  ["unit", ["UNIDADE", "UN", "UND"]],
  ["minimum", ["MINIMO", "ESTOQUEMINIMO"]],
  ["notes", ["OBS", "OBSERVACAO", "OBSERVACOES"]],
  ["status", ["STATUS", "SITUACAO"]],
];

// Each header takes the first field whose synonyms hold its key, unless an earlier column took it.
export function guess_mapping(headers: readonly CellValue[]): Mapping {
  const taken = new Set<FieldKey>();
  return headers.map((cell) => {
    const key = header_key(cell);
    const found = SYNONYMS.find(([, keys]) => keys.includes(key))?.[0];
    if (!found || taken.has(found)) return "ignore";
    taken.add(found);
    return found;
  });
}

export type PolicyKey = "review" | "ignore" | "update";
export type StockPolicyKey = "keep" | "balance";

export interface SavedMappingDocument {
  columns: { header: string; field: string }[];
  decimal: "," | ".";
  stockPolicy: StockPolicyKey;
  policy: PolicyKey;
}

export function mapping_document(
  headers: readonly CellValue[],
  mapping: Mapping,
  options: Omit<SavedMappingDocument, "columns">,
): SavedMappingDocument {
  return {
    columns: headers.map((cell, i) => ({
      header: normalise_import_text(cell),
      field: mapping[i] ?? "ignore",
    })),
    decimal: options.decimal,
    stockPolicy: options.stockPolicy,
    policy: options.policy,
  };
}

const FIELD_KEYS = new Set<string>(IMPORT_FIELDS.map(([key]) => key));

// Each header takes the first saved column not yet used whose header equals its normalised text.
export function apply_saved_mapping(headers: readonly CellValue[], saved: unknown): Mapping {
  const columns: unknown[] =
    saved && typeof saved === "object" && Array.isArray((saved as { columns?: unknown }).columns)
      ? (saved as { columns: unknown[] }).columns
      : [];
  const used = new Set<number>();
  return headers.map((cell) => {
    const text = normalise_import_text(cell);
    const at = columns.findIndex((column, i) => {
      if (used.has(i) || !column || typeof column !== "object") return false;
      return (column as { header?: unknown }).header === text;
    });
    if (at < 0) return "ignore";
    used.add(at);
    const field = (columns[at] as { field?: unknown }).field;
    return typeof field === "string" ? field : "ignore";
  });
}

// Refusals in order: no name column, a field mapped twice, an unknown field.
export function validate_mapping(mapping: readonly string[]): void {
  const mapped = mapping.filter((field) => field !== "ignore");
  if (!mapped.includes("name")) throw new Error("Mapeie Produto / Descrição.");
  if (new Set(mapped).size !== mapped.length)
    throw new Error("Cada campo VEXUL deve estar associado a uma única coluna.");
  if (mapped.some((field) => !FIELD_KEYS.has(field)))
    throw new Error("Campo desconhecido no mapeamento.");
}
