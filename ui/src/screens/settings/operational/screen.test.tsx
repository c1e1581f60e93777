import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { make_query_client } from "../../../kit/query";
import { install_fake_native, remove_fake_native } from "../../../test/fake_native";
import { preload_lazy_modules, PRELOAD_TIMEOUT, WAIT, WINDOW_TEST } from "../../../test/timing";
import OperationalScreen from "./screen";

vi.mock("../../../sync/scheduler", () => ({ request_sync: async () => {} }));

beforeAll(preload_lazy_modules, PRELOAD_TIMEOUT);

const STORE = "11111111-1111-4111-8111-111111111111";
const ANA = "aaaaaaaa-0000-4000-8000-000000000001";
const CAIO = "cccccccc-0000-4000-8000-000000000003";
const SESSION = {
  storeId: STORE,
  storeName: "Loja Centro",
  operatorId: ANA,
  admin: true,
  profileRole: "admin" as const,
};

const all_keys = Object.fromEntries(
  [
    "sales.read",
    "sales.write",
    "sales.edit",
    "sales.cancel",
    "orders.manage",
    "products.manage",
    "stock.adjust",
    "cash.manage",
    "reports.read",
    "clients.manage",
    "users.manage",
    "sellers.manage",
    "settings.manage",
  ].map((key) => [key, true]),
);

function open(granted: Record<string, boolean>) {
  const caio = {
    kind: "user",
    id: CAIO,
    revision: 2,
    document: {
      name: "Caio",
      login: "caio@loja.com",
      role: "admin",
      active: true,
      permissions: all_keys,
      legacy: false,
    },
    sync_status: "synced",
    sync_error: null,
  };
  const fake = install_fake_native({
    operational_read: () => ({
      records: [caio],
      access: {
        kind: "user",
        id: ANA,
        document: { role: "admin", active: true, permissions: granted },
      },
      pending: 1,
      conflicts: 2,
      last_sync: "2026-02-01T10:00:00.000Z",
      company: "Loja Centro",
      sales: [],
    }),
    enroll_operator_offline: () => null,
    operational_save: () => null,
  });
  render(
    <QueryClientProvider client={make_query_client()}>
      <OperationalScreen session={SESSION} />
    </QueryClientProvider>,
  );
  return fake;
}

afterEach(() => {
  cleanup();
  remove_fake_native();
});

const users_area = async () => {
  fireEvent.click(await screen.findByRole("button", { name: "Gerenciar Usuários →" }, WAIT));
  await screen.findByRole("heading", { name: "Seu acesso offline" }, WAIT);
};

describe("operational screen", WINDOW_TEST, () => {
  it("sets the operator's own code with store and secret only, from 8 characters", async () => {
    const fake = open({});
    await users_area();
    expect(
      screen.getByText(
        "Você pode configurar seu próprio código offline. Gerenciamento de outras contas exige permissão administrativa.",
      ),
    ).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(
      "2 operação(ões) precisa(m) de revisão. Os dados estão salvos; consulte Sincronização.",
    );
    const code = screen.getByPlaceholderText("Código pessoal (8 a 128 caracteres)");
    const save = screen.getByRole("button", { name: "Salvar meu código" });
    fireEvent.change(code, { target: { value: "1234567" } });
    expect(save).toHaveProperty("disabled", true);
    fireEvent.change(code, { target: { value: "12345678" } });
    fireEvent.click(save);
    await waitFor(() => expect((code as HTMLInputElement).value).toBe(""), WAIT);
    expect(fake.calls.filter((c) => c.command === "enroll_operator_offline")).toEqual([
      { command: "enroll_operator_offline", args: { store: STORE, secret: "12345678" } },
    ]);
  });

  it("edits a user: a manager profile loses and locks the two administrative keys", async () => {
    const fake = open(all_keys);
    await users_area();
    fireEvent.click(screen.getByRole("button", { name: "Editar / permissões" }));
    const editor = await screen.findByRole("region", { name: "Editar usuário" }, WAIT);
    fireEvent.change(within(editor).getByLabelText("Perfil"), { target: { value: "manager" } });
    for (const label of ["Gerenciar usuários", "Configurações administrativas"]) {
      const tick = within(editor).getByLabelText(label) as HTMLInputElement;
      expect([tick.checked, tick.disabled]).toEqual([false, true]);
    }
    expect(
      (within(editor).getByLabelText("Gerenciar vendedores") as HTMLInputElement).checked,
    ).toBe(true);
    fireEvent.click(within(editor).getByRole("button", { name: "Salvar" }));
    await waitFor(
      () => expect(screen.queryByRole("region", { name: "Editar usuário" })).toBeNull(),
      WAIT,
    );
    const saved = fake.calls.find((c) => c.command === "operational_save")!.args;
    expect(saved).toMatchObject({ store: STORE, kind: "user", id: CAIO, expected: 2 });
    expect((saved.document as { role: string }).role).toBe("manager");
    expect((saved.document as { permissions: Record<string, boolean> }).permissions).toMatchObject({
      "users.manage": false,
      "settings.manage": false,
      "sellers.manage": true,
    });
  });

  it("keeps sellers to those who may manage them", async () => {
    open({ "sales.read": true });
    fireEvent.click(await screen.findByRole("button", { name: "Gerenciar Vendedores →" }, WAIT));
    expect(
      await screen.findByText(
        "Sem permissão para gerenciar vendedores e seus relatórios.",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("tablist")).toBeNull();
  });
});
