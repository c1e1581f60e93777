// The Operacional screen's work that reaches past the local store: creating an operator's account
// and resetting its password through the `operational-users` function, with the creation attempt
// kept in the page so that a lost answer is repeated with the same operation id, and the commission
// payment, which the native half confirms online at once.
import {
  call_operational_users,
  cloud,
  operational_users_refusal,
  stored_session,
} from "../../../cloud/client";
import { invoke_command } from "../../../native/channel";
import { request_sync } from "../../../sync/scheduler";
import { has_permission } from "./model";

// A refusal of an account action: `repeat` tells whether the same data and operation id may be
// sent again; a recovered attempt carries what was stored.
export class AccountRefusal extends Error {
  constructor(
    message: string,
    readonly repeat: boolean,
    readonly recovered: { operation: string; intent: CreationIntent } | null = null,
  ) {
    super(message);
  }
}

export interface CreationIntent {
  email: string;
  name: string;
  role: string;
  active: boolean;
  permissions?: Record<string, boolean>;
}

export interface AccountRequest {
  action: "create" | "reset";
  // create
  name?: string;
  email?: string;
  role?: string;
  active?: boolean;
  permissions?: Record<string, boolean>;
  // reset
  id?: string;
  password: string;
}

const ATTEMPT_PREFIX = "vexul-user-create-v27:";

export function creation_key(store: string, email: string): string {
  return `${ATTEMPT_PREFIX}${store}:${email.trim().toLowerCase()}`;
}

// Members in this order: the stored text is compared as it is.
export function creation_intent(request: AccountRequest): CreationIntent {
  const intent: CreationIntent = {
    email: (request.email ?? "").trim().toLowerCase(),
    name: (request.name ?? "").trim(),
    role: request.role ?? "operator",
    active: request.active !== false,
  };
  if (request.permissions) intent.permissions = request.permissions;
  return intent;
}

interface StoredAttempt {
  operation: string;
  intent: CreationIntent;
}

function read_attempt(key: string): StoredAttempt | null {
  try {
    const text = window.localStorage.getItem(key);
    if (!text) return null;
    const value = JSON.parse(text) as StoredAttempt;
    return typeof value?.operation === "string" && value.intent ? value : null;
  } catch {
    return null;
  }
}

function write_attempt(key: string, attempt: StoredAttempt): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(attempt));
  } catch {
    // The attempt lives in the editor until the window closes.
  }
}

export const RECOVERED_TEXT =
  "Tentativa pendente recuperada. Confira os dados originais e pressione Salvar para confirmar o cadastro.";

// The operation id of this creation: the stored attempt's when there is one for the same e-mail.
export function creation_operation(
  store: string,
  request: AccountRequest,
  editor_operation: string,
) {
  const intent = creation_intent(request);
  const key = creation_key(store, intent.email);
  const stored = read_attempt(key);
  if (!stored) {
    write_attempt(key, { operation: editor_operation, intent });
    return editor_operation;
  }
  const { permissions: _new_permissions, ...rest } = intent;
  if (
    stored.intent.permissions === undefined &&
    intent.permissions !== undefined &&
    JSON.stringify(stored.intent) === JSON.stringify(rest)
  ) {
    write_attempt(key, { operation: stored.operation, intent });
    return stored.operation;
  }
  if (JSON.stringify(stored.intent) !== JSON.stringify(intent)) {
    throw new AccountRefusal(RECOVERED_TEXT, true, stored);
  }
  return stored.operation;
}

export function forget_creation(store: string, email: string): void {
  try {
    window.localStorage.removeItem(creation_key(store, email));
  } catch {
    // Nothing kept.
  }
}

interface SessionRecord {
  store_id?: unknown;
  operator_id?: unknown;
  generation?: unknown;
}

const same_session = (a: SessionRecord | null, b: SessionRecord | null) =>
  !!a &&
  !!b &&
  a.store_id === b.store_id &&
  a.operator_id === b.operator_id &&
  a.generation === b.generation;

const IDENTITY_TEXT =
  "A identidade online não corresponde à sessão local. A tentativa foi preservada.";

// The access token of this terminal's administrator, confirmed by the auth service and by the
// operator's own access record.
async function administrator_token(
  store: string,
  first: SessionRecord,
  force = false,
): Promise<string> {
  const { client, ...h } = await cloud();
  let session = await stored_session({ client, ...h });
  if (
    session &&
    (force || !session.expires_at || session.expires_at * 1000 < Date.now() + 60_000)
  ) {
    const { data, error } = await client.auth.refreshSession({
      refresh_token: session.refresh_token,
    });
    if (error || !data.session) {
      throw new AccountRefusal(
        "Não foi possível renovar a sessão. A tentativa foi preservada.",
        true,
      );
    }
    session = data.session;
  }
  if (!session) {
    throw new AccountRefusal(
      "Entre online com a mesma conta administrativa. A tentativa foi preservada.",
      true,
    );
  }
  const user = await client.auth.getUser(session.access_token);
  if (user.error && !force) return administrator_token(store, first, true);
  const again = (await invoke_command("local_session")) as SessionRecord | null;
  if (user.error || user.data.user?.id !== first.operator_id || !same_session(first, again)) {
    throw new AccountRefusal(IDENTITY_TEXT, true);
  }
  const access = (await invoke_command("operational_access", { store })) as {
    id?: unknown;
    document?: { role?: unknown };
  } | null;
  if (
    access?.id !== first.operator_id ||
    access?.document?.role !== "admin" ||
    !has_permission(access, "users.manage")
  ) {
    throw new AccountRefusal(
      "Exige administrador ativo com permissão para gerenciar usuários.",
      true,
    );
  }
  return session.access_token;
}

export const OFFLINE_ACCOUNT_TEXT =
  "Criar conta ou redefinir senha requer conexão. Edição de perfil usa a fila local.";

// Creates an operator's account or resets its password; answers the function's data.
export async function account_action(
  store: string,
  request: AccountRequest,
  editor_operation: string,
): Promise<unknown> {
  if (!navigator.onLine) throw new AccountRefusal(OFFLINE_ACCOUNT_TEXT, true);
  if (request.action === "create" && request.active !== true) {
    throw new AccountRefusal(
      "A nova conta deve ser criada ativa, conforme o serviço de usuários.",
      false,
    );
  }
  const operation =
    request.action === "create" ? creation_operation(store, request, editor_operation) : null;
  const first = (await invoke_command("local_session")) as SessionRecord | null;
  if (!first || first.store_id !== store) {
    throw new AccountRefusal("Sessão local inválida para este estabelecimento.", true);
  }
  let token = await administrator_token(store, first);
  if (request.action === "create" && request.permissions) {
    const capabilities = await call_operational_users(token, { action: "capabilities", store });
    const schema = (capabilities.data as { permissions_schema?: unknown } | null)
      ?.permissions_schema;
    if (capabilities.error || schema !== 1) {
      throw new AccountRefusal(
        "O serviço ainda não confirmou o cadastro com as permissões selecionadas. A tentativa foi preservada; nenhum cadastro foi enviado.",
        true,
      );
    }
    token = await administrator_token(store, first);
  }
  const body =
    request.action === "create"
      ? {
          action: "create",
          name: request.name,
          email: request.email,
          role: request.role,
          active: request.active,
          ...(request.permissions ? { permissions: request.permissions } : {}),
          password: request.password,
          operation,
          store,
        }
      : { action: "reset", id: request.id, password: request.password, store };
  let answer = await call_operational_users(token, body);
  const unauthorized = (a: typeof answer) =>
    a.error?.status === 401 || (a.data as { code?: unknown } | null)?.code === "unauthorized";
  if (unauthorized(answer)) {
    token = await administrator_token(store, first, true);
    answer = await call_operational_users(token, body);
  }
  const data = answer.data as { ok?: unknown; error?: unknown; record?: { id?: unknown } } | null;
  if (answer.error || (data && typeof data.error === "string" && data.error)) {
    const refusal = operational_users_refusal(answer.data, answer.error?.status);
    throw new AccountRefusal(refusal.message, refusal.repeat);
  }
  if (data?.ok !== true)
    throw new Error("Resposta do cadastro inválida. Repita a mesma tentativa.");
  await request_sync();
  if (request.action === "create") {
    const read = (await invoke_command("operational_read", { store })) as {
      records?: Array<{ kind?: unknown; id?: unknown }>;
    } | null;
    const made = data.record?.id;
    if (!read?.records?.some((r) => r.kind === "user" && r.id === made)) {
      throw new Error(
        "Conta confirmada no servidor; a lista deste terminal ainda não foi atualizada. Reconecte e repita a mesma tentativa.",
      );
    }
    forget_creation(store, request.email ?? "");
  }
  return answer.data;
}

// A commission payment, confirmed online by the native half at once.
export async function pay_commission(
  store: string,
  id: string,
  document: Record<string, unknown>,
  operation: string,
): Promise<void> {
  if (!navigator.onLine) {
    throw new Error("Conecte para registrar o pagamento com validação do saldo entre terminais.");
  }
  let token: string | null = null;
  try {
    token = (await stored_session(await cloud()))?.access_token ?? null;
  } catch {
    token = null;
  }
  if (!token) throw new Error("Entre online com a mesma conta da sessão local.");
  await invoke_command("operational_payment", { store, document, operation, id, token });
  await request_sync();
}
