// The customer record as the screens edit it: its display masks (kept with the cursor while
// typing), the form's normalisation and checks in their order, and the list's search and views.
import { parse_money_text, uppercase_free_text } from "../../kit";

export type CustomerRecord = Record<string, unknown> & { id: string; revision: number };

export const CREDIT_LIMIT_CENTS = 999_999_999_999;

export type MaskKind = "cpf" | "cnpj" | "cep" | "date" | "phone";

const MASKS: Record<Exclude<MaskKind, "phone">, string> = {
  cpf: "###.###.###-##",
  cnpj: "##.###.###/####-##",
  cep: "#####-###",
  date: "##/##/####",
};
const MAX_DIGITS: Record<MaskKind, number> = { cpf: 11, cnpj: 14, cep: 8, date: 8, phone: 11 };

export function digits_of(text: string): string {
  return text.replace(/\D/g, "");
}

// The digits laid into the mask as far as they go: "119" as a phone is "(11) 9".
export function mask_digits(kind: MaskKind, text: string): string {
  const digits = digits_of(text).slice(0, MAX_DIGITS[kind]);
  const mask =
    kind === "phone" ? (digits.length > 10 ? "(##) #####-####" : "(##) ####-####") : MASKS[kind];
  let out = "";
  let next = 0;
  for (const slot of mask) {
    if (next >= digits.length) break;
    if (slot === "#") out += digits[next++];
    else out += slot;
  }
  return out;
}

// A typed change of a masked input: the masked value and the cursor after the same number of
// digits as before it in what was typed.
export function masked_edit(
  kind: MaskKind,
  typed: string,
  caret: number,
): { value: string; caret: number } {
  const value = mask_digits(kind, typed);
  const before = Math.min(digits_of(typed.slice(0, caret)).length, digits_of(value).length);
  if (before === 0) return { value, caret: 0 };
  let seen = 0;
  for (let i = 0; i < value.length; i++) {
    if (/\d/.test(value[i]) && ++seen === before) return { value, caret: i + 1 };
  }
  return { value, caret: value.length };
}

function all_same(digits: string) {
  return /^(\d)\1*$/.test(digits);
}

export function valid_cpf(digits: string): boolean {
  if (!/^\d{11}$/.test(digits) || all_same(digits)) return false;
  const check = (length: number) => {
    let sum = 0;
    for (let i = 0; i < length; i++) sum += Number(digits[i]) * (length + 1 - i);
    const rest = (sum * 10) % 11;
    return (rest === 10 ? 0 : rest) === Number(digits[length]);
  };
  return check(9) && check(10);
}

export function valid_cnpj(digits: string): boolean {
  if (!/^\d{14}$/.test(digits) || all_same(digits)) return false;
  const check = (length: number) => {
    let sum = 0;
    let weight = length - 7;
    for (let i = 0; i < length; i++) {
      sum += Number(digits[i]) * weight;
      weight = weight === 2 ? 9 : weight - 1;
    }
    const rest = sum % 11;
    return (rest < 2 ? 0 : 11 - rest) === Number(digits[length]);
  };
  return check(12) && check(13);
}

const UPPER_FIELDS = [
  "name",
  "address",
  "address_number",
  "complement",
  "district",
  "city",
  "state",
  "notes",
];
const DIGIT_FIELDS = ["phone", "additional_phone", "cpf", "cnpj", "postal_code"];

function text(document: Record<string, unknown>, key: string): string {
  const value = document[key];
  return typeof value === "string" ? value : "";
}

// The local calendar day as "AAAAMMDD" digits, to compare a birth date with.
function day_number(year: number, month: number, day: number) {
  return year * 10000 + month * 100 + day;
}

// The document a form saves, normalised and checked in the form's order; the first refusal's
// text otherwise. `credit` is the typed money text (an invalid text counts as 0).
export function checked_customer(
  form: Record<string, unknown>,
  credit: string,
  today: Date,
): { document: Record<string, unknown> } | { error: string } {
  const cents = credit.trim() === "" ? 0 : (parse_money_text(credit) ?? 0);
  if (!Number.isSafeInteger(cents) || cents < 0 || cents > CREDIT_LIMIT_CENTS)
    return { error: "Crédito cadastral inválido." };
  const document: Record<string, unknown> = { ...form, credit_cents: cents };
  for (const key of UPPER_FIELDS) {
    if (typeof document[key] === "string")
      document[key] = uppercase_free_text(document[key] as string);
  }
  for (const key of DIGIT_FIELDS) {
    if (typeof document[key] === "string") document[key] = digits_of(document[key] as string);
  }
  document.person_type = document.person_type === "PJ" ? "PJ" : "PF";
  if (typeof document.email === "string") document.email = document.email.trim();

  if (!text(document, "name")) return { error: "Informe o nome do cliente." };
  const cpf = text(document, "cpf");
  if (cpf && !valid_cpf(cpf)) return { error: "CPF inválido." };
  const cnpj = text(document, "cnpj");
  if (cnpj && !valid_cnpj(cnpj)) return { error: "CNPJ inválido." };
  for (const key of ["phone", "additional_phone"]) {
    const phone = text(document, key);
    if (phone && phone.length !== 10 && phone.length !== 11)
      return { error: "Telefone deve ter DDD e 10 ou 11 dígitos." };
  }
  const cep = text(document, "postal_code");
  if (cep && cep.length !== 8) return { error: "CEP inválido." };
  const email = text(document, "email");
  if (email && !valid_email(email)) return { error: "E-mail inválido." };
  const state = text(document, "state");
  if (state && !/^[A-Z]{2}$/.test(state)) return { error: "UF inválida." };
  const birth = text(document, "birth_date");
  if (birth) {
    const parts = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(birth);
    if (!parts) return { error: "Data deve usar DD/MM/AAAA." };
    const [day, month, year] = [Number(parts[1]), Number(parts[2]), Number(parts[3])];
    const date = new Date(year, month - 1, day);
    const real =
      year >= 1 &&
      date.getFullYear() === year &&
      date.getMonth() === month - 1 &&
      date.getDate() === day;
    const future =
      day_number(year, month, day) >
      day_number(today.getFullYear(), today.getMonth() + 1, today.getDate());
    if (!real || future) return { error: "Data de nascimento inválida." };
  }
  return { document };
}

export function valid_email(email: string): boolean {
  if (/\s/.test(email)) return false;
  const parts = email.split("@");
  if (parts.length !== 2 || !parts[0]) return false;
  const domain = parts[1];
  const dot = domain.indexOf(".");
  return dot > 0 && dot < domain.length - 1;
}

export function is_listed_active(record: Record<string, unknown>): boolean {
  return record.deleted !== true && record.active !== false;
}

export function situation(record: Record<string, unknown>): string {
  if (record.deleted === true) return "Apagado";
  return record.active === false ? "Inativo" : "Ativo";
}

// The list's search: the typed text within the name, phone, CPF and CNPJ joined by blanks (case
// ignored), or the typed digits within the digits of the phone, CPF or CNPJ.
export function customer_matches(record: Record<string, unknown>, term: string): boolean {
  const typed = term.trim();
  if (!typed) return true;
  const joined = ["name", "phone", "cpf", "cnpj"].map((k) => text(record, k)).join(" ");
  if (joined.toLocaleLowerCase("pt-BR").includes(typed.toLocaleLowerCase("pt-BR"))) return true;
  const digits = digits_of(typed);
  return (
    digits !== "" &&
    ["phone", "cpf", "cnpj"].some((k) => digits_of(text(record, k)).includes(digits))
  );
}

export function tax_id_shown(record: Record<string, unknown>): string {
  const cpf = text(record, "cpf");
  if (cpf) return mask_digits("cpf", cpf);
  const cnpj = text(record, "cnpj");
  return cnpj ? mask_digits("cnpj", cnpj) : "";
}

// The record an exclusion saves, and the one a reactivation saves.
export function excluded(record: CustomerRecord, now: string): Record<string, unknown> {
  return { ...stored_document(record), active: false, deleted: true, deleted_at: now };
}

export function reactivated(record: CustomerRecord): Record<string, unknown> {
  const { deleted_at: _deleted_at, ...document } = stored_document(record);
  return { ...document, active: true, deleted: false };
}

// The document of a record as read (the list adds `id` and `revision`).
export function stored_document(record: CustomerRecord): Record<string, unknown> {
  const { id: _id, revision: _revision, ...document } = record;
  return document;
}

// What a refused save asks of the screen: offer the review ("conflict"), reload the record
// ("changed"), preview the review again ("stale"), or just show the text.
export type FailureBranch = "conflict" | "changed" | "stale" | "shown";

export function failure_branch(text: string): FailureBranch {
  if (text.includes("Alteração em conflito")) return "conflict";
  if (text.includes("Configuração mudou") || text.includes("revision_conflict")) return "changed";
  if (text.includes("cadastro mudou durante") || text.includes("revisão já foi confirmada"))
    return "stale";
  return "shown";
}
