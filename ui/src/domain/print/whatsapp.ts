// The WhatsApp message of a document: a per-store template whose placeholders are replaced in one
// pass (a value is inserted as it is and never read again as a placeholder), and the
// click-to-chat link to the customer's number.
import { format_date } from "../../kit/dates";
import { line_subtotal_cents, money, type DocumentView } from "./document_view";

export type TemplatePurpose = "sale" | "order" | "quote" | "ready";
export type Templates = Record<TemplatePurpose, string>;

export const PHONE_INVALID_TEXT = "Cadastre um telefone/WhatsApp válido para este cliente.";
export const EMPTY_MESSAGE_TEXT =
  "A mensagem do WhatsApp está vazia. Confira o modelo em Configurações.";
export const ITEM_INVALID_TEXT = "Valores do item inválidos para o WhatsApp.";
export const SUBTOTAL_INVALID_TEXT = "Subtotal do item inválido para o WhatsApp.";
export const TEMPLATE_LIMIT = 6000;
export const templates_key = (store: string) => "vexul:whatsapp:templates:v1:" + store;
const CHAT_BASE = "https://wa.me/";

const body = (second: string) =>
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
  sale: body("Segue o resumo da sua venda."),
  order: body("Segue seu pedido."),
  quote: body("Segue seu orçamento."),
  ready: ["Olá, {cliente}!", "Ótimas Noticias !", "", "Seu pedido está pronto para retirada."].join(
    "\n",
  ),
};

const PLACEHOLDER =
  /\{(cliente|numero|total|data|loja|ITENS COM VALOR UNDIVIDUAL|ITENS COM VALOR INDIVIDUAL|TOTAL|DATA|LOJA)\}/g;

// Every known placeholder replaced at once; any other text between braces stays.
export function fill_template(template: string, values: Record<string, string>): string {
  return template.replace(PLACEHOLDER, (_whole, name: string) => values[name] ?? "");
}

// The templates of the store: the preference when it holds all four as texts (kept in local
// storage), else the kept ones with each missing one defaulted, else the defaults.
export function choose_templates(preference: unknown, storage: Storage, store: string): Templates {
  const document = (preference as { document?: unknown } | null)?.document as Record<
    string,
    unknown
  > | null;
  const purposes: TemplatePurpose[] = ["sale", "order", "quote", "ready"];
  if (document && purposes.every((p) => typeof document[p] === "string")) {
    const chosen = Object.fromEntries(
      purposes.map((p) => [p, (document[p] as string).slice(0, TEMPLATE_LIMIT)]),
    ) as Templates;
    storage.setItem(templates_key(store), JSON.stringify(chosen));
    return chosen;
  }
  try {
    const kept = JSON.parse(storage.getItem(templates_key(store)) ?? "null") as Record<
      string,
      unknown
    > | null;
    if (kept && typeof kept === "object") {
      return Object.fromEntries(
        purposes.map((p) => [
          p,
          typeof kept[p] === "string" ? (kept[p] as string) : DEFAULT_TEMPLATES[p],
        ]),
      ) as Templates;
    }
  } catch {
    // An unreadable copy counts as none.
  }
  return { ...DEFAULT_TEMPLATES };
}

function item_lines(view: DocumentView): string {
  return view.items
    .map((item) => {
      const quantity = item.quantityMilliunits;
      if (
        quantity === null ||
        !Number.isSafeInteger(quantity) ||
        !Number.isSafeInteger(item.price) ||
        !Number.isSafeInteger(item.discount)
      ) {
        throw ITEM_INVALID_TEXT;
      }
      const subtotal = line_subtotal_cents(quantity, item.price);
      const total = subtotal === null ? null : subtotal - item.discount;
      if (total === null || total < 0 || total > Number.MAX_SAFE_INTEGER)
        throw SUBTOTAL_INVALID_TEXT;
      const amount = new Intl.NumberFormat("pt-BR", { maximumFractionDigits: 3 }).format(
        quantity / 1000,
      );
      return `${amount} x ${item.name} — ${money(item.price)} (${money(total)})`;
    })
    .join("\n");
}

export function whatsapp_message(
  view: DocumentView,
  template: string,
  store: { name: string; legal_name: string } | null,
  ready: boolean,
): string {
  let message: string;
  if (ready) {
    message = fill_template(template, { cliente: view.customer });
  } else {
    const items = item_lines(view);
    const total = money(view.total);
    const date = view.date ? format_date(view.date) : "";
    const shop = store?.name || store?.legal_name || "";
    message = fill_template(template, {
      cliente: view.customer,
      numero: "",
      "ITENS COM VALOR UNDIVIDUAL": items,
      "ITENS COM VALOR INDIVIDUAL": items,
      TOTAL: total,
      total,
      DATA: date,
      data: date,
      LOJA: shop,
      loja: shop,
    });
  }
  if (message.trim() === "") throw EMPTY_MESSAGE_TEXT;
  return message;
}

// The number's digits, 55 in front of a number of at most 11; 10 to 13 digits.
export function whatsapp_url(phone: string, message: string): string {
  const digits = phone.replace(/\D/g, "");
  if (digits.length < 10 || digits.length > 13) throw PHONE_INVALID_TEXT;
  const number = digits.length <= 11 ? "55" + digits : digits;
  return CHAT_BASE + number + "?text=" + encodeURIComponent(message);
}
