import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import {
  add_by_name,
  clean_editor,
  commits,
  draft_kept,
  handlers,
  line_rows,
  mount,
  press_confirm,
  PRODUCTS,
  ready,
  STORE,
} from "./editor_fixture";

afterEach(clean_editor);

const ORDER = "0d000000-0000-4000-8000-000000000001";
const settled = () => waitFor(() => expect(screen.queryByText("Salvando…")).toBeNull(), WAIT);
const advances = (order: string, total: number, available: number, revision = 0) => ({
  snapshot: {
    order,
    status: "open",
    revision,
    total_cents: total,
    available_cents: available,
    confirmed_cents: available,
    pending_refund_cents: 0,
    count: available > 0 ? 1 : 0,
    history:
      available > 0
        ? [
            {
              operation: "0a0e0000-0000-4000-8000-000000000001",
              kind: "receive",
              captured_at: "2026-05-01T13:00:00Z",
              sync_state: "synced",
              document: { amount_cents: available, method: "pix" },
            },
          ]
        : [],
  },
  components: available > 0 ? { pix: available } : {},
});

describe("an order's advances in the editor", WINDOW_TEST, () => {
  it("an order never saved is saved first, the editor stays open and the receipt dialog opens", async () => {
    const { base } = handlers();
    const { fake, saved } = mount("order", {
      ...base,
      pdv_commit: () => ({ revision: 1 }),
      order_advances_read: ({ order }) => advances(order, 2500, 0),
    });
    await ready();
    const panel = screen.getByRole("region", { name: "Sinais e pagamentos recebidos" });
    await add_by_name("parafuso", "2");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    await settled();
    expect(fake.calls.some((c) => c.command === "order_advances_read")).toBe(false);
    fireEvent.click(within(panel).getByRole("button", { name: "+ Registrar sinal" }));
    const dialog = await screen.findByRole("dialog", { name: "Registrar sinal" }, WAIT);
    expect(commits(fake)).toHaveLength(1);
    const command = commits(fake)[0];
    expect(command.action).toBe("order");
    expect(saved).toEqual([]);
    expect(fake.calls.find((c) => c.command === "order_advances_read")?.args).toEqual({
      store: STORE,
      order: command.entity,
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Voltar" }));

    // One more line: the saved order no longer is what the editor holds.
    await add_by_name("porca", "1");
    await waitFor(() => expect(line_rows()).toHaveLength(2), WAIT);
    await settled();
    fireEvent.click(within(panel).getByRole("button", { name: "+ Registrar sinal" }));
    expect(
      await within(panel).findByText(
        "Salve as alterações do pedido antes de registrar o sinal.",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    // The next save revises the order just saved, with a new operation.
    fireEvent.keyDown(window, { key: "F1" });
    await waitFor(() => expect(commits(fake)).toHaveLength(2), WAIT);
    expect(commits(fake)[1]).toMatchObject({ entity: command.entity, expected_revision: 1 });
    expect(commits(fake)[1].operation).not.toBe(command.operation);
  });

  it("finalising an order holding R$ 20,00 of R$ 100,00: the deduction first, then R$ 80,00 due", async () => {
    const { base } = handlers();
    const head = {
      revision: 1,
      sync_status: "synced",
      document: {
        items: [
          {
            id: "1e000000-0000-4000-8000-000000000009",
            product_id: PRODUCTS[0].id,
            quantity_milliunits: 8000,
            unit_price_cents: 1250,
            discount_cents: 0,
            notes: "",
            name: "PARAFUSO SEXTAVADO",
            code: "P1",
            unit: "un",
            storage_location: "",
          },
        ],
        payments: [],
        notes: "",
        status: "open",
        total_cents: 10000,
      },
    };
    const { fake } = mount(
      "order",
      {
        ...base,
        pdv_head: () => head,
        order_advances_read: () => advances(ORDER, 10000, 2000, 3),
        pdv_commit: () => ({ revision: 2 }),
      },
      ORDER,
    );
    await ready();
    await settled();
    fireEvent.click(screen.getByRole("button", { name: "F2 — FINALIZAR COMO VENDA" }));
    const deduction = await screen.findByRole(
      "dialog",
      { name: "Conferir abatimento dos sinais" },
      WAIT,
    );
    expect(within(deduction).getByText(/Saldo a cobrar agora: R\$\s80,00/)).toBeTruthy();
    const go = within(deduction).getByRole("button", { name: "Confirmar abatimento e continuar" });
    expect(go).toHaveProperty("disabled", true);
    fireEvent.click(
      within(deduction).getByLabelText(
        "Confirmo que os sinais apresentados já foram recebidos e devem ser abatidos do valor restante deste pedido.",
      ),
    );
    fireEvent.click(go);
    const payment = await screen.findByRole("dialog", {}, WAIT);
    expect(within(payment).getAllByText(/R\$\s80,00/).length).toBeGreaterThan(0);
    fireEvent.click(within(payment).getByRole("button", { name: "Dinheiro" }));
    await press_confirm(payment, "Confirmar venda");
    await waitFor(() => expect(commits(fake)).toHaveLength(1), WAIT);
    const command = commits(fake)[0];
    expect(command.action).toBe("convert");
    expect(command.advance_confirmation).toEqual({
      confirmed: true,
      order: ORDER,
      revision: 3,
      amount_cents: 2000,
      total_cents: 10000,
    });
    expect(command.document.payments).toEqual([
      { method: "pix", amount_cents: 2000, tendered_cents: 2000 },
      { method: "cash", amount_cents: 8000, tendered_cents: 8000 },
    ]);
  });

  it("advances above the total stop the finalisation before any dialog", async () => {
    const { base } = handlers();
    const { fake } = mount("order", {
      ...base,
      order_advances_read: ({ order }) => advances(order, 1250, 5000),
    });
    await ready();
    await add_by_name("parafuso", "1");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    await draft_kept(fake);
    fireEvent.click(screen.getByRole("button", { name: "F2 — FINALIZAR COMO VENDA" }));
    expect(
      await screen.findByText(
        "Há valores recebidos acima do total. Regularize o excedente antes de finalizar.",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(commits(fake)).toHaveLength(0);
  });
});
