// A stand-in for the cloud account behind the fake channel: answers `cloud_request` as the auth
// service and the two sign-in tables would, and keeps `cloud_session_storage` in a map. Accounts,
// roles and stores are the test's; every relayed request is recorded.
import type { CloudRequest } from "../native/commands.generated";
import type { CommandHandlers } from "./fake_native";

export const FAKE_CLOUD_URL = "https://loja-teste.supabase.co";
export const FAKE_CLOUD_KEY = "sb_publishable_fakecloudloopbacktestkey0000001";

export interface FakeUser {
  id: string;
  email: string;
  password: string;
  confirmed?: boolean;
}

interface Reply {
  status: number;
  headers?: Record<string, string>;
  body?: string;
}

export interface FakeCloudAccount {
  users: FakeUser[];
  roles: Array<{ user_id: string; establishment_id: string; role: string }>;
  stores: Array<{ id: string; name: string; owner_id?: string }>;
  requests: CloudRequest[];
  sessions: Map<string, string | null>;
  /** Seconds a new token lives. */
  lifetime: number;
  /** Answers a request instead of the fake when it returns a reply (or throws a relay refusal). */
  override: ((request: CloudRequest) => Reply | undefined) | null;
  handlers: CommandHandlers;
  issued: number;
  count(path_prefix: string, method?: string): number;
  /** Stores a session in the protected storage as the client would have left it. */
  store_session(user: FakeUser, expires_in_seconds: number): void;
}

// The auth service names its API version; the client reads error codes only then.
const json = (status: number, value: unknown): Reply => ({
  status,
  headers: { "content-type": "application/json", "x-supabase-api-version": "2024-01-01" },
  body: JSON.stringify(value),
});

export function fake_cloud_account(users: FakeUser[] = []): FakeCloudAccount {
  const tokens = new Map<string, FakeUser>();
  const refresh = new Map<string, FakeUser>();
  const account: FakeCloudAccount = {
    users,
    roles: [],
    stores: [],
    requests: [],
    sessions: new Map(),
    lifetime: 3600,
    override: null,
    issued: 0,
    handlers: {},
    count: (prefix, method) =>
      account.requests.filter(
        (r) => r.path.startsWith(prefix) && (method === undefined || r.method === method),
      ).length,
    store_session(user, expires_in) {
      const session = issue(user, expires_in);
      account.sessions.set(`sb-loja-teste-auth-token`, JSON.stringify(session));
    },
  };
  const user_record = (user: FakeUser) => ({
    id: user.id,
    aud: "authenticated",
    role: "authenticated",
    email: user.email,
    email_confirmed_at: user.confirmed === false ? null : "2026-01-01T00:00:00Z",
    app_metadata: {},
    user_metadata: {},
    created_at: "2026-01-01T00:00:00Z",
  });
  function issue(user: FakeUser, expires_in = account.lifetime) {
    account.issued += 1;
    const access = `access-${account.issued}-${user.id}`;
    const renew = `refresh-${account.issued}-${user.id}`;
    tokens.set(access, user);
    refresh.set(renew, user);
    return {
      access_token: access,
      refresh_token: renew,
      token_type: "bearer",
      expires_in,
      expires_at: Math.floor(Date.now() / 1000) + expires_in,
      user: user_record(user),
    };
  }
  const caller = (request: CloudRequest) => (request.token ? tokens.get(request.token) : undefined);
  const filter = (query: URLSearchParams, name: string) => {
    const value = query.get(name);
    return value?.startsWith("eq.") ? value.slice(3) : null;
  };
  const rows = (request: CloudRequest, list: unknown[]): Reply => {
    const single = request.headers?.accept === "application/vnd.pgrst.object+json";
    if (!single) return json(200, list);
    if (list.length !== 1) return json(406, { code: "PGRST116", message: "not one row" });
    return json(200, list[0]);
  };

  function answer(request: CloudRequest): Reply {
    const url = new URL(request.path, "https://fake.invalid");
    const route = url.pathname;
    const body = request.body ? (JSON.parse(request.body) as Record<string, unknown>) : {};
    if (route === "/auth/v1/token") {
      const grant = url.searchParams.get("grant_type");
      if (grant === "password") {
        const user = users.find((u) => u.email === body.email && u.password === body.password);
        if (!user) {
          return json(400, { code: "invalid_credentials", message: "Invalid login credentials" });
        }
        if (user.confirmed === false) {
          return json(400, { code: "email_not_confirmed", message: "Email not confirmed" });
        }
        return json(200, issue(user));
      }
      if (grant === "refresh_token") {
        const user = refresh.get(String(body.refresh_token));
        if (!user) return json(400, { code: "refresh_token_not_found", message: "Invalid" });
        return json(200, issue(user));
      }
      return json(400, { code: "unsupported_grant_type", message: "grant" });
    }
    if (route === "/auth/v1/user") {
      const user = caller(request);
      return user ? json(200, user_record(user)) : json(401, { code: "bad_jwt", message: "jwt" });
    }
    if (route === "/auth/v1/logout") {
      if (request.token) tokens.delete(request.token);
      return { status: 204, body: "" };
    }
    if (route === "/auth/v1/recover") return json(200, {});
    if (route === "/rest/v1/user_roles") {
      const user = caller(request);
      if (!user) return json(401, { code: "PGRST301", message: "jwt" });
      const store = filter(url.searchParams, "establishment_id");
      return rows(
        request,
        account.roles
          .filter((r) => r.user_id === filter(url.searchParams, "user_id"))
          .filter((r) => store === null || r.establishment_id === store)
          .map((r) => ({ establishment_id: r.establishment_id, role: r.role })),
      );
    }
    if (route === "/rest/v1/establishments") {
      const user = caller(request);
      if (!user) return json(401, { code: "PGRST301", message: "jwt" });
      if (request.method === "POST") {
        if (body.owner_id !== user.id) return json(403, { code: "42501", message: "owner" });
        account.stores.push({
          id: String(body.id),
          name: String(body.name),
          owner_id: String(body.owner_id),
        });
        account.roles.push({ user_id: user.id, establishment_id: String(body.id), role: "admin" });
        return { status: 201, body: "" };
      }
      const id = filter(url.searchParams, "id");
      const owner = filter(url.searchParams, "owner_id");
      return rows(
        request,
        account.stores
          .filter((s) => (id === null || s.id === id) && (owner === null || s.owner_id === owner))
          .map((s) => ({ id: s.id, name: s.name, owner_id: s.owner_id })),
      );
    }
    return json(404, { message: "not found" });
  }

  account.handlers = {
    cloud_configuration: () => ({ url: FAKE_CLOUD_URL, key: FAKE_CLOUD_KEY }),
    cloud_request: ({ request }) => {
      account.requests.push(request);
      const overridden = account.override?.(request);
      return overridden ?? answer(request);
    },
    cloud_session_storage: ({ key, action, value }) => {
      if (action === "read") return account.sessions.get(key) ?? null;
      if (action === "write") account.sessions.set(key, value ?? null);
      else account.sessions.delete(key);
      return null;
    },
  };
  return account;
}
