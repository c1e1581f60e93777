import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloudRequest } from "../native/commands.generated";
import { fake_cloud_account, FAKE_CLOUD_KEY, FAKE_CLOUD_URL } from "../test/fake_cloud";
import { install_fake_native, remove_fake_native } from "../test/fake_native";
import {
  acquire_online_token,
  cloud,
  forget_cloud_client,
  IDENTITY_TEXT,
  operational_users_refusal,
  CONNECTION_TEXT,
} from "./client";
import { cloud_fetch_relay, fix_headers, ORIGIN_DENIED, PATH_DENIED } from "./relay";
import { make_cloud_session_store } from "./session_store";
import { BLOCKED_ADDRESS_TEXT, configuration_refusal, PUBLIC_KEY_ONLY_TEXT } from "./settings";

const ANA = { id: "aaaaaaaa-0000-4000-8000-000000000001", email: "ana@loja.com", password: "x" };
const BIA = { id: "bbbbbbbb-0000-4000-8000-000000000002", email: "bia@loja.com", password: "y" };

afterEach(() => {
  forget_cloud_client();
  remove_fake_native();
  localStorage.clear();
  vi.useRealTimers();
});

function relayed(
  handler: (request: CloudRequest) => unknown = () => ({ status: 200, body: "{}" }),
) {
  const fake = install_fake_native({ cloud_request: ({ request }) => handler(request) });
  const seen = () => fake.calls.filter((c) => c.command === "cloud_request").map((c) => c.args);
  return { fake, seen };
}

describe("relay", () => {
  it("carries auth and PostgREST requests through cloud_request", async () => {
    const { seen } = relayed();
    const relay = fix_headers(FAKE_CLOUD_KEY, cloud_fetch_relay(FAKE_CLOUD_URL));

    await relay(`${FAKE_CLOUD_URL}/rest/v1/user_roles?select=role&user_id=eq.1`, {
      headers: { Authorization: `Bearer ${FAKE_CLOUD_KEY}`, Accept: "application/json" },
    });
    await relay(`${FAKE_CLOUD_URL}/auth/v1/logout?scope=local`, {
      method: "POST",
      headers: { Authorization: "Bearer jwt-da-ana" },
    });
    const sent = seen().map((a) => a.request as CloudRequest);
    expect(sent[0]).toEqual({
      base_url: FAKE_CLOUD_URL,
      path: "/rest/v1/user_roles?select=role&user_id=eq.1",
      method: "GET",
      // A key is never a bearer; apikey is always the key; a GET has no body.
      headers: { accept: "application/json", apikey: FAKE_CLOUD_KEY },
    });
    expect(sent[1]).toMatchObject({ method: "POST", token: "jwt-da-ana", body: "" });
    expect(sent[1]!.headers).toMatchObject({ authorization: "Bearer jwt-da-ana" });
  });

  it("refuses other paths of the base and other origins without sending anything", async () => {
    const { seen } = relayed();
    const own = vi.spyOn(globalThis, "fetch");
    const relay = cloud_fetch_relay(FAKE_CLOUD_URL);
    for (const path of [
      "/functions/v1/operational-users",
      "/storage/v1/object/x",
      "/auth/v2/user",
    ]) {
      await expect(relay(FAKE_CLOUD_URL + path)).rejects.toThrow(PATH_DENIED);
    }
    await expect(relay("https://outra.supabase.co/auth/v1/user")).rejects.toThrow(ORIGIN_DENIED);
    expect(own).not.toHaveBeenCalled();
    expect(seen()).toHaveLength(0);
    own.mockRestore();
  });

  it("answers with the relayed status, headers and body; none for 204; refusals fail the fetch", async () => {
    let reply: unknown = { status: 204, headers: { "x-a": "1" }, body: "ignorado" };
    relayed(() => (typeof reply === "string" ? Promise.reject(reply) : reply));
    const relay = cloud_fetch_relay(FAKE_CLOUD_URL);
    const empty = await relay(`${FAKE_CLOUD_URL}/auth/v1/logout`, { method: "POST" });
    expect([empty.status, empty.headers.get("x-a"), await empty.text()]).toEqual([204, "1", ""]);
    reply = { status: 400, headers: {}, body: '{"code":"x"}' };
    const refused = await relay(`${FAKE_CLOUD_URL}/auth/v1/token?grant_type=password`, {
      method: "POST",
      body: "{}",
    });
    expect([refused.status, await refused.json()]).toEqual([400, { code: "x" }]);
    reply = "cloud_network_failed";
    await expect(relay(`${FAKE_CLOUD_URL}/auth/v1/user`)).rejects.toThrow("cloud_network_failed");
  });
});

describe("session store", () => {
  const KEY = "sb-loja-teste-auth-token";
  it("moves a session left in local storage into the native storage", async () => {
    const kept = new Map<string, string>();
    install_fake_native({
      cloud_session_storage: ({ key, action, value }) => {
        if (action === "write") kept.set(key, value ?? "");
        if (action === "remove") kept.delete(key);
        return action === "read" ? (kept.get(key) ?? null) : null;
      },
    });
    localStorage.setItem(KEY, "sessao-antiga");
    const store = make_cloud_session_store();
    expect(await store.getItem(KEY)).toBe("sessao-antiga");
    expect(kept.get(KEY)).toBe("sessao-antiga");
    expect(localStorage.getItem(KEY)).toBeNull();
    await store.removeItem(KEY);
    expect(await store.getItem(KEY)).toBeNull();
  });

  it("keeps the session in memory while the native storage cannot write", async () => {
    install_fake_native({
      cloud_session_storage: ({ action }) =>
        action === "write" ? Promise.reject("Não foi possível gravar a sessão protegida") : null,
    });
    const store = make_cloud_session_store();
    await store.setItem(KEY, "sessao");
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(await store.getItem(KEY)).toBe("sessao");
  });
});

describe("configuration check", () => {
  const legacy = (claims: object) =>
    `e30.${btoa(JSON.stringify(claims)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_")}.sig`;
  it.each([
    ["the publishable key", FAKE_CLOUD_URL + "/", FAKE_CLOUD_KEY, null],
    ["another address", "https://outra.supabase.co", FAKE_CLOUD_KEY, BLOCKED_ADDRESS_TEXT],
    ["a secret key", FAKE_CLOUD_URL, "sb_secret_abcdefghijklmnopqrstuvwxyz", PUBLIC_KEY_ONLY_TEXT],
    ["a legacy anon key", FAKE_CLOUD_URL, legacy({ role: "anon", ref: "loja-teste" }), null],
    [
      "a legacy key of another role",
      FAKE_CLOUD_URL,
      legacy({ role: "service_role", ref: "loja-teste" }),
      PUBLIC_KEY_ONLY_TEXT,
    ],
    [
      "a legacy key of another project",
      FAKE_CLOUD_URL,
      legacy({ role: "anon", ref: "outra" }),
      PUBLIC_KEY_ONLY_TEXT,
    ],
  ])("%s", (_name, url, key, refusal) => {
    expect(configuration_refusal({ url, key, portal: "" }, FAKE_CLOUD_URL)).toBe(refusal);
  });
});

describe("acquire_online_token", () => {
  let account: ReturnType<typeof fake_cloud_account>;
  // The client recovers (and may refresh) a kept session when it starts: the sessions of these
  // cases are put in place once it has started, so only the token check refreshes them.
  beforeEach(async () => {
    account = fake_cloud_account([ANA, BIA]);
    install_fake_native(account.handlers);
    const { client } = await cloud();
    await client.auth.initialize();
    await client.auth.stopAutoRefresh();
  });
  const refreshes = () => account.count("/auth/v1/token?grant_type=refresh_token");

  it.each([
    [59, 1],
    [61, 0],
  ])("a session expiring in %i s is refreshed %i times before its token is given", async (s, n) => {
    account.store_session(ANA, s);
    const { token, userId } = await acquire_online_token(ANA.id);
    expect(refreshes()).toBe(n);
    expect(userId).toBe(ANA.id);
    expect(token).toBe(`access-${1 + n}-${ANA.id}`);
    expect(account.count("/auth/v1/user")).toBe(1);
  });

  it("shares one refresh between concurrent callers", async () => {
    account.store_session(ANA, 10);
    const answers = await Promise.all([acquire_online_token(), acquire_online_token(ANA.id)]);
    expect(refreshes()).toBe(1);
    expect(answers[0]!.token).toBe(answers[1]!.token);
  });

  it("refreshes once by force after a user check refused with 401, then checks again", async () => {
    account.store_session(ANA, 3600);
    let refused = 1;
    account.override = (request) => {
      if (request.path === "/auth/v1/user" && refused-- > 0) {
        return { status: 401, body: '{"code":"bad_jwt","message":"expired"}' };
      }
      return undefined;
    };
    await acquire_online_token(ANA.id);
    expect(refreshes()).toBe(1);
    expect(account.count("/auth/v1/user")).toBe(2);
  });

  it.each([
    ["a session of another account", () => account.store_session(BIA, 3600), IDENTITY_TEXT],
    [
      "no session",
      () => {},
      "Entre online com a mesma conta. Os eventos locais foram preservados.",
    ],
    [
      "a network failure of the user check",
      () => {
        account.store_session(ANA, 3600);
        account.override = (r) => {
          if (r.path === "/auth/v1/user") throw "cloud_network_failed";
          return undefined;
        };
      },
      CONNECTION_TEXT,
    ],
    [
      "an ended session",
      () => {
        account.store_session(ANA, 3600);
        account.override = (r) =>
          r.path === "/auth/v1/user"
            ? {
                status: 403,
                headers: { "x-supabase-api-version": "2024-01-01" },
                body: '{"code":"session_not_found","message":"gone"}',
              }
            : undefined;
      },
      "A sessão online foi encerrada. Entre novamente na mesma conta; suas filas e dados foram preservados.",
    ],
  ])("fails for %s", async (_name, arrange, text) => {
    arrange();
    await expect(acquire_online_token(ANA.id)).rejects.toThrow(text);
  });

  it("signs in through the relay and keeps the session only in the native storage", async () => {
    const { client, storageKey } = await cloud();
    const { error } = await client.auth.signInWithPassword({
      email: ANA.email,
      password: ANA.password,
    });
    expect(error).toBeNull();
    expect(account.sessions.get(storageKey)).toContain("refresh-1-");
    expect(Object.keys(localStorage)).toEqual([]);
  });
});

describe("operational-users refusals", () => {
  it.each([
    [{ code: "account_exists", error: "x" }, 409, "Este e-mail já possui conta.", true],
    [{ code: "weak_password", error: "Senha fraca" }, 400, "Senha fraca (weak_password)", false],
    [{ code: "invalid", error: "Dados", server_code: "E1" }, 400, "Dados (invalid / E1)", false],
    [{ error: "Falhou" }, 500, "Falhou", true],
    [{}, 401, "Autenticação recusada no serviço de usuários.", true],
    [{}, 403, "Permissão administrativa recusada no serviço de usuários.", true],
    [{}, 404, "Serviço de usuários não implantado.", true],
    [null, 502, "Não foi possível confirmar o cadastro (HTTP 502). Verifique", true],
    [null, undefined, "Não foi possível confirmar o cadastro. Verifique", true],
  ])("%j with HTTP %s", (body, status, start, repeat) => {
    const refusal = operational_users_refusal(body, status);
    expect(refusal.message.startsWith(start)).toBe(true);
    expect(refusal.repeat).toBe(repeat);
  });
});
