// The sale editor's test fixture: a store's session and products, the native half's answers
// (drafts kept in a map, the product search), the editor mounted in a PDV window, and the
// cashier's steps the tests share. Imported by the editor's tests only.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { expect } from "vitest";
import { cash_state_of } from "../../domain/cash/cash_fixture";
import type { CommandHandlers, FakeNative } from "../../test/fake_native";
import { install_fake_native, remove_fake_native } from "../../test/fake_native";
import { WAIT } from "../../test/timing";
import { PdvEditorView } from "./editor";
import type { EditorMode } from "./model";

export const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
export const OPERATOR = "11111111-1111-4111-8111-111111111111";
export const OPERATION = "0e000000-0000-4000-8000-000000000001";
export const SESSION = "a1111111-1111-4111-8111-111111111111";

export const session = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: OPERATOR,
  admin: true,
  profileRole: "admin" as const,
};

export const PRODUCT_A = {
  id: "0a000001-0000-4000-8000-000000000001",
  code: "P1",
  name: "PARAFUSO SEXTAVADO",
  unit: "un",
};

export const PRODUCTS = [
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
export function handlers(extra: CommandHandlers = {}) {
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
    ux_read: () => ({
      settings: { revision: 0, document: { fields: [] } },
      pending: 0,
      conflicts: 0,
    }),
    printer_settings: () =>
      Promise.reject("Função ainda não disponível nesta versão: printer_settings"),
    operational_access: () => ({
      document: { active: true, permissions: { "cash.manage": true } },
    }),
    cash_read: ({ purpose }) =>
      purpose === "sale-ready"
        ? { id: SESSION }
        : { active: null, sessions: [], terminals: [], issues: [] },
    cash_state: () => cash_state_of({ active: null }),
    pdv_operation_exists: () => false,
    pdv_commit: () => ({ revision: 1 }),
    ...extra,
  };
  return { base, drafts };
}

// What each test leaves behind: the drawn editor, the fake native half and the stored choices.
export function clean_editor() {
  cleanup();
  remove_fake_native();
  localStorage.clear();
}

export function mount(mode: EditorMode, h: CommandHandlers, entity: string | null = null) {
  const fake = install_fake_native(h);
  const saved: string[] = [];
  const guards: Array<(() => Promise<boolean>) | null> = [];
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
      registerCloseGuard={(guard) => guards.push(guard)}
    />,
  );
  return { fake, saved, guard: () => guards.filter(Boolean).at(-1)! };
}

export const commits = (fake: ReturnType<typeof install_fake_native>) =>
  fake.calls
    .filter((c) => c.command === "pdv_commit")
    .map((c) => c.args.command as Record<string, any>);

// Finalising waits for the draft of the lines drawn to be kept: a change shows "Salvando…" only
// once its effect has run, which a look right after the change is drawn can come before.
export async function draft_kept(fake: FakeNative) {
  const drawn = () =>
    [...document.querySelectorAll<HTMLInputElement>(".pdv-line-quantity")].map((i) =>
      Number(i.value),
    );
  const kept = () => {
    const last = fake.calls
      .filter((c) => c.command === "pdv_draft" && typeof c.args.document === "string")
      .at(-1);
    if (!last) return null;
    const draft = JSON.parse(last.args.document as string) as {
      lines: Array<{ quantity: number }>;
    };
    return draft.lines.map((l) => l.quantity);
  };
  await waitFor(() => {
    expect(screen.queryByText("Salvando…")).toBeNull();
    expect(kept()).toEqual(drawn());
  }, WAIT);
}

// One line, F1, PIX, and the confirm button once the dialog's draft is saved.
export async function pay_by_pix(fake: FakeNative) {
  await add_by_name("parafuso", "2");
  await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
  await draft_kept(fake);
  fireEvent.keyDown(window, { key: "F1" });
  const dialog = await screen.findByRole("dialog", {}, WAIT);
  fireEvent.click(within(dialog).getByRole("button", { name: "PIX" }));
  return dialog;
}
export async function press_confirm(dialog: HTMLElement, name: string) {
  const button = within(dialog).getByRole("button", { name }) as HTMLButtonElement;
  await waitFor(() => expect(button.disabled).toBe(false), WAIT);
  fireEvent.click(button);
}

export const product_field = () =>
  screen.getByPlaceholderText("Digite o nome ou código do produto...");
export const ready = () =>
  waitFor(() => expect(document.querySelector(".pdv[data-ready]")).not.toBeNull(), WAIT);
export const line_rows = () => [...document.querySelectorAll(".pdv-lines tbody tr[data-line]")];

export async function add_by_name(name: string, units = "1") {
  fireEvent.change(product_field(), { target: { value: name } });
  const list = await screen.findByRole("listbox", { name: "Produtos encontrados" }, WAIT);
  await within(list).findAllByRole("option", {}, WAIT);
  fireEvent.keyDown(product_field(), { key: "Enter" });
  const qty = screen.getByLabelText("Qtd.");
  await waitFor(() => expect(document.activeElement).toBe(qty), WAIT);
  fireEvent.change(qty, { target: { value: units } });
  fireEvent.keyDown(qty, { key: "Enter" });
}
