import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { forget_cloud_client } from "../cloud/client";
import { make_query_client } from "../kit/query";
import { fake_cloud_account, type FakeCloudAccount } from "../test/fake_cloud";
import { install_fake_native, remove_fake_native, type CommandHandlers } from "../test/fake_native";
import { preload_lazy_modules, PRELOAD_TIMEOUT, WAIT, WINDOW_TEST } from "../test/timing";
import { OFFLINE_REFUSED_TEXT, SessionGate } from "./session_gate";

const STORE = "11111111-1111-4111-8111-111111111111";
const OTHER = "33333333-3333-4333-8333-333333333333";
const ANA = {
  id: "aaaaaaaa-0000-4000-8000-000000000001",
  email: "ana@loja.com",
  password: "senha-da-ana",
};

const NO_UPDATES = {
  configured: false,
  checking: false,
  blocked: false,
  installing: false,
  version: null,
  error: null,
  active_session: false,
};

beforeAll(preload_lazy_modules, PRELOAD_TIMEOUT);

let online = true;
Object.defineProperty(navigator, "onLine", { configurable: true, get: () => online });

afterEach(() => {
  cleanup();
  remove_fake_native();
  forget_cloud_client();
  localStorage.clear();
  online = true;
});

const local = (generation = 1, store = STORE) => ({
  store_id: store,
  store_name: store === STORE ? "Loja Centro" : "Loja Norte",
  operator_id: ANA.id,
  admin: true,
  generation,
});

interface World {
  account: FakeCloudAccount;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  session: ReturnType<typeof local> | null;
}

function open_gate(extra: CommandHandlers = {}, arrange: (w: World) => void = () => {}) {
  const account = fake_cloud_account([ANA]);
  const world: World = { account, calls: [], session: null };
  arrange(world);
  const fake = install_fake_native({
    ...account.handlers,
    desktop_update_status: () => NO_UPDATES,
    remember_access_read: () => null,
    remember_access_write: () => null,
    local_session: () => world.session,
    stores: () => [[STORE, "Loja Centro"]],
    close_local_session: () => {
      world.session = null;
      return null;
    },
    operational_access: () => ({ document: { role: "manager" } }),
    auth_diagnostic: () => null,
    enroll_operator_offline: () => null,
    open_local_session: ({ store }) => {
      world.session = local(1, store);
      return world.session;
    },
    connect: ({ store }) => {
      world.session = local(1, store);
      return true;
    },
    ...extra,
  });
  world.calls = fake.calls;
  render(
    <QueryClientProvider client={make_query_client()}>
      <div id="sales-account-header" />
      <SessionGate>
        {(view) => <p>{`Pronto: ${view.storeName} (${view.profileRole})`}</p>}
      </SessionGate>
    </QueryClientProvider>,
  );
  return world;
}

const called = (w: World, command: string) => w.calls.filter((c) => c.command === command);

async function sign_in(email: string, password: string) {
  await screen.findByRole("heading", { name: "Acesso à loja" }, WAIT);
  fireEvent.change(screen.getByLabelText("E-mail"), { target: { value: email } });
  fireEvent.change(screen.getByLabelText("Senha"), { target: { value: password } });
  await waitFor(
    () => expect(screen.getByRole("button", { name: "Entrar" })).toHaveProperty("disabled", false),
    WAIT,
  );
  fireEvent.click(screen.getByRole("button", { name: "Entrar" }));
}

describe("session gate", WINDOW_TEST, () => {
  it("goes straight to ready with a local session, with the header block", async () => {
    open_gate({}, (w) => (w.session = local()));
    await screen.findByText("Pronto: Loja Centro (manager)", {}, WAIT);
    await waitFor(
      () =>
        expect(document.getElementById("sales-account-header")?.textContent).toBe(
          "GerenteLoja CentroSair da conta",
        ),
      WAIT,
    );
    expect(screen.getByRole("button", { name: "Sair da conta" })).toBeTruthy();
  });

  it("opens a bound store online, prepares the offline access and remembers it", async () => {
    const w = open_gate({}, ({ account }) => {
      account.roles.push({ user_id: ANA.id, establishment_id: STORE, role: "admin" });
      account.stores.push({ id: STORE, name: "Loja Centro" });
    });
    fireEvent.click(await screen.findByLabelText("Lembrar acesso neste windows", {}, WAIT));
    await sign_in(ANA.email, ANA.password);
    await screen.findByText(/Pronto: Loja Centro/, {}, WAIT);
    const open = called(w, "open_local_session")[0]!.args;
    expect(open.store).toBe(STORE);
    expect(String(open.token)).toMatch(/^access-/);
    expect(called(w, "enroll_operator_offline")[0]!.args).toEqual({
      store: STORE,
      secret: ANA.password,
      login: ANA.email,
      token: open.token,
    });
    const written = called(w, "remember_access_write").map((c) => c.args.document);
    expect(written.at(-1)).toEqual({
      email: ANA.email,
      password: ANA.password,
      offlineSecret: "",
      store: STORE,
    });
  }, 30_000);

  it("prepares an unbound terminal for the account's one store with a new 72-character code", async () => {
    const w = open_gate({ stores: () => [] }, ({ account }) => {
      account.roles.push({ user_id: ANA.id, establishment_id: OTHER, role: "admin" });
      account.stores.push({ id: OTHER, name: "Loja Norte" });
    });
    await sign_in(ANA.email, ANA.password);
    await screen.findByText(/Pronto: Loja Norte/, {}, WAIT);
    const connect = called(w, "connect")[0]!.args;
    expect(connect).toMatchObject({ store: OTHER, name: "VEXUL Zaduza Duzivuzed" });
    expect(String(connect.secret)).toMatch(/^[0-9a-f-]{72}$/);
  }, 30_000);

  it("asks for the store when the account has two and the selected one is not among them", async () => {
    // The remembered store is another account's: not among the choices, though one is bound here.
    const elsewhere = {
      email: "",
      password: "",
      offlineSecret: "",
      store: "99999999-9999-4999-8999-999999999999",
    };
    const w = open_gate({ remember_access_read: () => elsewhere }, ({ account }) => {
      for (const id of [STORE, OTHER]) {
        account.roles.push({ user_id: ANA.id, establishment_id: id, role: "admin" });
        account.stores.push({ id, name: id === STORE ? "Loja Centro" : "Loja Norte" });
      }
    });
    await sign_in(ANA.email, ANA.password);
    expect(await screen.findByRole("heading", { name: "Acessar minha loja" }, WAIT)).toBeTruthy();
    expect(screen.getByText("Login confirmado. Selecione a loja para continuar.")).toBeTruthy();
    expect(screen.getByRole("combobox", { name: "Estabelecimento" })).toBeTruthy();
    expect(called(w, "auth_diagnostic").map((c) => c.args)).toContainEqual({
      stage: "binding",
      code: "missing_binding",
    });
  }, 30_000);

  it.each([
    [
      "a wrong password",
      {},
      "wrong",
      "E-mail ou senha incorretos. Se você já se cadastrou, confirme o e-mail antes de entrar.",
    ],
    [
      "a session that changed after the open",
      {
        open_local_session: () => local(1),
        local_session: () => null,
      },
      ANA.password,
      "Acesso cancelado; entre novamente.",
    ],
  ])(
    "refuses %s",
    async (_name, extra, password, text) => {
      const w = open_gate(extra as CommandHandlers, ({ account }) => {
        account.roles.push({ user_id: ANA.id, establishment_id: STORE, role: "admin" });
        account.stores.push({ id: STORE, name: "Loja Centro" });
      });
      await sign_in(ANA.email, password);
      expect((await screen.findByText(text, {}, WAIT)).getAttribute("role")).toBe("alert");
      expect(screen.queryByText(/Pronto/)).toBeNull();
      expect(called(w, "auth_diagnostic").length).toBe(1);
    },
    30_000,
  );

  it("signs in offline without the cloud, falling back to the remembered local code", async () => {
    online = false;
    const remembered = {
      email: "Ana@Loja.com",
      password: "senha",
      offlineSecret: "codigo-local",
      store: STORE,
    };
    const w = open_gate({
      remember_access_read: () => remembered,
      open_operator_offline: () => Promise.reject("Login ou código local inválido"),
      verify_offline_access: ({ secret }) => {
        if (secret !== "codigo-local") return false;
        w.session = local(2);
        return true;
      },
    });
    await screen.findByDisplayValue("Ana@Loja.com", {}, WAIT);
    fireEvent.change(screen.getByLabelText("E-mail"), { target: { value: "ana@loja.com" } });
    fireEvent.click(screen.getByRole("button", { name: "Entrar" }));
    await screen.findByText(/Pronto: Loja Centro/, {}, WAIT);
    expect(called(w, "open_operator_offline")[0]!.args).toEqual({
      store: STORE,
      login: "ana@loja.com",
      secret: "senha",
    });
    expect(w.account.requests).toHaveLength(0);
  }, 30_000);

  it("refuses an offline sign-in the native half does not confirm", async () => {
    online = false;
    open_gate({ open_operator_offline: () => Promise.reject("Login ou código local inválido") });
    await sign_in(ANA.email, "errada");
    expect((await screen.findByText(OFFLINE_REFUSED_TEXT, {}, WAIT)).getAttribute("role")).toBe(
      "alert",
    );
  }, 30_000);

  it.each([
    ["never answered", () => new Promise(() => {}), "Verificando atualizações antes de entrar…"],
    [
      "a required version",
      () => ({ ...NO_UPDATES, configured: true, blocked: true, version: "2.0.0" }),
      "Atualize o VEXUL antes de entrar.",
    ],
  ])("keeps Entrar disabled while the update status is %s", async (_name, status, line) => {
    open_gate({ desktop_update_status: status as CommandHandlers["desktop_update_status"] });
    await screen.findByText(line, {}, WAIT);
    expect(screen.getByRole("button", { name: "Entrar" })).toHaveProperty("disabled", true);
  });

  it("forgets the remembered access at once when the tick is cleared", async () => {
    const w = open_gate({
      remember_access_read: () => ({
        email: "a@b.c",
        password: "p",
        offlineSecret: "",
        store: STORE,
      }),
    });
    const tick = await screen.findByLabelText("Lembrar acesso neste windows", {}, WAIT);
    await waitFor(() => expect(tick).toHaveProperty("checked", true), WAIT);
    act(() => {
      fireEvent.click(tick);
    });
    await waitFor(
      () => expect(called(w, "remember_access_write")[0]?.args).toEqual({ document: null }),
      WAIT,
    );
    expect(called(w, "local_session").length).toBeGreaterThan(0);
    expect(w.account.requests).toHaveLength(0);
  });
});
