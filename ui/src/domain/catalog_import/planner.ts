// The import plan: every product line of the sheet compared with the local catalogue and turned
// into one planned action (create, update, skip or error) with its complete product document,
// stock target and related registrations. The backend checks the plan and applies it; nothing is
// written here.
import { new_operation_id } from "../../kit";
import { validate_mapping, type Mapping, type PolicyKey, type StockPolicyKey } from "./fields";
import { parse_import_number, type DecimalSeparator } from "./numbers";
import {
  check_product_document,
  new_product_document,
  type ProductDocument,
} from "./product_document";
import type { ImportSheet } from "./read_file";
import { normalise_import_text, shared_text, type CellValue } from "./text";

// One product of `ux_read`: its cached document with its id, internal code, revision, interface
// deletion and available stock in units.
export interface CatalogProduct extends Partial<ProductDocument> {
  id: string;
  internal_code?: string;
  admin_revision?: number;
  ux_deleted?: boolean;
  stock_quantity?: number;
}

export interface DirectoryEntry {
  key: string;
  revision?: number;
  document?: { name?: unknown; deleted?: unknown };
}

export type RelatedKind = "brand" | "category" | "supplier";
const RELATED: readonly [RelatedKind, string, "brand_id" | "category_id" | "supplier_id"][] = [
  ["brand", "Marca", "brand_id"],
  ["category", "Categoria", "category_id"],
  ["supplier", "Fornecedor", "supplier_id"],
];

export interface PlanRow {
  row: number;
  action: "create" | "update" | "skip" | "error";
  id: string;
  operation: string;
  revision: number;
  available: number;
  target: number;
  stock_policy: StockPolicyKey;
  document: ProductDocument;
  related: Partial<Record<RelatedKind, string>>;
  reason: string;
  warnings: string[];
}

export interface ImportPlan {
  rows: PlanRow[];
  file: string;
  mapping: Record<string, string>;
  policy: PolicyKey;
  stockPolicy: StockPolicyKey;
  decimal: DecimalSeparator;
  newRelated: Record<RelatedKind, string[]>;
}

export interface PlanInput {
  file: string;
  sheet: ImportSheet;
  header: number; // 0-based position of the header row
  mapping: Mapping;
  policy: PolicyKey;
  stockPolicy: StockPolicyKey;
  decimal: DecimalSeparator;
  products: readonly CatalogProduct[];
  directories: readonly DirectoryEntry[];
}

// The plan as the backend records it: the rows' warnings are for the preview only, and one warning
// per unmapped column on every line would take a 50,000-line plan past the 32 MB a job may hold.
export function recorded_plan(plan: ImportPlan): Omit<ImportPlan, "rows"> & {
  rows: Omit<PlanRow, "warnings">[];
} {
  return { ...plan, rows: plan.rows.map(({ warnings: _shown, ...row }) => row) };
}

export const PRODUCT_LIMIT = 50_000;
const STOCK_LIMIT = 99_999_999_999_000;
const CODE_LIMIT = 1e18;
const CODE_FIELDS = new Set(["sku", "barcode", "supplierCode"]);
const UNIT_WORDS: Record<string, string> = {
  UN: "un",
  UNIDADE: "un",
  UNIDADES: "un",
  KG: "kg",
  PCT: "pct",
  PACOTE: "pct",
  CX: "cx",
  CAIXA: "cx",
  L: "l",
  LITRO: "l",
  M: "m",
  METRO: "m",
};
const STATUS_WORDS: Record<string, string> = {
  ATIVO: "active",
  ACTIVE: "active",
  "1": "active",
  SIM: "active",
  INATIVO: "inactive",
  INACTIVE: "inactive",
  "0": "inactive",
  NAO: "inactive",
  NÃO: "inactive",
};

const blank = (cell: CellValue) =>
  cell === null || cell === undefined || (typeof cell === "string" && cell.trim() === "");

function push_to(map: Map<string, string[]>, key: string, value: string) {
  const list = map.get(key);
  if (list) list.push(value);
  else map.set(key, [value]);
}

function bump(map: Map<string, number>, key: string) {
  map.set(key, (map.get(key) ?? 0) + 1);
}

// The cells of one line as the fields read them.
class Line {
  constructor(
    private readonly raw: readonly CellValue[],
    private readonly shown: readonly string[],
    private readonly columns: ReadonlyMap<string, number>,
  ) {}

  mapped(field: string): boolean {
    return this.columns.has(field);
  }
  // Code fields take the cell's formatted text, refusing a number the spreadsheet already rounded;
  // the other fields their raw value. Not mapped: undefined.
  cell(field: string): CellValue {
    const column = this.columns.get(field);
    if (column === undefined) return undefined;
    const value = this.raw[column] ?? null;
    if (!CODE_FIELDS.has(field)) return value;
    if (
      typeof value === "number" &&
      (!Number.isSafeInteger(value) || Math.abs(value) >= CODE_LIMIT)
    )
      throw new Error(
        "Código numérico perdeu precisão no Excel; exporte-o como texto no sistema de origem.",
      );
    if (value === null) return null;
    // A whole number the sheet shows in scientific notation (General format past 11 digits) keeps
    // its digits: that text would be another code.
    if (typeof value === "number" && /e/i.test(this.shown[column] ?? "")) return String(value);
    return this.shown[column] ?? String(value);
  }
  // The code's text for counting repeats, without refusing.
  code_text(field: string): string {
    const column = this.columns.get(field);
    if (column === undefined) return "";
    try {
      return normalise_import_text(this.cell(field));
    } catch {
      return "";
    }
  }
  blank(field: string): boolean {
    const column = this.columns.get(field);
    return column === undefined || blank(this.raw[column]);
  }
}

const trimmed = (cell: CellValue) =>
  cell === null || cell === undefined ? "" : String(cell).trim();

export type PlanProgress = (done: number, total: number) => void;
const next_turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export async function plan_import(
  input: PlanInput,
  progress: PlanProgress = () => {},
  yield_turn: () => Promise<void> = next_turn,
): Promise<ImportPlan> {
  validate_mapping(input.mapping);
  const columns = new Map<string, number>();
  input.mapping.forEach((field, column) => {
    if (field !== "ignore") columns.set(field, column);
  });

  const catalogue: Identities<string[]> = { sku: new Map(), barcode: new Map(), name: new Map() };
  const by_id = new Map<string, CatalogProduct>();
  for (const product of input.products) {
    by_id.set(product.id, product);
    const keys = [
      ["sku", product.external_sku],
      ["sku", product.internal_code],
      ["barcode", product.barcode],
      ["name", product.name],
    ] as const;
    for (const [kind, value] of keys) {
      const text = typeof value === "string" ? normalise_import_text(value) : "";
      if (text) push_to(catalogue[kind], text, product.id);
    }
  }
  const registrations = new Map<string, string[]>();
  for (const entry of input.directories) {
    if (entry.document?.deleted === true) continue;
    const colon = entry.key.indexOf(":");
    if (colon < 0) continue;
    const name = typeof entry.document?.name === "string" ? entry.document.name : "";
    push_to(
      registrations,
      `${entry.key.slice(0, colon)}:${normalise_import_text(name)}`,
      entry.key.slice(colon + 1),
    );
  }

  // The product lines by their position in the sheet; each pass reads a line afresh, so a
  // 50,000-line plan keeps no object per line but its planned row.
  const { rows: raws, display } = input.sheet;
  const lines: number[] = [];
  raws.forEach((raw, index) => {
    if (index > input.header && raw.some((cell) => !blank(cell))) lines.push(index);
  });
  if (lines.length > PRODUCT_LIMIT) throw new Error("Limite de 50.000 produtos.");
  const line_at = (index: number) => new Line(raws[index], display[index] ?? [], columns);

  const repeats: Identities<number> = { sku: new Map(), barcode: new Map(), name: new Map() };
  for (const index of lines) {
    const line = line_at(index);
    const sku = line.code_text("sku");
    const barcode = line.code_text("barcode");
    if (sku) bump(repeats.sku, sku);
    if (barcode) bump(repeats.barcode, barcode);
    if (line.blank("sku") && line.blank("barcode"))
      bump(repeats.name, normalise_import_text(line.cell("name")));
  }

  const new_related: Record<RelatedKind, Set<string>> = {
    brand: new Set(),
    category: new Set(),
    supplier: new Set(),
  };
  const rows: PlanRow[] = [];
  const stock_policy: StockPolicyKey = columns.has("stock") ? input.stockPolicy : "keep";
  const indexes: Indexes = { catalogue, by_id, registrations, repeats, related_texts: new Map() };
  for (let n = 0; n < lines.length; n++) {
    const planned = plan_line(line_at(lines[n]), lines[n] + 1, input, stock_policy, indexes);
    if (planned.row.action === "create" || planned.row.action === "update")
      for (const [kind, name] of planned.new_names) new_related[kind].add(name);
    rows.push(planned.row);
    if ((n + 1) % 100 === 0) {
      progress(n + 1, lines.length);
      await yield_turn();
    }
  }
  progress(lines.length, lines.length);
  if (rows.length === 0) throw new Error("Nenhuma linha de produto encontrada.");

  const sorted = (names: Set<string>) => [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const mapping: Record<string, string> = {};
  input.mapping.forEach((field, column) => (mapping[String(column)] = field));
  return {
    rows,
    file: input.file,
    mapping,
    policy: input.policy,
    stockPolicy: input.stockPolicy,
    decimal: input.decimal,
    newRelated: {
      brand: sorted(new_related.brand),
      category: sorted(new_related.category),
      supplier: sorted(new_related.supplier),
    },
  };
}

// What identifies a line: its SKU, its barcode or its name, each as its normalised text.
type Identities<T> = Record<"sku" | "barcode" | "name", Map<string, T>>;

interface Indexes {
  catalogue: Identities<string[]>;
  by_id: Map<string, CatalogProduct>;
  registrations: Map<string, string[]>;
  repeats: Identities<number>;
  // One string per related name: a file names the same few categories on thousands of lines.
  related_texts: Map<string, string>;
}

function starting_document(product: CatalogProduct): ProductDocument {
  const {
    id: _id,
    internal_code: _code,
    admin_revision: _revision,
    ux_deleted: _deleted,
    stock_quantity: _stock,
    ...document
  } = product;
  return {
    ...new_product_document(),
    ...document,
    barcode: product.barcode ?? "",
    notes: product.notes ?? "",
  } as ProductDocument;
}

function plan_line(
  line: Line,
  row: number,
  input: PlanInput,
  stock_policy: StockPolicyKey,
  { catalogue, by_id, registrations, repeats, related_texts }: Indexes,
): { row: PlanRow; new_names: [RelatedKind, string][] } {
  const planned: PlanRow = {
    row,
    action: "create",
    id: new_operation_id(),
    operation: new_operation_id(),
    revision: 0,
    available: 0,
    target: 0,
    stock_policy,
    document: { ...new_product_document() },
    related: {},
    reason: "",
    warnings: [],
  };
  let start = planned.document;
  let name = "";
  const new_names: [RelatedKind, string][] = [];
  try {
    const sku = normalise_import_text(line.cell("sku"));
    const barcode = normalise_import_text(line.cell("barcode"));
    name = normalise_import_text(line.cell("name"));
    if (!name) throw new Error("Produto / Descrição vazio.");
    if ((sku && repeats.sku.get(sku)! > 1) || (barcode && repeats.barcode.get(barcode)! > 1))
      throw new Error("SKU ou código de barras repetido dentro do arquivo.");
    const found = new Set<string>([
      ...(sku ? (catalogue.sku.get(sku) ?? []) : []),
      ...(barcode ? (catalogue.barcode.get(barcode) ?? []) : []),
    ]);
    if (found.size > 1)
      throw new Error("SKU e código de barras apontam para produtos diferentes ou ambíguos.");
    if (!sku && !barcode) {
      if (line.blank("sku") && line.blank("barcode") && repeats.name.get(name)! > 1)
        throw new Error("Produtos sem identificador com nomes repetidos no arquivo.");
      if (catalogue.name.has(name)) {
        if (input.policy !== "ignore")
          throw new Error(
            "Possível existente pelo nome. Informe SKU/código de barras para atualizar com segurança.",
          );
        planned.action = "skip";
        planned.reason = "Possível existente pelo nome; ignorado sem alterar.";
        planned.document = { ...start, name };
        return { row: planned, new_names };
      }
    }
    const product = found.size === 1 ? by_id.get([...found][0]) : undefined;
    if (product) {
      planned.id = product.id;
      planned.revision = product.admin_revision ?? 0;
      planned.available = Math.round((product.stock_quantity ?? 0) * 1000);
      start = check_product_document(starting_document(product));
      planned.document = start;
      if (product.deleted === true || product.ux_deleted === true || product.status === "inactive")
        throw new Error("Produto existente está inativo/excluído; revisão necessária.");
      if (input.policy === "review")
        throw new Error(
          "Produto existente: selecione Ignorar existente ou Atualizar existente após revisão.",
        );
      if (input.policy === "ignore") {
        planned.action = "skip";
        planned.reason = "Produto existente ignorado.";
        planned.document = { ...start, name };
        return { row: planned, new_names };
      }
      planned.action = "update";
    }

    const document: ProductDocument = { ...start, name, stock_quantity: 0 };
    if (line.mapped("sku")) document.external_sku = trimmed(line.cell("sku"));
    if (line.mapped("barcode")) document.barcode = trimmed(line.cell("barcode"));
    if (line.mapped("supplierCode")) document.supplier_code = trimmed(line.cell("supplierCode"));
    if (line.mapped("location"))
      document.storage_location = normalise_import_text(line.cell("location"));
    if (line.mapped("notes")) document.notes = normalise_import_text(line.cell("notes"));

    const amounts = [
      ["price", "price_cents", 100, "Preço"],
      ["cost", "cost_cents", 100, "Custo"],
      ["minimum", "minimum_quantity", 1000, "Estoque mínimo"],
    ] as const;
    for (const [field, member, scale, label] of amounts) {
      if (line.mapped(field)) {
        const value = parse_import_number(line.cell(field), input.decimal, scale);
        document[member] = member === "minimum_quantity" ? value / 1000 : value;
      } else if (!product) planned.warnings.push(`${label} não mapeado: zero.`);
    }

    const unit = normalise_import_text(line.cell("unit"));
    if (unit) {
      if (!(unit in UNIT_WORDS)) throw new Error("Unidade não reconhecida.");
      document.unit = UNIT_WORDS[unit];
    }
    const status = normalise_import_text(line.cell("status"));
    if (status) {
      if (!(status in STATUS_WORDS)) throw new Error("Situação não reconhecida.");
      document.status = STATUS_WORDS[status];
    }

    if (line.mapped("stock")) {
      planned.target = parse_import_number(line.cell("stock"), input.decimal, 1000);
    } else {
      planned.target = planned.available;
      planned.stock_policy = "keep";
      planned.warnings.push(
        "Estoque não mapeado: saldo existente preservado; novo produto inicia em zero.",
      );
    }
    if (planned.target > STOCK_LIMIT) throw new Error("Estoque acima do limite.");

    for (const [kind, label, member] of RELATED) {
      if (!line.mapped(kind)) {
        planned.warnings.push(`${label} não mapeado: vínculo existente preservado.`);
        continue;
      }
      const related = normalise_import_text(line.cell(kind));
      if (!related) {
        document[member] = null;
        planned.related[kind] = "";
        planned.warnings.push(`${label} vazio: sem vínculo.`);
        continue;
      }
      if ([...related].length > 180) throw new Error("Nome de cadastro relacionado muito longo.");
      const entries = registrations.get(`${kind}:${related}`) ?? [];
      if (entries.length > 1)
        throw new Error(
          "Há cadastros relacionados com nomes equivalentes; revise antes de importar.",
        );
      planned.related[kind] = shared_text(related_texts, related);
      document[member] = entries.length === 1 ? entries[0] : null;
      if (entries.length === 0) new_names.push([kind, related]);
    }

    planned.document = check_product_document(document);
    return { row: planned, new_names };
  } catch (error) {
    planned.action = "error";
    planned.reason = error instanceof Error ? error.message : String(error);
    planned.document = { ...start, name };
    return { row: planned, new_names: [] };
  }
}
