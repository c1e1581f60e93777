// The chosen customer changed from the sale editor: the typed name and phone saved into the same
// record with a kept operation that holds the order back, and the edit dialog.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import {
  add_by_name,
  clean_editor,
  handlers,
  line_rows,
  mount,
  ready,
  STORE,
} from "./editor_fixture";

afterEach(clean_editor);

const CUSTOMER = {
  id: "c0000000-0000-4000-8000-000000000001",
  revision: 3,
  name: "ANA SOUZA",
  phone: "11987654321",
  person_type: "PF",
  active: true,
  credit_cents: 1050,
  created_at: "2026-01-01T00:00:00.000Z",
};

const FIELDS = {
  settings: {
    revision: 1,
    document: {
      fields: [
        { key: "field1", label: "PLACA", kind: "text" },
        { key: "field2", label: "MODELO", kind: "text" },
        { key: "field3", label: "Telefone", kind: "phone" },
      ],
    },
  },
  pending: 0,
  conflicts: 0,
};

const customer_field = () => screen.getByPlaceholderText("Nome livre ou cliente cadastrado");

async function pick_customer() {
  fireEvent.change(customer_field(), { target: { value: "ana" } });
  const list = await screen.findByRole("listbox", { name: "Clientes encontrados" }, WAIT);
  fireEvent.click(within(list).getByRole("option"));
  await waitFor(() => expect((customer_field() as HTMLInputElement).value).toBe("ANA SOUZA"));
}

const saves = (fake: ReturnType<typeof mount>["fake"]) =>
  fake.calls.filter((c) => c.command === "ux_save").map((c) => c.args as Record<string, any>);

describe("the chosen customer in the sale editor", WINDOW_TEST, () => {
  it("saves the typed name and phone into the same record, the order waiting until the save is confirmed", async () => {
    let answer: () => unknown = () => Promise.reject("Sem conexão com o banco local");
    const { base } = handlers();
    const { fake, saved } = mount("order", {
      ...base,
      printer_settings: () => ({ direct: false }),
      ux_read: () => FIELDS,
      ux_customers: () => [CUSTOMER],
      ux_save: () => answer(),
    });
    await ready();
    await pick_customer();
    fireEvent.change(customer_field(), { target: { value: "ANA SOUZA LIMA" } });
    fireEvent.change(screen.getByPlaceholderText("Telefone com DDD"), {
      target: { value: "(11) 3333-4444" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Salvar alterações do cliente" }));
    expect(await screen.findByText("Sem conexão com o banco local", {}, WAIT)).toBeTruthy();
    const retry = await screen.findByRole("button", { name: "Verificar atualização do cliente" });

    await add_by_name("parafuso", "1");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    await waitFor(() => expect(screen.queryByText("Salvando…")).toBeNull(), WAIT);
    fireEvent.keyDown(window, { key: "F1" });
    expect(
      await screen.findByText(
        "Verifique a atualização do cliente antes de salvar o pedido.",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    expect(fake.calls.some((c) => c.command === "pdv_commit")).toBe(false);

    // The retry repeats the same operation even after the name is typed again.
    fireEvent.change(customer_field(), { target: { value: "OUTRO NOME" } });
    answer = () => null;
    fireEvent.click(retry);
    expect(
      await screen.findByText("Alterações do cliente salvas no mesmo cadastro.", {}, WAIT),
    ).toBeTruthy();
    const [first, second] = saves(fake);
    expect(second).toEqual(first);
    expect(first).toMatchObject({ store: STORE, key: `customer:${CUSTOMER.id}`, expected: 3 });
    expect(first.document).toMatchObject({
      name: "ANA SOUZA LIMA",
      phone: "1133334444",
      credit_cents: 1050,
      created_at: CUSTOMER.created_at,
      active: true,
    });
    expect(typeof first.document.updated_at).toBe("string");

    // The next save builds on the saved revision with a new operation.
    fireEvent.click(screen.getByRole("button", { name: "Salvar alterações do cliente" }));
    await waitFor(() => expect(saves(fake)).toHaveLength(3), WAIT);
    const third = saves(fake)[2];
    expect(third.expected).toBe(4);
    expect(third.operation).not.toBe(first.operation);
    expect(third.document.name).toBe("OUTRO NOME");

    await waitFor(() => expect(screen.queryByText("Salvando…")).toBeNull(), WAIT);
    fireEvent.keyDown(window, { key: "F1" });
    await waitFor(() => expect(saved).toEqual(["order"]), WAIT);
  });

  it("a typed phone that breaks the customer rules is refused before any save", async () => {
    const { base } = handlers();
    const { fake } = mount("sale", {
      ...base,
      ux_read: () => FIELDS,
      ux_customers: () => [CUSTOMER],
      ux_save: () => null,
    });
    await ready();
    await pick_customer();
    fireEvent.change(screen.getByPlaceholderText("Telefone com DDD"), {
      target: { value: "1199" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Salvar alterações do cliente" }));
    expect(
      await screen.findByText("Telefone deve ter DDD e 10 ou 11 dígitos.", {}, WAIT),
    ).toBeTruthy();
    expect(saves(fake)).toEqual([]);
  });

  it("the edit dialog keeps its attempt until confirmed and hands the saved record back", async () => {
    let answer: () => unknown = () => Promise.reject("Sem conexão com o banco local");
    const { base } = handlers();
    const { fake } = mount("sale", {
      ...base,
      ux_read: () => FIELDS,
      ux_customers: () => [CUSTOMER],
      ux_save: () => answer(),
    });
    await ready();
    await pick_customer();
    fireEvent.click(screen.getByRole("button", { name: "EDITAR CADASTRO" }));
    const dialog = await screen.findByRole("dialog", { name: "Editar cadastro do cliente" }, WAIT);
    const name = (await within(dialog).findByLabelText(
      "Nome / Razão Social",
      {},
      WAIT,
    )) as HTMLInputElement;
    expect(name.value).toBe("ANA SOUZA");
    expect(within(dialog).getByLabelText("CEP")).toBeTruthy();
    fireEvent.change(name, { target: { value: "ana maria" } });
    fireEvent.change(within(dialog).getByLabelText("Telefone / WhatsApp"), {
      target: { value: "11912345678" },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Salvar alterações" }));
    expect(
      await within(dialog).findByText(
        "Não foi possível confirmar a alteração. Verificar novamente reutiliza a mesma operação.",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    // The kept attempt locks the fields.
    expect(within(dialog).getByLabelText("Nome / Razão Social").closest("fieldset")!.disabled).toBe(
      true,
    );
    answer = () => null;
    fireEvent.click(within(dialog).getByRole("button", { name: "Verificar alterações" }));
    expect(
      await screen.findByText(
        "Cadastro atualizado. Os itens e valores da operação foram preservados.",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Editar cadastro do cliente" })).toBeNull();
    expect((customer_field() as HTMLInputElement).value).toBe("ANA MARIA");
    expect((screen.getByPlaceholderText("Telefone com DDD") as HTMLInputElement).value).toBe(
      "(11) 91234-5678",
    );
    const [first, second] = saves(fake);
    expect(second).toEqual(first);
    expect(first).toMatchObject({ key: `customer:${CUSTOMER.id}`, expected: 3 });
    expect(first.document).toMatchObject({ name: "ANA MARIA", phone: "11912345678" });
    expect(fake.calls.some((c) => c.command === "ux_customers" && c.args.term === "__ALL__")).toBe(
      true,
    );
  });

  it("a customer excluded meanwhile is not opened for editing", async () => {
    const { base } = handlers();
    mount("sale", {
      ...base,
      ux_read: () => FIELDS,
      ux_customers: ({ term }) =>
        term === "__ALL__" ? [{ ...CUSTOMER, deleted: true, active: false }] : [CUSTOMER],
    });
    await ready();
    await pick_customer();
    fireEvent.click(screen.getByRole("button", { name: "EDITAR CADASTRO" }));
    const dialog = await screen.findByRole("dialog", { name: "Editar cadastro do cliente" }, WAIT);
    expect(
      await within(dialog).findByText("Não foi possível abrir o cadastro do cliente.", {}, WAIT),
    ).toBeTruthy();
    expect(within(dialog).queryByLabelText("Nome / Razão Social")).toBeNull();
  });
});
