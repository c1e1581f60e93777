// The rules of the sign-in screens that need no window: WhatsApp numbers, the sign-up answer's
// classification, the auth error texts and the choice of the store to open.

// ---- WhatsApp number of the sign-up ----

// Brazilian area codes that take mobile numbers.
const AREA_CODES = new Set<number>([
  11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 24, 27, 28, 31, 32, 33, 34, 35, 37, 38, 41, 42, 43,
  44, 45, 46, 47, 48, 49, 51, 53, 54, 55, 61, 62, 63, 64, 65, 66, 67, 68, 69, 71, 73, 74, 75, 77,
  79, 81, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92, 93, 94, 95, 96, 97, 98, 99,
]);

// The national digits of a typed number, or null when the text is not a phone number.
export function whatsapp_digits(text: string): string | null {
  const trimmed = text.trim();
  if (!/^\+?[\d()\s.-]*$/.test(trimmed)) return null;
  let digits = trimmed.replace(/\D/g, "");
  if (trimmed.startsWith("+")) {
    if (!digits.startsWith("55")) return null;
    digits = digits.slice(2);
  } else if (digits.length === 13 && digits.startsWith("55")) {
    digits = digits.slice(2);
  }
  return digits;
}

// What the field shows while the operator types.
export function whatsapp_display(text: string): string {
  const digits = whatsapp_digits(text);
  if (!digits || digits.length > 11) return digits === "" ? "" : text;
  if (digits.length <= 2) return `(${digits}`;
  const head = `(${digits.slice(0, 2)}) ${digits.slice(2, 7)}`;
  return digits.length > 7 ? `${head}-${digits.slice(7)}` : head;
}

// "+55" and the 11 digits of a valid mobile number, or null.
export function whatsapp_value(text: string): string | null {
  const digits = whatsapp_digits(text);
  if (!digits || digits.length !== 11 || digits[2] !== "9") return null;
  if (!AREA_CODES.has(Number(digits.slice(0, 2)))) return null;
  return `+55${digits}`;
}

export const WHATSAPP_INVALID_TEXT = "Informe um celular brasileiro com DDD válido e 11 dígitos.";

// ---- Sign-up answer ----

export type SignUpClass =
  | { kind: "authenticated" }
  | { kind: "pending"; message: string }
  | { kind: "unknown"; message: string };

export const SIGNUP_UNKNOWN_TEXT =
  "Não foi possível confirmar a solicitação de verificação de e-mail. Tente entrar com seu e-mail ou repita a solicitação.";
const SIGNUP_PENDING_TEXT = "Solicitação de confirmação de e-mail aceita pelo serviço.";
const UUID_TEXT = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

interface SignUpUser {
  id?: unknown;
  email?: unknown;
  email_confirmed_at?: unknown;
  confirmed_at?: unknown;
  identities?: unknown;
  confirmation_sent_at?: unknown;
}

export function classify_sign_up(
  user: SignUpUser | null | undefined,
  session: unknown,
  requested_email: string,
  requested_at: number,
  now: number,
): SignUpClass {
  const unknown = { kind: "unknown", message: SIGNUP_UNKNOWN_TEXT } as const;
  if (!user || typeof user !== "object") return unknown;
  if (session) return { kind: "authenticated" };
  const id = typeof user.id === "string" ? user.id : "";
  const email = typeof user.email === "string" ? user.email.trim().toLowerCase() : null;
  const identities = Array.isArray(user.identities) ? user.identities : [];
  const identity = identities[0] as { provider?: unknown; user_id?: unknown } | undefined;
  const sent =
    typeof user.confirmation_sent_at === "string" ? Date.parse(user.confirmation_sent_at) : NaN;
  const pending =
    UUID_TEXT.test(id) &&
    email === requested_email.trim().toLowerCase() &&
    !user.email_confirmed_at &&
    !user.confirmed_at &&
    identities.length === 1 &&
    identity?.provider === "email" &&
    identity?.user_id === id &&
    Number.isFinite(sent) &&
    sent >= requested_at - 5_000 &&
    sent <= now + 60_000;
  return pending ? { kind: "pending", message: SIGNUP_PENDING_TEXT } : unknown;
}

// ---- Auth error texts (sign-in and sign-up) ----

const AUTH_CODE_TEXT: Record<string, string> = {
  email_not_confirmed:
    "Confirme seu cadastro pelo link enviado ao seu e-mail antes de entrar. Verifique também o spam.",
  invalid_credentials:
    "E-mail ou senha incorretos. Se você já se cadastrou, confirme o e-mail antes de entrar.",
  user_already_exists:
    "Este e-mail já tem cadastro. Entre com sua senha ou confirme o e-mail recebido anteriormente.",
  weak_password: "Escolha uma senha mais forte.",
  over_email_send_rate_limit:
    "Muitas tentativas em pouco tempo. Aguarde e verifique se já recebeu um e-mail de confirmação.",
  over_request_rate_limit:
    "Muitas tentativas em pouco tempo. Aguarde e verifique se já recebeu um e-mail de confirmação.",
};

export function auth_error_text(code: unknown): string {
  return (
    (typeof code === "string" && AUTH_CODE_TEXT[code]) ||
    "Não foi possível continuar. Confira os dados e tente novamente."
  );
}

// ---- Recovery ----

export function looks_like_email(text: string): boolean {
  return text.length <= 254 && /^\S+@\S+\.\S+$/.test(text);
}

// ---- The store to open after an online sign-in ----

export interface StoreChoice {
  id: string;
  name: string;
  admin: boolean;
}

// The bound store to open, or null when the terminal must be prepared first.
export function candidate_store(
  choices: readonly StoreChoice[],
  bound: readonly string[],
  selected: string | null,
): string | null {
  const among = (id: string) => choices.some((choice) => choice.id === id);
  const preferred = selected && among(selected) ? selected : null;
  if (choices.length !== 1 && !preferred) return null;
  if (preferred && bound.includes(preferred)) return preferred;
  return bound.find(among) ?? null;
}

// The text shown in the header for the profile.
export function role_label(role: string | null | undefined, admin: boolean): string {
  if (role === "manager") return "Gerente";
  if (role === "operator") return "Operador";
  return admin ? "Administrador" : "Operador";
}
