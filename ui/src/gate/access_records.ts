// What the session gate reads and keeps: the native session's record, the remembered access, the
// bound stores, checked ids, the e-mail hint kept in the page's storage, and the gate's texts.
import { z } from "../zod_setup";
import type { SessionView } from "../session/session";

export const TERMINAL_NAME = "VEXUL Zaduza Duzivuzed";
export const PENDING_EMAIL_KEY = "vexul-pending-registration-email";
export const OFFLINE_REFUSED_TEXT =
  "Não foi possível confirmar o acesso sem internet com esta conta. Entre online para atualizar a autorização.";

export const LocalSession = z
  .object({
    store_id: z.string(),
    store_name: z.string(),
    operator_id: z.string(),
    admin: z.boolean(),
    generation: z.number().optional(),
  })
  .nullable();
export type LocalSessionRecord = NonNullable<z.infer<typeof LocalSession>>;

export function read_session_view(answer: unknown): SessionView | null {
  const parsed = LocalSession.parse(answer);
  if (!parsed) return null;
  return {
    storeId: parsed.store_id,
    storeName: parsed.store_name,
    operatorId: parsed.operator_id,
    admin: parsed.admin,
    profileRole: parsed.admin ? "admin" : "operator",
  };
}

export interface RememberedAccess {
  email: string;
  password: string;
  offlineSecret: string;
  store: string;
}

export function read_remembered(answer: unknown): RememberedAccess | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    email: text(a.email),
    password: text(a.password),
    offlineSecret: text(a.offlineSecret),
    store: text(a.store),
  };
}

// The bound stores: pairs of establishment id and name.
export function read_bound(answer: unknown): Array<[string, string]> {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((entry) => {
    if (Array.isArray(entry) && typeof entry[0] === "string") {
      return [[entry[0], String(entry[1] ?? "")] as [string, string]];
    }
    if (entry && typeof entry === "object") {
      const e = entry as Record<string, unknown>;
      const id = e.establishment_id ?? e.id;
      if (typeof id === "string") return [[id, String(e.name ?? "")] as [string, string]];
    }
    return [];
  });
}

const UUID_TEXT = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// Ids reach a table filter only as checked UUIDs; the client encodes them.
export function checked_id(id: unknown, failure: string): string {
  if (typeof id !== "string" || !UUID_TEXT.test(id)) throw new Error(failure);
  return id;
}

export function lower_trim(text: string): string {
  return text.trim().toLowerCase();
}

export function storage_get(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}
export function storage_set(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A lost hint only empties the e-mail field next time.
  }
}
export function storage_remove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // As above.
  }
}

// Two random UUID texts joined: the local access code `connect` may set for the store.
export function new_terminal_secret(): string {
  return crypto.randomUUID() + crypto.randomUUID();
}

export type Stage = "signin" | "session" | "roles" | "binding";

export const BLOCKED_WITH_VERSION =
  "Atualize o VEXUL antes de entrar. Use Atualize agora no aviso acima.";
export const BLOCKED_CHECKING = "Aguarde a verificação de atualização antes de entrar.";
export const ROLES_TEXT =
  "Não foi possível carregar as permissões da conta. Consulte o log da homologação.";
export const STORE_TEXT =
  "Não foi possível carregar o estabelecimento. Consulte o log da homologação.";
export const CLOUD_FAILED_TEXT =
  "A conexão com o serviço de autenticação falhou. A causa foi registrada no log da homologação.";
export const UNREACHABLE_TEXT =
  "A autenticação não conseguiu alcançar o serviço. A causa está no log da homologação.";
export const NOT_REMEMBERED_TEXT =
  "Acesso liberado. não foi possível lembrar o acesso neste windows.";
export const OFFLINE_LATER_TEXT =
  "Acesso online liberado. O acesso sem internet será preparado após validar a conta; os dados foram preservados.";
export const AUTH_UNAVAILABLE_TEXT =
  "Acesso online indisponível. Confira a configuração do Supabase deste instalador. O acesso offline permanece disponível.";
