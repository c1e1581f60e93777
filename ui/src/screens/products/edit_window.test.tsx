// The product edit window's form against a fake native side: what a load shows, the stock text a
// save sends, a failed save repeated under its operation, "Recarregar" starting a new attempt, the
// close guard while saving or with changes, and the store markup followed without touching the form.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { dispatch_window_event, EVENTS } from "../../kit";
import type { SessionView } from "../../session/session";
import {
  install_fake_native,
  remove_fake_native,
  type CommandHandlers,
} from "../../test/fake_native";
import {
  BLOCKED_TEXT,
  DISCARD_TEXT,
  ProductEditor,
  RELOAD_TEXT,
  WAIT_TEXT,
  type CloseGuard,
} from "./edit_window";

const STORE = "11111111-1111-4111-8111-111111111111";
const PRODUCT = "00000000-0000-4000-8000-000000000001";
const CATEGORY = "00000000-0000-4000-8000-000000000071";
const SESSION: SessionView = {
  storeId: STORE,
  storeName: "Loja Centro",
  operatorId: "aaaaaaaa-0000-4000-8000-000000000001",
  admin: true,
  profileRole: "admin",
};
const CHANGED = "Produto ou estoque mudou nesta sessão; recarregue antes de salvar";

const view = (changes: Record<string, unknown> = {}, document: Record<string, unknown> = {}) => ({
  revision: 3,
  available_milliunits: 5000,
  blocked: false,
  markup_basis_points: 2550,
  open_orders: { count: 0, quantity_milliunits: 0 },
  categories: [{ id: CATEGORY, name: "Papelaria" }],
  suppliers: [],
  brands: [],
  document: {
    name: "CANETA AZUL",
    barcode: null,
    storage_location: "",
    notes: null,
    supplier_code: "",
    price_cents: 1250,
    cost_cents: 1000,
    unit: "un",
    status: "active",
    minimum_quantity: 0,
    category_id: null,
    supplier_id: null,
    brand_id: null,
    images: [],
    ...document,
  },
  ...changes,
});

interface Deferred {
  promise: Promise<unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}
function deferred(): Deferred {
  let resolve!: (value: unknown) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<unknown>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

afterEach(() => {
  cleanup();
  remove_fake_native();
});

function open(handlers: CommandHandlers = {}) {
  const fake = install_fake_native(
    { product_admin_read: () => view(), product_admin_save: () => null, ...handlers },
    "product-1",
  );
  let guard: CloseGuard | null = null;
  let saved = 0;
  render(
    <ProductEditor
      session={SESSION}
      product={PRODUCT}
      registerCloseGuard={(next) => {
        guard = next;
      }}
      onSaved={() => {
        saved += 1;
      }}
    />,
  );
  const saves = () =>
    fake.calls
      .filter((c) => c.command === "product_admin_save")
      .map((c) => c.args as Record<string, unknown>);
  return { fake, guard: () => guard!(), saved: () => saved, saves };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, text: string) =>
  fireEvent.change(field(label), { target: { value: text } });
const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const loaded = () => screen.findByRole("button", { name: "Salvar e voltar" });

describe("ProductEditor", () => {
  it("shows the document read, the stock with a comma and the view's categories", async () => {
    const w = open({ product_admin_read: () => view({ available_milliunits: 1500 }) });
    await loaded();
    expect(field("Descrição").value).toBe("CANETA AZUL");
    expect(field("Código de barras").value).toBe("");
    expect(field("Estoque disponível").value).toBe("1,5");
    const categories = [...(field("Categoria") as unknown as HTMLSelectElement).options].map(
      (o) => o.text,
    );
    expect(categories).toEqual(["Sem categoria", "Papelaria"]);
    expect(screen.queryByRole("note")).toBeNull();
    expect(w.fake.calls[0]).toEqual({
      command: "product_admin_read",
      args: { store: STORE, product: PRODUCT },
    });
  });

  it("tells about the open orders holding the product", async () => {
    open({
      product_admin_read: () => view({ open_orders: { count: 2, quantity_milliunits: 3500 } }),
    });
    expect((await screen.findByRole("note")).textContent).toBe(
      "Este produto consta em 2 pedido(s) em aberto, com 3.5 unidade(s) vinculadas. Novas entradas de " +
        "mercadoria podem ser registradas normalmente; o cadastro não altera os pedidos.",
    );
  });

  it("disables the form and the save of a product whose edit waits for review", async () => {
    const w = open({ product_admin_read: () => view({ blocked: true }) });
    const save = await loaded();
    expect(screen.getByRole("alert").textContent).toBe(BLOCKED_TEXT);
    expect(save).toHaveProperty("disabled", true);
    expect(field("Descrição").matches(":disabled")).toBe(true);
    fireEvent.click(save);
    expect(w.saves()).toEqual([]);
  });

  it("offers nothing but its message while the product cannot be read", async () => {
    open({ product_admin_read: () => Promise.reject("Produto não preparado neste terminal") });
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Produto não preparado neste terminal",
    );
    expect(screen.queryByRole("button", { name: "Salvar e voltar" })).toBeNull();
  });

  it.each([
    ["1,2345", "Informe estoque com até três casas decimais."],
    ["1,5,0", "Informe estoque com até três casas decimais."],
    ["", "Informe estoque com até três casas decimais."],
    ["99999999999999999", "Estoque inválido."],
  ])("refuses the stock %s with %s before sending anything", async (text, message) => {
    const w = open();
    await loaded();
    type("Estoque disponível", text);
    press("Salvar e voltar");
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(w.saves()).toEqual([]);
  });

  it("sends the typed stock as the target against the revision and stock it read, then closes", async () => {
    const w = open();
    await loaded();
    type("Estoque disponível", "-2");
    press("Salvar e voltar");
    await waitFor(() => expect(w.saved()).toBe(1));
    const [sent] = w.saves();
    expect(sent).toMatchObject({
      store: STORE,
      product: PRODUCT,
      expected: 3,
      available: 5000,
      target: -2000,
    });
    expect(sent.operation).toMatch(/^[0-9a-f-]{36}$/);
    expect(sent.document).not.toHaveProperty("stock_quantity");
    expect(sent.document).toMatchObject({ name: "CANETA AZUL", barcode: "", notes: "" });
  });

  it("sends an unchanged product with its target equal to the stock it read", async () => {
    const w = open();
    await loaded();
    press("Salvar e voltar");
    await waitFor(() => expect(w.saved()).toBe(1));
    expect(w.saves()[0]).toMatchObject({ available: 5000, target: 5000 });
  });

  it("repeats a failed save under its operation and starts a new one after Recarregar", async () => {
    let refusals = 2;
    let reads = 0;
    const w = open({
      product_admin_read: () => view({ revision: 3 + reads++ }),
      product_admin_save: () => (refusals-- > 0 ? Promise.reject(CHANGED) : null),
    });
    await loaded();
    type("Descrição", "caneta preta");
    press("Salvar e voltar");
    expect((await screen.findByRole("alert")).textContent).toBe(CHANGED);
    press("Salvar e voltar");
    await waitFor(() => expect(w.saves()).toHaveLength(2));
    expect(w.saves()[1].operation).toBe(w.saves()[0].operation);
    expect(w.saved()).toBe(0);
    // The second refusal is shown once the form is given back.
    await loaded();

    press("Recarregar");
    expect(screen.getByRole("dialog").textContent).toContain(RELOAD_TEXT);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Recarregar" }));
    await waitFor(() => expect(field("Descrição").value).toBe("CANETA AZUL"));
    press("Salvar e voltar");
    await waitFor(() => expect(w.saved()).toBe(1));
    const third = w.saves()[2];
    expect(third.operation).not.toBe(w.saves()[0].operation);
    expect(third.expected).toBe(4);
  });

  it("keeps the window open while saving and asks before dropping changes", async () => {
    const answer = deferred();
    const w = open({ product_admin_save: () => answer.promise });
    await loaded();
    expect(w.guard()).toBe(true);

    type("Descrição", "caneta preta");
    let allowed = true;
    act(() => {
      allowed = w.guard();
    });
    expect(allowed).toBe(false);
    expect(screen.getByRole("dialog").textContent).toContain(DISCARD_TEXT);
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));

    press("Salvar e voltar");
    expect(await screen.findByRole("button", { name: "Salvando…" })).toHaveProperty(
      "disabled",
      true,
    );
    act(() => {
      allowed = w.guard();
    });
    expect(allowed).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe(WAIT_TEXT);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(w.fake.closed).toBe(0);

    answer.resolve(null);
    await waitFor(() => expect(w.saved()).toBe(1));
  });

  it("closes after the discard question is confirmed", async () => {
    const w = open();
    await loaded();
    type("Observações", "nova nota");
    act(() => void w.guard());
    fireEvent.click(screen.getByRole("button", { name: "Descartar" }));
    await waitFor(() => expect(w.fake.closed).toBe(1));
    expect(w.saves()).toEqual([]);
  });

  it("follows the store markup of later reads and leaves the typed form alone", async () => {
    let markup = 2550;
    open({
      product_admin_read: () => view({ markup_basis_points: markup }, { use_store_markup: true }),
    });
    await loaded();
    expect(
      screen.getByText("Custo R$ 10,00 + 25,5% = R$ 12,55", {
        normalizer: (t) => t.replace(/\s/g, " "),
      }),
    ).toBeTruthy();
    type("Descrição", "caneta preta");
    markup = 5000;
    act(() => dispatch_window_event(EVENTS.outboxChanged));
    await screen.findByText(/Custo R\$\s10,00 \+ 50% = R\$\s15,00/);
    expect(field("Descrição").value).toBe("caneta preta");
  });

  it("keeps what is typed as soon as the form shows, before the store markup's price follows", async () => {
    // The form is typed into from the very mutation that shows it, before React has run the
    // effects of that render: a price followed from the render's own form would lay it back.
    const w = open({ product_admin_read: () => view({}, { use_store_markup: true }) });
    await new Promise<void>((shown) => {
      const watch = new MutationObserver(() => {
        if (!screen.queryByRole("button", { name: "Salvar e voltar" })) return;
        watch.disconnect();
        type("Descrição", "caneta preta");
        shown();
      });
      watch.observe(document.body, { childList: true, subtree: true });
    });
    await waitFor(() => expect(field("Preço de venda").value.replace(/\s/g, " ")).toBe("R$ 12,55"));
    expect(field("Descrição").value).toBe("caneta preta");
    press("Salvar e voltar");
    await waitFor(() => expect(w.saved()).toBe(1));
    expect(w.saves()[0].document).toMatchObject({ name: "CANETA PRETA", price_cents: 1255 });
  });

  it("prices by the store markup when ticked, and cannot tick it when the price would pass the limit", async () => {
    const w = open({ product_admin_read: () => view({}, { cost_cents: 99_999_999_999 }) });
    await loaded();
    const markup = screen.getByLabelText("Aplicar markup padrão da loja") as HTMLInputElement;
    fireEvent.click(markup);
    expect(markup.checked).toBe(false);
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain(
      "Preço calculado acima do limite",
    );

    const cost = field("Custo");
    fireEvent.focus(cost);
    fireEvent.change(cost, { target: { value: "10,00" } });
    fireEvent.blur(cost);
    fireEvent.click(markup);
    expect(markup.checked).toBe(true);
    expect(field("Preço de venda").disabled).toBe(true);
    press("Salvar e voltar");
    await waitFor(() => expect(w.saved()).toBe(1));
    expect(w.saves()[0].document).toMatchObject({
      cost_cents: 1000,
      price_cents: 1255,
      use_store_markup: true,
    });
  });

  it("refuses to save while a money field holds an invalid value", async () => {
    const w = open();
    await loaded();
    const price = field("Preço de venda");
    fireEvent.focus(price);
    fireEvent.change(price, { target: { value: "dez" } });
    fireEvent.blur(price);
    press("Salvar e voltar");
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain(
      "Informe um valor válido dentro do limite.",
    );
    expect(w.saves()).toEqual([]);
  });

  it("takes the minimum stock when the field loses focus, and keeps the previous one for a refused text", async () => {
    const w = open();
    await loaded();
    const minimum = field("Estoque mínimo");
    fireEvent.change(minimum, { target: { value: "2,5555" } });
    fireEvent.blur(minimum);
    expect(minimum.value).toBe("0");
    fireEvent.change(minimum, { target: { value: "2,5" } });
    fireEvent.blur(minimum);
    expect(minimum.value).toBe("2,5");
    press("Salvar e voltar");
    await waitFor(() => expect(w.saved()).toBe(1));
    expect(w.saves()[0].document).toMatchObject({ minimum_quantity: 2.5 });
  });
});
