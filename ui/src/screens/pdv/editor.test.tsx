import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { CommandHandlers } from "../../test/fake_native";
import { install_fake_native, remove_fake_native } from "../../test/fake_native";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import { PdvEditorView } from "./editor";
import type { EditorMode } from "./model";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const OPERATOR = "11111111-1111-4111-8111-111111111111";
const OPERATION = "0e000000-0000-4000-8000-000000000001";
const SESSION = "a1111111-1111-4111-8111-111111111111";

const session = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: OPERATOR,
  admin: true,
  profileRole: "admin" as const,
};

const PRODUCTS = [
  {
    id: "0a000001-0000-4000-8000-000000000001",
    name: "PARAFUSO SEXTAVADO",
    internal_code: "P1",
    barcode: "789001",
    unit: "un",
    price_cents: 1250,
    available_milliunits: 40000,
    storage_location: "Corredor 1",
    no_stock_control: false,
    brand: "Ciser",
    images: [],
  },
  {
    id: "0a000002-0000-4000-8000-000000000002",
    name: "PORCA ZINCADA",
    internal_code: "P2",
    barcode: "",
    unit: "un",
    price_cents: 320,
    available_milliunits: 90000,
    storage_location: "",
    no_stock_control: false,
    brand: "",
    images: [],
  },
  {
    id: "0a000003-0000-4000-8000-000000000003",
    name: "GRAXA",
    internal_code: "G1",
    barcode: "",
    unit: "kg",
    price_cents: 1500,
    available_milliunits: 2000,
    storage_location: "",
    no_stock_control: false,
    brand: "",
    images: [],
  },
];

// A store of drafts and the product search as the native half answers them.
function handlers(extra: CommandHandlers = {}) {
  const drafts = new Map<string, string>();
  const base: CommandHandlers = {
    pdv_draft: ({ key, document, remove }) => {
      if (remove) drafts.delete(key);
      else if (typeof document === "string") drafts.set(key, document);
      return drafts.get(key) ?? null;
    },
    sale_products: ({ term, exact, product }) => {
      if (product) return PRODUCTS.filter((p) => p.id === product);
      if (exact)
        return PRODUCTS.filter(
          (p) => p.internal_code.toLowerCase() === term.toLowerCase() || p.barcode === term,
        );
      return PRODUCTS.filter(
        (p) => p.name.toLowerCase().includes(term.toLowerCase()) || p.internal_code === term,
      );
    },
    seller_list: () => [],
    ux_read: () => Promise.reject("Função ainda não disponível nesta versão: ux_read"),
    printer_settings: () =>
      Promise.reject("Função ainda não disponível nesta versão: printer_settings"),
    operational_access: () => ({
      document: { active: true, permissions: { "cash.manage": true } },
    }),
    cash_read: ({ purpose }) =>
      purpose === "sale-ready"
        ? { id: SESSION }
        : { active: null, sessions: [], terminals: [], issues: [] },
    pdv_operation_exists: () => false,
    pdv_commit: () => ({ revision: 1 }),
    ...extra,
  };
  return { base, drafts };
}

afterEach(() => {
  cleanup();
  remove_fake_native();
  localStorage.clear();
});

function mount(mode: EditorMode, h: CommandHandlers, entity: string | null = null) {
  const fake = install_fake_native(h);
  const saved: string[] = [];
  render(
    <PdvEditorView
      session={session}
      mode={mode}
      entity={entity}
      operation={OPERATION}
      inWindow
      showTitle={false}
      onSaved={(kind) => saved.push(kind)}
      onBack={() => saved.push("back")}
    />,
  );
  return { fake, saved };
}

const product_field = () => screen.getByPlaceholderText("Digite o nome ou código do produto...");
const ready = () =>
  waitFor(() => expect(document.querySelector(".pdv[data-ready]")).not.toBeNull(), WAIT);
const line_rows = () => [...document.querySelectorAll(".pdv-lines tbody tr[data-line]")];

async function add_by_name(name: string, units = "1") {
  fireEvent.change(product_field(), { target: { value: name } });
  const list = await screen.findByRole("listbox", { name: "Produtos encontrados" }, WAIT);
  await within(list).findAllByRole("option", {}, WAIT);
  fireEvent.keyDown(product_field(), { key: "Enter" });
  const qty = screen.getByLabelText("Qtd.");
  await waitFor(() => expect(document.activeElement).toBe(qty), WAIT);
  fireEvent.change(qty, { target: { value: units } });
  fireEvent.keyDown(qty, { key: "Enter" });
}

describe("the sale editor", WINDOW_TEST, () => {
  it("adds by name and by code from the keyboard, the focus back in the product field each time", async () => {
    const { base } = handlers();
    mount("sale", base);
    await ready();
    await add_by_name("parafuso", "2");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    await waitFor(() => expect(document.activeElement).toBe(product_field()), WAIT);
    // A code typed and Enter at once: an exact reading chooses it.
    fireEvent.change(product_field(), { target: { value: "P2" } });
    fireEvent.keyDown(product_field(), { key: "Enter" });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Qtd.")), WAIT);
    fireEvent.keyDown(screen.getByLabelText("Qtd."), { key: "Enter" });
    await waitFor(() => expect(line_rows()).toHaveLength(2), WAIT);
    expect(screen.getByTestId("pdv-total").textContent).toBe("R$\u00a028,20");
    // 1,5 of a product sold by the unit is refused.
    await add_by_name("parafuso", "1,5");
    expect(await screen.findByText("Informe uma quantidade válida.", {}, WAIT)).toBeTruthy();
    expect(line_rows()).toHaveLength(2);
  });

  it("F1 opens the payment dialog; Misto with change; the confirmed sale removes the draft", async () => {
    const { base, drafts } = handlers();
    const { fake, saved } = mount("sale", base);
    await ready();
    await add_by_name("parafuso", "2");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    await waitFor(() => expect(drafts.size).toBe(1), WAIT);
    fireEvent.keyDown(window, { key: "F1" });
    const dialog = await screen.findByRole("dialog", {}, WAIT);
    fireEvent.click(within(dialog).getByRole("button", { name: "Misto" }));
    fireEvent.change(within(dialog).getByLabelText("PIX (R$)"), { target: { value: "10,00" } });
    fireEvent.change(within(dialog).getByLabelText("Dinheiro (R$)"), {
      target: { value: "15,00" },
    });
    fireEvent.change(within(dialog).getByLabelText("Valor recebido em dinheiro (R$)"), {
      target: { value: "20,00" },
    });
    expect(within(dialog).getByTestId("pdv-change").textContent).toBe("R$\u00a05,00");
    // Confirming waits for the draft of the dialog's inputs.
    const confirm = within(dialog).getByRole("button", {
      name: "Confirmar venda",
    }) as HTMLButtonElement;
    await waitFor(() => expect(confirm.disabled).toBe(false), WAIT);
    fireEvent.click(confirm);
    // The receipt cannot be sent while printing is not built: told, then the window's work ends.
    const notice = await screen.findByText(
      /^Venda salva\. Não foi possível enviar o comprovante: /,
      {},
      WAIT,
    );
    expect(notice.textContent).toBe(
      "Venda salva. Não foi possível enviar o comprovante: Função ainda não disponível nesta versão: printer_settings. Use o Histórico para imprimir.",
    );
    expect(saved).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await waitFor(() => expect(saved).toEqual(["sale"]), WAIT);
    const commit = fake.calls.find((c) => c.command === "pdv_commit")!.args.command as Record<
      string,
      any
    >;
    expect(commit.action).toBe("sale");
    expect(commit.operation).toBe(commit.entity);
    expect(commit.document.payments).toEqual([
      { method: "cash", amount_cents: 1500, tendered_cents: 2000 },
      { method: "pix", amount_cents: 1000, tendered_cents: 1000 },
    ]);
    expect(drafts.size).toBe(0);
  });
});
