// The store profile as the "Dados da Loja" form edits it: its fields, the document a save sends,
// the tax-id and e-mail rules, the follow-up line of its synchronisation and the postal-code
// lookup's merge into the form.
import { uppercase_free_text } from "../../kit/text";
import { invoke_command } from "../../native/channel";

export type ProfileForm = Record<ProfileKey, string>;

export const PROFILE_FIELDS = [
  { key: "name", label: "Nome fantasia", max: 180 },
  { key: "legal_name", label: "Razão social", max: 500 },
  { key: "tax_id", label: "CNPJ / CPF", max: 500 },
  { key: "state_registration", label: "Inscrição estadual", max: 500 },
  { key: "address", label: "Logradouro", max: 500 },
  { key: "addressNumber", label: "Número do endereço", max: 500 },
  { key: "postalCode", label: "CEP", max: 500 },
  { key: "province", label: "Bairro", max: 500 },
  { key: "city", label: "Cidade", max: 500 },
  { key: "state", label: "Estado (UF)", max: 2 },
  { key: "complement", label: "Complemento (opcional)", max: 500 },
  { key: "phone", label: "Telefone", max: 500 },
  { key: "email", label: "E-mail", max: 500 },
] as const;

export type ProfileKey = (typeof PROFILE_FIELDS)[number]["key"] | "logo";

export const PROFILE_KEYS: readonly ProfileKey[] = [...PROFILE_FIELDS.map((f) => f.key), "logo"];

export const TAX_CHANGED_TEXT =
  "O número do CPF/CNPJ foi alterado. Confirme a alteração fiscal pelo procedimento seguro da Central ou restaure o documento anterior para salvar os demais campos.";
export const TAX_INVALID_TEXT = "CPF/CNPJ inválido.";
export const EMAIL_INVALID_TEXT = "E-mail inválido.";
export const TAX_GUARD_TEXT = "CPF/CNPJ alterado: exige confirmação segura. ";
export const TAX_RESTORED_TEXT =
  "Documento anterior restaurado. As demais alterações continuam no formulário.";

// The form before anything was read: the establishment's name, every other field empty.
export function default_profile(store_name: string): ProfileForm {
  const form = Object.fromEntries(PROFILE_KEYS.map((key) => [key, ""])) as ProfileForm;
  form.name = store_name;
  return form;
}

// The defaults overlaid with the stored document's text members.
export function overlay_profile(form: ProfileForm, stored: unknown): ProfileForm {
  const next = { ...form };
  if (!stored || typeof stored !== "object") return next;
  for (const key of PROFILE_KEYS) {
    const value = (stored as Record<string, unknown>)[key];
    if (typeof value === "string") next[key] = value;
  }
  return next;
}

// The stored document's non-blank texts replace the form's (the follow-up of a newer revision).
export function refresh_profile(form: ProfileForm, stored: unknown): ProfileForm {
  const next = { ...form };
  if (!stored || typeof stored !== "object") return next;
  for (const key of PROFILE_KEYS) {
    const value = (stored as Record<string, unknown>)[key];
    if (typeof value === "string" && value.trim() !== "") next[key] = value;
  }
  return next;
}

export function digits_of(text: string): string {
  return text.replace(/[^0-9]/g, "");
}

function check_digit(digits: string, weights: number[]): number {
  let sum = 0;
  for (let i = 0; i < weights.length; i++) sum += Number(digits[i]) * weights[i];
  const rest = sum % 11;
  return rest < 2 ? 0 : 11 - rest;
}

function valid_cpf(d: string): boolean {
  if (d.length !== 11) return false;
  const first = check_digit(d, [10, 9, 8, 7, 6, 5, 4, 3, 2]);
  const second = check_digit(d, [11, 10, 9, 8, 7, 6, 5, 4, 3, 2]);
  return Number(d[9]) === first && Number(d[10]) === second;
}

function valid_cnpj(d: string): boolean {
  if (d.length !== 14) return false;
  const first = check_digit(d, [5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]);
  const second = check_digit(d, [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]);
  return Number(d[12]) === first && Number(d[13]) === second;
}

// A CPF for 11 digits, a CNPJ otherwise, by their check digits; never all one digit repeated.
export function valid_tax_id(digits: string): boolean {
  if (/^(\d)\1*$/.test(digits)) return false;
  return digits.length === 11 ? valid_cpf(digits) : valid_cnpj(digits);
}

// Text without blanks, one "@", and a dot inside the part after it.
export function valid_email(text: string): boolean {
  if (/\s/.test(text)) return false;
  const parts = text.split("@");
  if (parts.length !== 2 || parts[0] === "") return false;
  return /.\../.test(parts[1]);
}

// True when a stored tax id exists and the typed one has other digits.
export function tax_id_changed(stored_tax_id: string, typed: string): boolean {
  return stored_tax_id !== "" && digits_of(stored_tax_id) !== digits_of(typed);
}

// The document a save sends, or the refusal the form shows instead.
export function build_profile_document(
  form: ProfileForm,
  stored_tax_id: string,
): { document: ProfileForm } | { error: string } {
  const name = uppercase_free_text(form.name);
  const legal_name = uppercase_free_text(form.legal_name);
  if (tax_id_changed(stored_tax_id, form.tax_id)) return { error: TAX_CHANGED_TEXT };
  const tax_id = digits_of(form.tax_id);
  if (tax_id !== "" && !valid_tax_id(tax_id)) return { error: TAX_INVALID_TEXT };
  const email = form.email.trim();
  if (email !== "" && !valid_email(email)) return { error: EMAIL_INVALID_TEXT };
  return {
    document: {
      ...form,
      name: name || legal_name,
      legal_name,
      address: uppercase_free_text(form.address),
      state: form.state.trim().toLocaleUpperCase("pt-BR"),
      tax_id,
      email,
    },
  };
}

export interface ProfileSync {
  state?: unknown;
  tax_review?: unknown;
  codes?: unknown;
}

// The line under the form once a read tells how the saved profile stands with the cloud.
export function follow_up_text(sync: ProfileSync | null | undefined, online: boolean): string {
  if (!sync || typeof sync !== "object") return "";
  const codes = Array.isArray(sync.codes) ? sync.codes : [];
  const review =
    sync.tax_review === true || (typeof sync.tax_review === "number" && sync.tax_review > 0);
  switch (sync.state) {
    case "confirmed":
      return review
        ? "Dados comuns sincronizados. Há uma alteração fiscal anterior aguardando confirmação segura na Central."
        : "Cadastro sincronizado com a Central.";
    case "conflict":
      if (codes.includes("commercial_identity_review_required"))
        return "O CPF/CNPJ precisa de confirmação segura. Os dados locais e o histórico foram preservados.";
      if (codes.includes("field_conflict"))
        return "O mesmo campo foi alterado em outro computador. Compare os valores antes de escolher.";
      return "Há uma alteração cadastral que precisa de revisão. Os dados locais foram preservados.";
    case "pending":
      return pending_text(online);
    default:
      return "";
  }
}

export function pending_text(online: boolean): string {
  return online
    ? "Dados salvos neste computador. Aguardando confirmação da Central."
    : "Dados salvos neste computador. Serão sincronizados automaticamente ao reconectar.";
}

// What a postal-code lookup answers.
export interface PostalAddress {
  address: string;
  province: string;
  city: string;
  uf: string;
}

const LOOKUP_FIELDS: ReadonlyArray<[ProfileKey, keyof PostalAddress]> = [
  ["address", "address"],
  ["province", "province"],
  ["city", "city"],
  ["state", "uf"],
];

// The lookup fills only the empty fields; `changed` tells whether any was filled.
export function fill_empty_from_lookup(
  form: ProfileForm,
  found: PostalAddress,
): { form: ProfileForm; changed: boolean } {
  const next = { ...form };
  let changed = false;
  for (const [key, from] of LOOKUP_FIELDS) {
    const value = found[from].trim();
    if (next[key].trim() === "" && value !== "") {
      next[key] = value;
      changed = true;
    }
  }
  return { form: next, changed };
}

// "Usar endereço consultado no lugar do atual": the non-blank results replace the four fields.
export function overwrite_from_lookup(form: ProfileForm, found: PostalAddress): ProfileForm {
  const next = { ...form };
  for (const [key, from] of LOOKUP_FIELDS) {
    const value = found[from].trim();
    if (value !== "") next[key] = value;
  }
  return next;
}

export function lookup_summary(found: PostalAddress): string {
  return `Consulta: ${[found.address, found.province, found.city, found.uf]
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .join(" · ")}`;
}

// The postal-code lookup: the native half asks the service for the eight digits and answers the
// four parts; the tests put their own lookup in its place.
export type PostalLookup = (postal_code: string, store: string) => Promise<PostalAddress>;

const text_of = (value: unknown) => (typeof value === "string" ? value : "");

let postal_lookup: PostalLookup = async (postal_code, store) => {
  const found = (await invoke_command("postal_code_lookup", {
    store,
    code: postal_code,
  })) as Record<string, unknown>;
  return {
    address: text_of(found?.address),
    province: text_of(found?.province),
    city: text_of(found?.city),
    uf: text_of(found?.uf),
  };
};

export function lookup_postal_code(postal_code: string, store: string): Promise<PostalAddress> {
  return postal_lookup(postal_code, store);
}

export function set_postal_lookup(lookup: PostalLookup): PostalLookup {
  const before = postal_lookup;
  postal_lookup = lookup;
  return before;
}

// Logo files: PNG, JPEG or WebP of at most 500 KB.
export const LOGO_MAX_BYTES = 500 * 1024;
export const LOGO_TYPES = ["image/png", "image/jpeg", "image/webp"];

export function logo_refusal(file: { type: string; size: number }): string | null {
  return LOGO_TYPES.includes(file.type) && file.size <= LOGO_MAX_BYTES
    ? null
    : "Use PNG, JPEG ou WebP até 500 KB.";
}
