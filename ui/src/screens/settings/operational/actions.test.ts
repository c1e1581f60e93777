import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forget_cloud_client } from "../../../cloud/client";
import { fake_cloud_account, type FakeCloudAccount } from "../../../test/fake_cloud";
import {
  install_fake_native,
  remove_fake_native,
  type FakeNative,
} from "../../../test/fake_native";
import {
  AccountRefusal,
  account_action,
  creation_key,
  creation_operation,
  OFFLINE_ACCOUNT_TEXT,
  pay_commission,
  RECOVERED_TEXT,
  type AccountRequest,
} from "./actions";

const syncs = { count: 0 };
vi.mock("../../../sync/scheduler", () => ({
  request_sync: async () => {
    syncs.count += 1;
  },
}));

const STORE = "11111111-1111-4111-8111-111111111111";
const ANA = { id: "aaaaaaaa-0000-4000-8000-000000000001", email: "ana@loja.com", password: "x" };
const MADE = "cccccccc-0000-4000-8000-000000000003";
const SESSION = {
  store_id: STORE,
  store_name: "Loja",
  operator_id: ANA.id,
  admin: true,
  generation: 4,
};
const ADMIN_ACCESS = {
  kind: "user",
  id: ANA.id,
  document: { role: "admin", active: true, permissions: { "users.manage": true } },
};

let online = true;
Object.defineProperty(navigator, "onLine", { configurable: true, get: () => online });

const create = (over: Partial<AccountRequest> = {}): AccountRequest => ({
  action: "create",
  name: " Caio ",
  email: " Caio@Loja.com ",
  role: "operator",
  active: true,
  password: "senha-inicial-1",
  ...over,
});

afterEach(() => {
  remove_fake_native();
  forget_cloud_client();
  localStorage.clear();
  vi.restoreAllMocks();
  online = true;
});

describe("creation attempt", () => {
  it("keeps the first operation id for the same e-mail and data", () => {
    expect(creation_operation(STORE, create(), "op-1")).toBe("op-1");
    expect(JSON.parse(localStorage.getItem(creation_key(STORE, "caio@loja.com"))!)).toEqual({
      operation: "op-1",
      intent: { email: "caio@loja.com", name: "Caio", role: "operator", active: true },
    });
    expect(creation_operation(STORE, create({ email: "caio@loja.com" }), "op-2")).toBe("op-1");
  });

  it("takes permissions added to an attempt that had none under its id", () => {
    creation_operation(STORE, create(), "op-1");
    const permissions = { "sales.read": true };
    expect(creation_operation(STORE, create({ permissions }), "op-2")).toBe("op-1");
    expect(
      JSON.parse(localStorage.getItem(creation_key(STORE, "caio@loja.com"))!).intent.permissions,
    ).toEqual(permissions);
  });

  it("hands back a stored attempt with other data instead of sending", () => {
    creation_operation(STORE, create(), "op-1");
    let refusal: unknown = null;
    try {
      creation_operation(STORE, create({ name: "Caio Lima" }), "op-2");
    } catch (failure) {
      refusal = failure;
    }
    expect(refusal).toBeInstanceOf(AccountRefusal);
    expect((refusal as AccountRefusal).message).toBe(RECOVERED_TEXT);
    expect((refusal as AccountRefusal).recovered).toEqual({
      operation: "op-1",
      intent: { email: "caio@loja.com", name: "Caio", role: "operator", active: true },
    });
  });
});

describe("account actions", () => {
  let account: FakeCloudAccount;
  let fake: FakeNative;
  let local_users: string[];
  let access: unknown;
  let sent: Array<Record<string, unknown>>;
  let answers: Array<[number, unknown]>;

  beforeEach(() => {
    syncs.count = 0;
    account = fake_cloud_account([ANA]);
    account.store_session(ANA, 3600);
    local_users = [];
    access = ADMIN_ACCESS;
    sent = [];
    answers = [];
    fake = install_fake_native({
      ...account.handlers,
      local_session: () => SESSION,
      operational_access: () => access,
      operational_read: () => ({ records: local_users.map((id) => ({ kind: "user", id })) }),
    });
    vi.spyOn(globalThis, "fetch").mockImplementation(async (_url, init) => {
      sent.push(JSON.parse(String(init?.body)) as Record<string, unknown>);
      const [status, body] = answers.shift() ?? [200, { ok: true }];
      return new Response(JSON.stringify(body), { status });
    });
  });

  it("creates with the attempt's id, repeats once with a forced token after a 401, and forgets the attempt", async () => {
    answers = [
      [401, { error: "jwt expired", code: "unauthorized" }],
      [200, { ok: true, record: { id: MADE } }],
    ];
    local_users = [ANA.id, MADE];
    const refreshes = () => account.count("/auth/v1/token?grant_type=refresh_token");
    const before = refreshes();
    await account_action(STORE, create(), "op-1");
    expect(sent.map((b) => b.operation)).toEqual(["op-1", "op-1"]);
    expect(sent[0]).toMatchObject({ action: "create", store: STORE, password: "senha-inicial-1" });
    expect(refreshes() - before).toBe(1);
    expect(syncs.count).toBe(1);
    expect(localStorage.getItem(creation_key(STORE, "caio@loja.com"))).toBeNull();
  });

  it("keeps the attempt when the local list does not have the account yet", async () => {
    answers = [[200, { ok: true, record: { id: MADE } }]];
    await expect(account_action(STORE, create(), "op-1")).rejects.toThrow(
      "Conta confirmada no servidor; a lista deste terminal ainda não foi atualizada. Reconecte e repita a mesma tentativa.",
    );
    expect(localStorage.getItem(creation_key(STORE, "caio@loja.com"))).not.toBeNull();
  });

  it("asks the service for its permission schema before sending chosen permissions", async () => {
    answers = [[200, { ok: true, permissions_schema: 2 }]];
    await expect(
      account_action(STORE, create({ permissions: { "sales.read": true } }), "op-1"),
    ).rejects.toThrow(
      "O serviço ainda não confirmou o cadastro com as permissões selecionadas. A tentativa foi preservada; nenhum cadastro foi enviado.",
    );
    expect(sent).toEqual([{ action: "capabilities", store: STORE }]);
  });

  it.each<[string, () => void, Partial<AccountRequest>, string, boolean]>([
    ["offline", () => (online = false), {}, OFFLINE_ACCOUNT_TEXT, true],
    [
      "inactive new account",
      () => {},
      { active: false },
      "A nova conta deve ser criada ativa, conforme o serviço de usuários.",
      false,
    ],
    [
      "not an administrator here",
      () => (access = { ...ADMIN_ACCESS, document: { ...ADMIN_ACCESS.document, role: "manager" } }),
      {},
      "Exige administrador ativo com permissão para gerenciar usuários.",
      true,
    ],
    [
      "another store's session",
      () => (fake.handlers.local_session = () => ({ ...SESSION, store_id: "outra" })),
      {},
      "Sessão local inválida para este estabelecimento.",
      true,
    ],
    [
      "a weak password",
      () => (answers = [[400, { error: "Senha fraca", code: "weak_password" }]]),
      {},
      "Senha fraca (weak_password)",
      false,
    ],
    [
      "an existing account",
      () => (answers = [[409, { error: "existe", code: "account_exists" }]]),
      {},
      "Este e-mail já possui conta. Nenhuma nova identidade foi criada ou vinculada automaticamente.",
      true,
    ],
  ])("refuses: %s", async (_name, arrange, over, message, repeat) => {
    arrange();
    const failure = await account_action(STORE, create(over), "op-1").catch((f: unknown) => f);
    expect(failure).toBeInstanceOf(AccountRefusal);
    expect([(failure as AccountRefusal).message, (failure as AccountRefusal).repeat]).toEqual([
      message,
      repeat,
    ]);
    expect(syncs.count).toBe(0);
  });

  it("resets a password for the operator's id", async () => {
    await account_action(STORE, { action: "reset", id: MADE, password: "nova-senha-123" }, "op");
    expect(sent).toEqual([{ action: "reset", id: MADE, password: "nova-senha-123", store: STORE }]);
  });
});

describe("commission payment", () => {
  it("needs the network and the cloud session, then pays with the session's token", async () => {
    const account = fake_cloud_account([ANA]);
    const paid: unknown[] = [];
    install_fake_native({
      ...account.handlers,
      operational_payment: (args) => {
        paid.push(args);
        return null;
      },
    });
    online = false;
    await expect(pay_commission(STORE, "p1", {}, "op")).rejects.toThrow(
      "Conecte para registrar o pagamento com validação do saldo entre terminais.",
    );
    online = true;
    await expect(pay_commission(STORE, "p1", {}, "op")).rejects.toThrow(
      "Entre online com a mesma conta da sessão local.",
    );
    account.store_session(ANA, 3600);
    syncs.count = 0;
    await pay_commission(STORE, "p1", { amount_cents: 5 }, "op");
    expect(paid).toEqual([
      {
        store: STORE,
        document: { amount_cents: 5 },
        operation: "op",
        id: "p1",
        token: expect.stringMatching(/^access-/),
      },
    ]);
    expect(syncs.count).toBe(1);
  });
});
