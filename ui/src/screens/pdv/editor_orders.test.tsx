import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { install_fake_native } from "../../test/fake_native";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import { PdvEditorView } from "./editor";
import {
  clean_editor,
  STORE,
  OPERATION,
  session,
  PRODUCTS,
  handlers,
  mount,
  commits,
  ready,
  line_rows,
  add_by_name,
} from "./editor_fixture";

afterEach(clean_editor);

describe("the order editor", WINDOW_TEST, () => {
  it("an order saved elsewhere meanwhile: the comparison merges a note there with a quantity here", async () => {
    const { base, drafts } = handlers();
    const ORDER = "0d000000-0000-4000-8000-000000000001";
    const item = (quantity: number) => ({
      id: "1e000000-0000-4000-8000-000000000009",
      product_id: PRODUCTS[0].id,
      quantity_milliunits: quantity,
      unit_price_cents: 1250,
      discount_cents: 0,
      notes: "",
      name: "PARAFUSO SEXTAVADO",
      code: "P1",
      unit: "un",
      storage_location: "",
    });
    const doc = (notes: string) => ({
      items: [item(1000)],
      payments: [],
      notes,
      status: "open",
      total_cents: 1250,
    });
    let head = { revision: 1, sync_status: "synced", document: doc("") };
    const { fake } = mount(
      "order",
      { ...base, pdv_head: () => head, pdv_commit: () => ({ revision: 3 }) },
      ORDER,
    );
    await ready();
    const quantity = screen.getByLabelText("Quantidade de PARAFUSO SEXTAVADO");
    fireEvent.change(quantity, { target: { value: "4" } });
    fireEvent.blur(quantity);
    await waitFor(() => expect(screen.queryByText("Salvando…")).toBeNull(), WAIT);
    head = { revision: 2, sync_status: "synced", document: doc("entregar amanhã") };
    fireEvent.keyDown(window, { key: "F1" });
    const dialog = await screen.findByRole(
      "dialog",
      { name: "Conferir atualização do pedido" },
      WAIT,
    );
    expect(within(dialog).getByText("Minha edição — revisão 1")).toBeTruthy();
    expect(within(dialog).getByText("Versão atual — revisão 2")).toBeTruthy();
    fireEvent.click(
      within(dialog).getByRole("button", { name: "Juntar alterações compatíveis para revisar" }),
    );
    expect(
      await screen.findByText(
        "Versão conferida. Seu rascunho anterior foi preservado. Revise os itens e clique em Salvar pedido.",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    expect([...drafts.keys()].some((k) => k.startsWith(`order:${ORDER}:saved:`))).toBe(true);
    await waitFor(() => expect(screen.queryByText("Salvando…")).toBeNull(), WAIT);
    fireEvent.keyDown(window, { key: "F1" });
    await waitFor(() => expect(commits(fake)).toHaveLength(1), WAIT);
    const command = commits(fake)[0];
    expect(command.action).toBe("order");
    expect(command.expected_revision).toBe(2);
    expect(command.document.notes).toBe("ENTREGAR AMANHÃ");
    expect(command.document.items[0].quantity_milliunits).toBe(4000);
  });

  it("a clone of an order: new line ids, no payments or seller, and the copy's notice", async () => {
    const { base } = handlers();
    const SOURCE = "0d000000-0000-4000-8000-000000000002";
    const install = install_fake_native({
      ...base,
      pdv_head: () => ({
        revision: 4,
        sync_status: "synced",
        document: {
          items: [
            {
              id: "1e000000-0000-4000-8000-000000000009",
              product_id: PRODUCTS[0].id,
              quantity_milliunits: 2000,
              unit_price_cents: 1250,
              discount_cents: 0,
              notes: "",
              name: "PARAFUSO SEXTAVADO",
              code: "P1",
              unit: "un",
              storage_location: "",
            },
          ],
          payments: [{ method: "cash", amount_cents: 2500, tendered_cents: 2500 }],
          seller_id: "5e000000-0000-4000-8000-000000000001",
          notes: "original",
          status: "open",
          total_cents: 2500,
        },
      }),
    });
    render(
      <PdvEditorView
        session={session}
        mode="order"
        entity={null}
        operation={OPERATION}
        cloneFrom={SOURCE}
        inWindow={false}
        showTitle={false}
        onSaved={() => {}}
        onBack={() => {}}
      />,
    );
    await ready();
    expect(
      screen.getByText(
        "Cópia preparada como novo pedido, sem pagamentos ou movimentos copiados. Revise os itens antes de salvar.",
      ),
    ).toBeTruthy();
    expect(line_rows()).toHaveLength(1);
    expect(line_rows()[0].getAttribute("data-line")).not.toBe(
      "1e000000-0000-4000-8000-000000000009",
    );
    expect(install.calls.find((c) => c.command === "pdv_head")?.args).toEqual({
      store: STORE,
      kind: "order",
      entity: SOURCE,
    });
  });

  // After a saved order or quote, the document prints by itself only when the terminal prints
  // directly and asks for that kind.
  it.each([
    ["order", { direct: true, automatic_order: true, automatic_quote: false }, 1],
    ["order", { direct: true, automatic_order: false, automatic_quote: true }, 0],
    ["order", { direct: false, automatic_order: true, automatic_quote: true }, 0],
    ["quote", { direct: true, automatic_order: false, automatic_quote: true }, 1],
    ["quote", { direct: true, automatic_order: true, automatic_quote: false }, 0],
  ] as const)("a saved %s with %o prints %i time(s)", async (mode, settings, prints) => {
    const { base } = handlers();
    const { fake, saved } = mount(mode, {
      ...base,
      printer_settings: () => settings,
      document_print: () => ({ printed: true }),
    });
    await ready();
    await add_by_name("parafuso", "2");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    await waitFor(() => expect(screen.queryByText("Salvando…")).toBeNull(), WAIT);
    if (mode === "order") fireEvent.keyDown(window, { key: "F1" });
    else fireEvent.click(screen.getByRole("button", { name: "Salvar orçamento" }));
    await waitFor(() => expect(saved).toEqual([mode]), WAIT);
    const command = commits(fake)[0];
    expect(fake.calls.filter((c) => c.command === "document_print").map((c) => c.args)).toEqual(
      prints ? [{ store: STORE, kind: mode, entity: command.entity, job: command.operation }] : [],
    );
  });

  it("a print that fails after a saved order says so before the editor closes", async () => {
    const { base } = handlers();
    const { saved } = mount("order", {
      ...base,
      printer_settings: () => ({ direct: true, automatic_order: true, automatic_quote: false }),
      document_print: () => Promise.reject("Impressora padrão indisponível"),
    });
    await ready();
    await add_by_name("parafuso", "1");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    await waitFor(() => expect(screen.queryByText("Salvando…")).toBeNull(), WAIT);
    fireEvent.keyDown(window, { key: "F1" });
    expect(
      await screen.findByText(
        "Documento salvo. Impressão não confirmada: Impressora padrão indisponível. Confira a fila antes de reimprimir.",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    expect(saved).toEqual([]);
  });
});
