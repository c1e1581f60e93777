// The one cloud client of the window (auth and PostgREST of the shop's cloud account), created on
// first use with its fetch routed through the native relay and its session kept in the native
// protected storage; and the checks built on it: `acquire_online_token` and the direct call of
// the `operational-users` function.
import type { Session, SupabaseClient } from "@supabase/supabase-js";
import { fix_headers, cloud_fetch_relay } from "./relay";
import { make_cloud_session_store, type SessionStore } from "./session_store";
import {
  configuration_refusal,
  load_cloud_settings,
  project_reference,
  SECRET_PREFIX,
  type CloudSettings,
} from "./settings";

export interface CloudHandle {
  client: SupabaseClient;
  settings: CloudSettings;
  store: SessionStore;
  storageKey: string;
}

type CloudLibrary = typeof import("@supabase/supabase-js");

// The cloud library is a chunk of its own, loaded with the first client: the window's first
// screen does not wait for it. Its errors exist only once it is loaded, so the checks of an error
// ask it only then.
let library: Promise<CloudLibrary> | null = null;
let loaded: CloudLibrary | null = null;

function cloud_library(): Promise<CloudLibrary> {
  if (!library) {
    library = import("@supabase/supabase-js").then((module) => (loaded = module));
    library.catch(() => {
      library = null;
    });
  }
  return library;
}

let handle: Promise<CloudHandle> | null = null;

async function create_handle(): Promise<CloudHandle> {
  const { configured, production } = await load_cloud_settings();
  const refusal = configuration_refusal(configured, production);
  if (refusal) throw new Error(refusal);
  const { createClient } = await cloud_library();
  const store = make_cloud_session_store();
  const storageKey = `sb-${project_reference(production)}-auth-token`;
  const client = createClient(production, configured.key, {
    auth: {
      storage: store,
      storageKey,
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
    },
    global: { fetch: fix_headers(configured.key, cloud_fetch_relay(production)) },
  });
  return { client, settings: { ...configured, url: production }, store, storageKey };
}

// The window's client; every use fails with the configuration's text when the check refuses it.
export function cloud(): Promise<CloudHandle> {
  if (!handle) {
    handle = create_handle();
    handle.catch(() => {
      // Kept: the configuration does not change for the life of the window.
    });
  }
  return handle;
}

// A client of its own, on the same address and key, whose session is never kept (the re-connect
// of the sync status line signs in on one before it hands the tokens to the main client).
export async function temporary_cloud_client(): Promise<SupabaseClient> {
  const { settings } = await cloud();
  const { createClient } = await cloud_library();
  return createClient(settings.url, settings.key, {
    auth: {
      persistSession: false,
      autoRefreshToken: false,
      detectSessionInUrl: false,
      storageKey: `vexul-reconnect-${crypto.randomUUID()}`,
    },
    global: { fetch: fix_headers(settings.key, cloud_fetch_relay(settings.url)) },
  });
}

// Forgets the window's client; tests start each case from a new window this way.
export function forget_cloud_client(): void {
  void handle?.then(
    (h) => h.client.auth.stopAutoRefresh(),
    () => {},
  );
  handle = null;
  refresh_in_flight = null;
}

export type AuthChange = "SIGNED_IN" | "SIGNED_OUT" | "USER_UPDATED" | "TOKEN_REFRESHED" | string;

// Runs the listener on the next turn after each auth state change; answers the unsubscribe.
// The listener runs on the next turn of the event loop; `accept`, asked when the change happens,
// may drop a change that the caller's own work in progress caused.
export async function on_auth_change(
  listener: (event: AuthChange) => void,
  accept: (event: AuthChange) => boolean = () => true,
): Promise<() => void> {
  const { client } = await cloud();
  const { data } = client.auth.onAuthStateChange((event) => {
    if (!accept(event)) return;
    setTimeout(() => listener(event), 0);
  });
  return () => data.subscription.unsubscribe();
}

// A network failure of the cloud: a retryable fetch error, status 0 or a server error.
export function is_retryable(error: unknown): boolean {
  if (!error) return false;
  if (loaded?.isAuthRetryableFetchError(error)) return true;
  const status = (error as { status?: unknown }).status;
  return typeof status === "number" && (status === 0 || status >= 500);
}

// The auth service asking to slow down: HTTP 429 or one of its rate-limit codes.
export function is_rate_limited(error: unknown): boolean {
  if (!error) return false;
  const { status, code } = error as { status?: unknown; code?: unknown };
  return status === 429 || (typeof code === "string" && code.endsWith("_rate_limit"));
}

// The token checks wait for the next try in both cases: the sync scheduler backs off on the
// connection text.
function is_transient(error: unknown): boolean {
  return is_retryable(error) || is_rate_limited(error);
}

export const CONNECTION_TEXT =
  "Conexão temporariamente indisponível. A atualização será tentada novamente automaticamente.";
export const SESSION_UNAVAILABLE_TEXT =
  "Sessão online indisponível. Entre novamente na mesma conta.";
export const IDENTITY_TEXT =
  "A identidade online não corresponde à conta esperada. Os eventos locais foram preservados.";
export const REFRESH_FAILED_TEXT =
  "Não foi possível renovar a sessão online. Os eventos locais foram preservados.";
export const NO_SESSION_TEXT =
  "Entre online com a mesma conta. Os eventos locais foram preservados.";
export const SESSION_ENDED_TEXT =
  "A sessão online foi encerrada. Entre novamente na mesma conta; suas filas e dados foram preservados.";
export const SESSION_MOVED_TEXT =
  "A sessão mudou durante a autorização. Os eventos locais foram preservados.";

// The session as the client keeps it, read without the client's own refresh-on-read (which would
// refresh well before the minute this check allows).
export async function stored_session(h: CloudHandle): Promise<Session | null> {
  const text = await h.store.getItem(h.storageKey);
  if (!text) return null;
  try {
    const value = JSON.parse(text) as Session | { currentSession?: Session } | null;
    const session =
      value && "currentSession" in value && value.currentSession ? value.currentSession : value;
    return session && typeof (session as Session).access_token === "string"
      ? (session as Session)
      : null;
  } catch {
    return null;
  }
}

let refresh_in_flight: Promise<Session | null> | null = null;

// Every concurrent caller shares the one refresh in flight.
function shared_refresh(h: CloudHandle, session: Session): Promise<Session | null> {
  if (!refresh_in_flight) {
    refresh_in_flight = (async () => {
      // The client refreshes by itself a session it loads within 90 s of its end; asking it to
      // refresh such a one explicitly would refresh it twice.
      const near_end =
        session.expires_at === undefined || session.expires_at * 1000 - Date.now() < 90_000;
      const { data, error } = near_end
        ? await h.client.auth.getSession()
        : await h.client.auth.refreshSession({ refresh_token: session.refresh_token });
      if (error) throw new Error(is_transient(error) ? CONNECTION_TEXT : REFRESH_FAILED_TEXT);
      return data.session;
    })().finally(() => {
      refresh_in_flight = null;
    });
  }
  return refresh_in_flight;
}

export interface OnlineToken {
  token: string;
  userId: string;
}

const REFRESH_WINDOW_MS = 60_000;

// A fresh access token of the expected account (or of whoever holds the session), confirmed by
// the auth service.
export async function acquire_online_token(
  expected: string | null = null,
  force = false,
): Promise<OnlineToken> {
  let h: CloudHandle;
  try {
    h = await cloud();
  } catch {
    throw new Error(SESSION_UNAVAILABLE_TEXT);
  }
  let session = await stored_session(h);
  const expected_id = expected ?? session?.user?.id ?? null;
  if (session && session.user?.id !== expected_id) throw new Error(IDENTITY_TEXT);
  if (
    session &&
    (force ||
      session.expires_at === undefined ||
      session.expires_at * 1000 < Date.now() + REFRESH_WINDOW_MS)
  ) {
    session = await shared_refresh(h, session);
  }
  if (!session) throw new Error(NO_SESSION_TEXT);
  const { data, error } = await h.client.auth.getUser(session.access_token);
  if (error) {
    if (is_transient(error)) throw new Error(CONNECTION_TEXT);
    if (error.status === 401 && !force) return acquire_online_token(expected, true);
    if (
      loaded?.isAuthSessionMissingError(error) ||
      (error as { code?: unknown }).code === "session_not_found"
    ) {
      throw new Error(SESSION_ENDED_TEXT);
    }
    throw new Error(IDENTITY_TEXT);
  }
  const user = data.user;
  if (!user || user.id !== session.user?.id || (expected !== null && user.id !== expected)) {
    throw new Error(IDENTITY_TEXT);
  }
  const again = await stored_session(h);
  if (!again || again.user?.id !== user.id) throw new Error(SESSION_MOVED_TEXT);
  return { token: again.access_token, userId: user.id };
}

// ---- The operational-users function: the one cloud call the web view makes itself. ----

export interface OperationalUsersResult {
  data: unknown;
  error: { message: string; status?: number; body?: unknown } | null;
}

export const USERS_CONFIG_TEXT = "Configuração pública do serviço de usuários indisponível.";

export async function call_operational_users(
  token: string | null,
  body: unknown,
): Promise<OperationalUsersResult> {
  let settings: CloudSettings | null = null;
  try {
    settings = (await cloud()).settings;
  } catch {
    settings = null;
  }
  if (!token || !settings?.key || settings.key.startsWith(SECRET_PREFIX)) {
    throw new Error(USERS_CONFIG_TEXT);
  }
  let response: Response;
  let text: string;
  try {
    response = await fetch(`${settings.url}/functions/v1/operational-users`, {
      method: "POST",
      headers: {
        apikey: settings.key,
        Authorization: `Bearer ${token}`,
        "Content-Type": "application/json",
      },
      body: JSON.stringify(body),
      redirect: "error",
      signal: AbortSignal.timeout(30_000),
    });
    text = await response.text();
  } catch {
    return {
      data: null,
      error: { message: "Não foi possível confirmar o cadastro. Repita a mesma tentativa." },
    };
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return {
      data: null,
      error: { message: "Resposta inválida do serviço de usuários.", status: response.status },
    };
  }
  if (response.status >= 200 && response.status < 300) return { data: parsed, error: null };
  return {
    data: parsed,
    error: { message: "Cadastro não confirmado.", status: response.status, body: parsed },
  };
}

const USERS_CODE_TEXT: Record<string, string> = {
  admin_permission_required:
    "Exige administrador ativo desta loja com permissão users.manage. A tentativa foi preservada.",
  store_access_denied: "A conta autenticada não possui acesso autorizado a este estabelecimento.",
  authorization_unavailable:
    "Não foi possível consultar a autorização da loja. Tente novamente sem alterar o cadastro.",
  account_exists:
    "Este e-mail já possui conta. Nenhuma nova identidade foi criada ou vinculada automaticamente.",
  lookup_failed:
    "Não foi possível conferir a existência da conta. Nenhum novo cadastro foi iniciado.",
};

export interface AccountRefusal {
  message: string;
  /** True: the same data and operation id may be sent again. */
  repeat: boolean;
}

// What the operator reads for a refused answer of the function (its body and HTTP status).
export function operational_users_refusal(
  answer: unknown,
  status: number | undefined,
): AccountRefusal {
  const body = (answer && typeof answer === "object" ? answer : {}) as {
    error?: unknown;
    code?: unknown;
    server_code?: unknown;
  };
  const code = typeof body.code === "string" && body.code ? body.code : null;
  const server_code =
    typeof body.server_code === "string" && body.server_code ? body.server_code : null;
  const error = typeof body.error === "string" && body.error ? body.error : null;
  const repeat = code !== "invalid" && code !== "weak_password";
  if (code && USERS_CODE_TEXT[code]) return { message: USERS_CODE_TEXT[code], repeat };
  if (error) {
    const suffix = code ? ` (${code}${server_code ? ` / ${server_code}` : ""})` : "";
    return { message: error + suffix, repeat };
  }
  if (status === 401) {
    return {
      message: "Autenticação recusada no serviço de usuários. Entre novamente na conta.",
      repeat,
    };
  }
  if (status === 403) {
    return { message: "Permissão administrativa recusada no serviço de usuários.", repeat };
  }
  if (status === 404) {
    return {
      message:
        "Serviço de usuários não implantado. Verifique operational-users no Supabase definitivo.",
      repeat,
    };
  }
  return {
    message: `Não foi possível confirmar o cadastro${status ? ` (HTTP ${status})` : ""}. Verifique a conexão e a implantação do serviço. Repita a mesma tentativa para conferir o resultado.`,
    repeat,
  };
}
