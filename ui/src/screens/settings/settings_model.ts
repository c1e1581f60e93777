// What the settings tiles read of the preference snapshot (`ux_read`): the custom fields of sales
// and orders, the store-wide markup with its preview and history, and the WhatsApp templates.
import { format_money_cents, multiply_divide_round, parse_money_text } from "../../kit/money";

type Json = Record<string, unknown>;
const object = (value: unknown): Json =>
  value && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {};
const text = (value: unknown) => (typeof value === "string" ? value : "");
const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export interface CustomField {
  key: string;
  label: string;
  kind: "text" | "phone";
}

export const DEFAULT_FIELDS: CustomField[] = [
  { key: "field1", label: "CAMPO EDITÁVEL 01", kind: "text" },
  { key: "field2", label: "CAMPO EDITÁVEL 02", kind: "text" },
  { key: "field3", label: "Telefone", kind: "phone" },
];

export interface SettingsSnapshot {
  settingsRevision: number;
  fields: CustomField[];
  pricingRevision: number;
  markup: number;
  pending: number;
  conflicts: number;
  whatsappRevision: number;
  whatsapp: Json;
}

// The snapshot with the fields as the screens use them: the third always "TELEFONE" of kind
// phone, the others text.
export function read_snapshot(answer: unknown): SettingsSnapshot {
  const value = object(answer);
  const settings = object(value.settings);
  const pricing = object(value.pricing);
  const whatsapp = object(value.whatsapp);
  const stored = Array.isArray(object(settings.document).fields)
    ? (object(settings.document).fields as unknown[])
    : [];
  const fields = DEFAULT_FIELDS.map((field, index) => {
    const found = stored.map(object).find((f) => f.key === field.key);
    const label = text(found?.label) || field.label;
    return index === 2
      ? { key: field.key, label: "TELEFONE", kind: "phone" as const }
      : { key: field.key, label, kind: "text" as const };
  });
  return {
    settingsRevision: count(settings.revision),
    fields,
    pricingRevision: count(pricing.revision),
    markup: count(object(pricing.document).markup_basis_points),
    pending: count(value.pending),
    conflicts: count(value.conflicts),
    whatsappRevision: count(whatsapp.revision),
    whatsapp: object(whatsapp.document),
  };
}

// The document "Salvar campos" sends.
export function fields_document(labels: string[]): { fields: CustomField[] } {
  return {
    fields: DEFAULT_FIELDS.map((field, index) => ({
      key: field.key,
      label: index === 2 ? "Telefone" : labels[index].trim().toLocaleUpperCase("pt-BR"),
      kind: index === 2 ? "phone" : "text",
    })),
  };
}

// Basis points as a pt-BR percentage with at most two decimals.
export function percent_text(basis_points: number): string {
  return `${(basis_points / 100).toLocaleString("pt-BR", { maximumFractionDigits: 2 })}%`;
}

// A typed markup (two decimals at most) in basis points, 0 to 100000; null otherwise.
export function parse_markup(typed: string): number | null {
  const value = parse_money_text(typed.replace(/%\s*$/, ""));
  return value !== null && value <= 100_000 ? value : null;
}

export function markup_plain(basis_points: number): string {
  return `${Math.trunc(basis_points / 100)},${String(basis_points % 100).padStart(2, "0")}`;
}

// "Custo R$ 100,00 + Markup {percent} = Preço de venda {price}".
export function markup_example(basis_points: number): string {
  const price = multiply_divide_round(10_000, 10_000 + basis_points, 10_000) ?? 0;
  return `Custo ${format_money_cents(10_000)} + Markup ${percent_text(basis_points)} = Preço de venda ${format_money_cents(price)}`;
}

export interface MarkupEntry {
  operation: string;
  operator: string;
  terminal: string;
  state: string;
  error: string;
  previous: number | null;
  next: number;
  affected: number;
  preserved: number;
  invalidCost: number;
  createdAt: string;
}

export function read_history(value: unknown): MarkupEntry[] {
  const list = object(value).history;
  if (!Array.isArray(list)) return [];
  return list.map(object).map((e) => ({
    operation: text(e.operation),
    operator: text(e.operator),
    terminal: text(e.terminal),
    state: text(e.state),
    error: text(e.error),
    previous: typeof e.previous === "number" ? e.previous : null,
    next: count(e.next),
    affected: count(e.affected),
    preserved: count(e.preserved),
    invalidCost: count(e.invalid_cost),
    createdAt: text(e.created_at),
  }));
}

export function markup_state_label(state: string): string {
  switch (state) {
    case "pending":
      return "Aguardando confirmação do servidor";
    case "synced":
      return "Confirmado pelo servidor";
    case "conflict":
      return "Outra alteração foi confirmada primeiro. Confira o percentual atual e revise antes de tentar de novo.";
    case "error":
      return "A alteração foi recusada. Confira os custos e tente uma nova solicitação.";
    default:
      return state;
  }
}

export const WHATSAPP_KEYS = ["sale", "order", "quote", "ready"] as const;
export type WhatsAppKey = (typeof WHATSAPP_KEYS)[number];
export type Templates = Record<WhatsAppKey, string>;

const summary = (second: string) =>
  [
    "Olá, {cliente} !",
    second,
    "",
    "Itens",
    "{ITENS COM VALOR UNDIVIDUAL}",
    "",
    "Valor Total",
    "{TOTAL}",
    "",
    "{DATA}",
    "{LOJA}",
    "Obrigado pela Preferencia",
  ].join("\n");

export const DEFAULT_TEMPLATES: Templates = {
  sale: summary("Segue o resumo da sua venda."),
  order: summary("Segue seu pedido."),
  quote: summary("Segue seu orçamento."),
  ready: ["Olá, {cliente}!", "Ótimas Noticias !", "", "Seu pedido está pronto para retirada."].join(
    "\n",
  ),
};

export const templates_key = (store: string) => `vexul:whatsapp:templates:v1:${store}`;

function all_texts(value: unknown): Templates | null {
  const v = object(value);
  return WHATSAPP_KEYS.every((k) => typeof v[k] === "string") ? (v as unknown as Templates) : null;
}

// The shared templates when the snapshot holds all four, else the stored copy, else the
// defaults, text by text.
export function choose_templates(shared: unknown, store: string): Templates {
  const full = all_texts(shared);
  if (full) {
    try {
      window.localStorage.setItem(templates_key(store), JSON.stringify(full));
    } catch {
      // the copy is a convenience
    }
    return { ...full };
  }
  let stored: Json = {};
  try {
    stored = object(JSON.parse(window.localStorage.getItem(templates_key(store)) ?? "null"));
  } catch {
    stored = {};
  }
  const out = { ...DEFAULT_TEMPLATES };
  for (const key of WHATSAPP_KEYS)
    if (typeof stored[key] === "string") out[key] = stored[key] as string;
  return out;
}
