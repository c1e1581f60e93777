import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import {
  install_fake_native,
  remove_fake_native,
  type CommandHandlers,
} from "../../test/fake_native";
import { cash_state_of } from "../../domain/cash/cash_fixture";
import { sale_reads_of } from "../../test/sale_reads";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import SalesHistory, { sale_listed, SaleDetails } from "./sales_history";
import { pager_pages } from "./sales_pager";
import { document_number_label, type SaleView } from "../../domain/sales/labels";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const OPEN = "a1111111-1111-4111-8111-111111111111";
const CLOSED = "a2222222-2222-4222-8222-222222222222";
const session = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: "o",
  admin: true,
  profileRole: "admin" as const,
};

const sale = (over: Partial<SaleView> = {}): SaleView => ({
  id: "5a1e0000-0000-4000-8000-000000000001",
  commercial_number: null,
  sync_status: "pending",
  sync_wait_reason: null,
  occurred_at: "2026-05-01T15:00:00.000Z",
  status: "completed",
  customer: "JOÃO",
  notes: "",
  total_cents: 2820,
  total_discount_cents: 0,
  cash_session_id: OPEN,
  terminal_id: "t",
  operator_id: "o",
  sale_items: [
    {
      id: "i",
      product_id: "p",
      quantity: 0.009,
      unit_price_cents: 1500,
      discount_cents: 0,
      notes: "",
      products: { name: "GRAXA", unit: "kg" },
    },
  ],
  payments: [
    { method: "cash", amount_cents: 1820, tendered_cents: 2000, change_cents: 180 },
    { method: "pix", amount_cents: 1000, tendered_cents: 1000, change_cents: 0 },
  ],
  ...over,
});
const none = { text: "", from: "", to: "", method: "", status: "" };

afterEach(() => {
  cleanup();
  remove_fake_native();
});

describe("the sales list's filter", () => {
  it.each<[string, Partial<SaleView>, Partial<typeof none>, string | null, boolean]>([
    ["a sale of the open session", {}, {}, OPEN, true],
    ["a sale of a closed session", { cash_session_id: CLOSED }, {}, OPEN, false],
    ["no readable open session lists nothing", {}, {}, null, false],
    ["its day in range (shop calendar)", {}, { from: "2026-05-01", to: "2026-05-01" }, OPEN, true],
    ["after the last day", {}, { to: "2026-04-30" }, OPEN, false],
    [
      "a sale without a time and a date chosen",
      { occurred_at: null },
      { from: "2026-05-01" },
      OPEN,
      false,
    ],
    ["by a method it was paid with", {}, { method: "pix" }, OPEN, true],
    ["by a method it was not paid with", {}, { method: "debit" }, OPEN, false],
    ["by status", {}, { status: "cancelled" }, OPEN, false],
    ["by a payment label", {}, { text: "dinheiro" }, OPEN, true],
    ["plain lower-casing does not find Ã by A", {}, { text: "joao" }, OPEN, false],
  ])("%s", (_name, over, filter, open, listed) => {
    expect(sale_listed(sale(over), open, { ...none, ...filter })).toBe(listed);
  });

  it("at most five numbered pages around the current one, and the number labels", () => {
    expect(pager_pages(1, 3)).toEqual([1, 2, 3]);
    expect(pager_pages(1, 9)).toEqual([1, 2, 3, 4, 5]);
    expect(pager_pages(6, 9)).toEqual([4, 5, 6, 7, 8]);
    expect(pager_pages(9, 9)).toEqual([5, 6, 7, 8, 9]);
    expect(document_number_label(7, "pending")).toBe("07");
    expect(document_number_label(null, "synced")).toBe("Sincronizado — sem numeração atribuída");
    expect(document_number_label(null, "conflict")).toBe("Provisório — requer revisão");
    expect(document_number_label(null, "excluded")).toBe("Provisório — envio suspenso");
    expect(document_number_label(0, "pending")).toBe("Provisório — aguardando sincronização");
  });

  it("the sale view: a line's total in exact integers and the change of a cash payment", () => {
    render(<SaleDetails sale={sale()} />);
    // 0.009 kg at R$ 15,00 is 14 cents, not round(0.009 × 1500) = 13.
    expect(screen.getByText("R$ 0,14")).toBeTruthy();
    expect(screen.getByText("Subtotal R$ 0,14")).toBeTruthy();
    expect(screen.getByText("Dinheiro: R$ 18,20 · Troco R$ 1,80")).toBeTruthy();
    expect(screen.getByText("PIX: R$ 10,00")).toBeTruthy();
  });
});

function handlers(over: CommandHandlers = {}): CommandHandlers {
  return {
    ...sale_reads_of(() => [
      sale(),
      sale({
        id: "5a1e0000-0000-4000-8000-000000000002",
        cash_session_id: CLOSED,
        customer: "ANTIGA",
      }),
    ]),
    operational_access: () => ({
      document: { active: true, permissions: { "cash.manage": true } },
    }),
    cash_read: () => ({
      configuration: null,
      terminal: "t",
      terminals: [],
      active: { id: OPEN, status: "open" },
      sessions: [],
      issues: [],
    }),
    cash_state: () => cash_state_of({ active: { id: OPEN, status: "open" } }),
    pdv_open: () => null,
    ...over,
  };
}

describe("Concluídas", WINDOW_TEST, () => {
  it("lists the open session's sales only, and Editar venda opens the sale's edit window", async () => {
    const fake = install_fake_native(handlers());
    render(<SalesHistory session={session} refresh={0} />);
    const row = await screen.findByText("JOÃO", {}, WAIT);
    expect(screen.queryByText("ANTIGA")).toBeNull();
    const tr = row.closest("tr") as HTMLElement;
    expect(within(tr).getByText("Dinheiro + PIX")).toBeTruthy();
    fireEvent.click(within(tr).getByRole("button", { name: "Editar venda" }));
    expect(fake.calls.find((c) => c.command === "pdv_open")?.args).toEqual({
      mode: "edit",
      entity: "5a1e0000-0000-4000-8000-000000000001",
    });
  });

  it("a sale row shares by WhatsApp and its details open the A4 document", async () => {
    const fake = install_fake_native(
      handlers({
        ...sale_reads_of(() => [
          sale({
            custom_fields: [
              { key: "field3", label: "Telefone", kind: "phone", value: "11987654321" },
            ],
          }),
        ]),
        patch30_read: () =>
          Promise.reject("Função ainda não disponível nesta versão: patch30_read"),
        ux_read: () => null,
        whatsapp_open: () =>
          Promise.reject("Não foi possível abrir o WhatsApp no navegador padrão"),
      }),
    );
    render(<SalesHistory session={session} refresh={0} />);
    const tr = (await screen.findByText("JOÃO", {}, WAIT)).closest("tr") as HTMLElement;
    fireEvent.click(
      within(tr).getByRole("button", { name: "Enviar conteúdo completo pelo WhatsApp" }),
    );
    expect(
      await within(tr).findByText(
        "Não foi possível abrir o WhatsApp no navegador padrão",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    const sent = fake.calls.find((c) => c.command === "whatsapp_open")?.args as { url: string };
    // The message's line amount is the exact one: 0,009 kg at R$ 15,00 is R$ 0,14.
    expect(decodeURIComponent(sent.url)).toContain("Segue o resumo da sua venda.");
    expect(decodeURIComponent(sent.url)).toMatch(/GRAXA — R\$\s15,00 \(R\$\s0,14\)/);
    fireEvent.click(within(tr).getByRole("button", { name: "Ver detalhes" }));
    const details = await screen.findByRole("dialog", { name: "Detalhes da venda" }, WAIT);
    fireEvent.click(within(details).getByRole("button", { name: "A4" }));
    expect(
      await screen.findByRole("dialog", { name: "Documento comercial A4" }, WAIT),
    ).toBeTruthy();
  });

  it("reads the open session's sales and the history's review once the cash state is known", async () => {
    const cases: Array<[string, unknown, boolean, string | null]> = [
      ["an open session", { id: OPEN, status: "open" }, false, OPEN],
      ["a sale to review", { id: OPEN, status: "open" }, true, OPEN],
      ["no open session", null, true, null],
    ];
    for (const [label, active, review, asked] of cases) {
      const fake = install_fake_native(
        handlers({
          sale_session_list: ({ session }) => ({
            sales: session === OPEN ? [sale()] : [],
            review,
          }),
          cash_read: () => ({ terminals: [], active, sessions: [], issues: [] }),
          cash_state: () => cash_state_of({ active }),
        }),
      );
      render(<SalesHistory session={session} refresh={0} />);
      if (asked) expect(await screen.findByText("JOÃO", {}, WAIT)).toBeTruthy();
      else
        expect(
          await screen.findByText("Nenhuma venda registrada no caixa atual.", {}, WAIT),
        ).toBeTruthy();
      const alert = screen.queryByText(/Há vendas que precisam de revisão/);
      expect(alert !== null, label).toBe(review);
      expect(
        fake.calls.filter((c) => c.command === "sale_session_list").map((c) => c.args),
        label,
      ).toEqual([{ store: session.storeId, session: asked }]);
      expect(fake.calls.some((c) => c.command === "sale_history")).toBe(false);
      cleanup();
      remove_fake_native();
    }
  });

  it("a cash state that is refused is shown in place of the empty list's text", async () => {
    install_fake_native(
      handlers({ operational_access: () => ({ document: { active: true, permissions: {} } }) }),
    );
    render(<SalesHistory session={session} refresh={0} />);
    expect(
      await screen.findByText("Sem permissão para consultar ou movimentar o caixa.", {}, WAIT),
    ).toBeTruthy();
    expect(screen.queryByText("Nenhuma venda registrada no caixa atual.")).toBeNull();
  });

  it("cancelled orders of the open session under the list, the others one button away", async () => {
    const order = (id: string, cash_session_id: string | null, customer: string) => ({
      entity_id: id,
      entity_kind: "order",
      revision: 2,
      sync_status: "synced",
      sync_error: null,
      cash_session_id,
      cash_session_closed: false,
      document: { status: "cancelled", customer, total_cents: 100 },
    });
    install_fake_native(
      handlers({
        pdv_orders: () => [
          order("0d000000-0000-4000-8000-000000000001", OPEN, "DESTA SESSÃO"),
          order("0d000000-0000-4000-8000-000000000002", null, "SEM CAIXA"),
        ],
      }),
    );
    render(<SalesHistory session={session} refresh={0} />);
    expect(await screen.findByText("DESTA SESSÃO", {}, WAIT)).toBeTruthy();
    expect(screen.queryByText("SEM CAIXA")).toBeNull();
    fireEvent.click(
      screen.getByRole("button", { name: "Consultar cancelados anteriores ou sem caixa" }),
    );
    expect(await screen.findByText("SEM CAIXA", {}, WAIT)).toBeTruthy();
    expect((screen.getByLabelText("Status da venda") as HTMLSelectElement).value).toBe("cancelled");
  });
});
