import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  install_fake_native,
  remove_fake_native,
  type CommandHandlers,
} from "../../test/fake_native";
import { cash_state_of } from "../../domain/cash/cash_fixture";
import { sale_reads_of } from "../../test/sale_reads";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import OpenOrders, { sort_orders, type OrderHead } from "./open_orders";
import SalesHistory from "./sales_history";
import SavedQuotes from "./saved_quotes";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const OPEN = "a1111111-1111-4111-8111-111111111111";
const SALE = "5a1e0000-0000-4000-8000-000000000001";
const QUOTE = "0c000000-0000-4000-8000-000000000001";
const session = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: "o",
  admin: true,
  profileRole: "admin" as const,
};

afterEach(() => {
  cleanup();
  remove_fake_native();
  vi.restoreAllMocks();
});

const commits = (fake: ReturnType<typeof install_fake_native>) =>
  fake.calls
    .filter((c) => c.command === "pdv_commit")
    .map((c) => c.args.command as Record<string, any>);

describe("the sales lists' attempts", WINDOW_TEST, () => {
  it("a sale cancellation whose answer was lost resumes with the same operation and reason", async () => {
    const drafts = new Map<string, string>();
    const handlers: CommandHandlers = {
      ...sale_reads_of(() => [
        {
          id: SALE,
          commercial_number: 12,
          sync_status: "synced",
          sync_wait_reason: null,
          occurred_at: "2026-05-01T15:00:00.000Z",
          status: "completed",
          customer: "ANA",
          notes: "",
          total_cents: 1000,
          total_discount_cents: 0,
          cash_session_id: OPEN,
          terminal_id: "t",
          operator_id: "o",
          sale_items: [],
          payments: [{ method: "cash", amount_cents: 1000, tendered_cents: 1000, change_cents: 0 }],
        },
      ]),
      operational_access: () => ({
        document: { active: true, permissions: { "cash.manage": true } },
      }),
      cash_read: () => ({
        terminals: [],
        active: { id: OPEN, status: "open" },
        sessions: [],
        issues: [],
      }),
      cash_state: () => cash_state_of({ active: { id: OPEN, status: "open" } }),
      pdv_head: () => ({ revision: 2, document: { status: "completed", items: [], payments: [] } }),
      pdv_draft: ({ key, document, remove }) => {
        if (remove) drafts.delete(key);
        else if (typeof document === "string") drafts.set(key, document);
        return drafts.get(key) ?? null;
      },
      pdv_commit: () => Promise.reject("Operação interrompida"),
      pdv_operation_exists: () => true,
    };
    const fake = install_fake_native(handlers);
    const first = render(<SalesHistory session={session} refresh={0} />);
    fireEvent.click(await screen.findByRole("button", { name: "Cancelar venda" }, WAIT));
    let dialog = await screen.findByRole("dialog", { name: "Cancelar venda" }, WAIT);
    fireEvent.change(within(dialog).getByLabelText("Motivo obrigatório do cancelamento"), {
      target: { value: "cliente desistiu" },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar cancelamento" }));
    expect(await within(dialog).findByText("Operação interrompida", {}, WAIT)).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Voltar" })).toHaveProperty("disabled", true);
    first.unmount();

    // The screen again, as after a restart: the kept attempt comes back.
    render(<SalesHistory session={session} refresh={0} />);
    fireEvent.click(await screen.findByRole("button", { name: "Cancelar venda" }, WAIT));
    dialog = await screen.findByRole("dialog", { name: "Cancelar venda" }, WAIT);
    const reason = within(dialog).getByLabelText(
      "Motivo obrigatório do cancelamento",
    ) as HTMLTextAreaElement;
    await waitFor(() => expect(reason.value).toBe("cliente desistiu"), WAIT);
    expect(reason.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Verificar resultado" }));
    await waitFor(() => expect(commits(fake)).toHaveLength(2), WAIT);
    const [a, b] = commits(fake);
    expect(b).toEqual(a);
    expect(a).toMatchObject({
      action: "cancel",
      entity: SALE,
      expected_revision: 2,
      reason: "cliente desistiu",
    });
  });

  it("Aprovar → Pedido again after a lost answer sends the same operation and converted order", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const quote: OrderHead = {
      entity_id: QUOTE,
      entity_kind: "quote",
      revision: 3,
      sync_status: "synced",
      sync_error: null,
      document: {
        status: "pending",
        customer: "ANA",
        total_cents: 500,
        occurred_at: "2026-05-01T10:00:00Z",
      },
    };
    const fake = install_fake_native({
      ux_read: () => ({ quotes: [quote] }),
      pdv_commit: () => Promise.reject("Operação interrompida"),
    });
    render(<SavedQuotes session={session} onOpenQuote={() => {}} />);
    const approve = await screen.findByRole("button", { name: "Aprovar → Pedido" }, WAIT);
    fireEvent.click(approve);
    await screen.findByText("Operação interrompida", {}, WAIT);
    await waitFor(() => expect((approve as HTMLButtonElement).disabled).toBe(false), WAIT);
    fireEvent.click(approve);
    await waitFor(() => expect(commits(fake)).toHaveLength(2), WAIT);
    const [a, b] = commits(fake);
    expect(b.operation).toBe(a.operation);
    expect(b.document.converted_order_id).toBe(a.document.converted_order_id);
    expect(typeof a.document.converted_order_id).toBe("string");
  });

  it("open orders newest first, missing dates last, and a pending quote list shows its refusal", async () => {
    const head = (id: string, at?: string): OrderHead => ({
      entity_id: id,
      entity_kind: "order",
      revision: 1,
      sync_status: "synced",
      sync_error: null,
      document: { status: "open", occurred_at: at },
    });
    expect(
      sort_orders([
        head("a", "2026-01-01"),
        head("b"),
        head("c", "2026-02-01"),
        head("d", "2026-01-01"),
      ]).map((h) => h.entity_id),
    ).toEqual(["c", "d", "a", "b"]);
    install_fake_native({
      pdv_orders: () => [head("0d000000-0000-4000-8000-000000000001", "2026-01-01")],
      ux_read: () => Promise.reject("Função ainda não disponível nesta versão: ux_read"),
      pdv_open: () => null,
    });
    render(
      <>
        <OpenOrders session={session} />
        <SavedQuotes session={session} onOpenQuote={() => {}} />
      </>,
    );
    expect(
      await screen.findByText("Função ainda não disponível nesta versão: ux_read", {}, WAIT),
    ).toBeTruthy();
    expect(await screen.findByRole("button", { name: "Editar pedido" }, WAIT)).toBeTruthy();
  });
});
