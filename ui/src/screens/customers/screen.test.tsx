import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import {
  install_fake_native,
  remove_fake_native,
  type CommandHandlers,
} from "../../test/fake_native";
import { sale_reads_of } from "../../test/sale_reads";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import CustomerScreen from "./screen";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const ANA = "c0000000-0000-4000-8000-000000000001";
const BIA = "c0000000-0000-4000-8000-000000000002";
const session = (admin = true) => ({
  storeId: STORE,
  storeName: "Loja",
  operatorId: "o",
  admin,
  profileRole: admin ? ("admin" as const) : ("operator" as const),
});

afterEach(() => {
  cleanup();
  remove_fake_native();
});

type Row = Record<string, unknown> & { id: string; revision: number };

// A customer directory kept as the native half keeps it: saves bump the revision.
function directory(rows: Row[], extra: CommandHandlers = {}) {
  const saves: Array<Record<string, unknown>> = [];
  const handlers: CommandHandlers = {
    ux_customers: ({ term }) => {
      expect(term).toBe("__ALL__");
      return rows.map((r) => ({ ...r }));
    },
    ux_save: (args) => {
      saves.push(args);
      const id = String(args.key).slice("customer:".length);
      const at = rows.findIndex((r) => r.id === id);
      const next = { ...(args.document as object), id, revision: Number(args.expected) + 1 };
      if (at >= 0) rows[at] = next;
      else rows.push(next);
      return null;
    },
    ...extra,
  };
  return { handlers, saves };
}

// The names listed, or the empty list's text.
const listed = () => {
  const empty = document.querySelector(".customer-screen .kit-empty");
  if (empty) return [empty.textContent];
  return [...document.querySelectorAll(".customer-screen table tbody tr")].map(
    (tr) => tr.querySelector("td")?.textContent,
  );
};

describe("the customer screen", WINDOW_TEST, () => {
  it("lists, searches and toggles the views; an operator sees only the history", async () => {
    const { handlers } = directory([
      { id: ANA, revision: 1, name: "ANA SOUZA", phone: "11987654321", active: true },
      { id: BIA, revision: 1, name: "BIA", cpf: "52998224725", active: false },
    ]);
    install_fake_native(handlers);
    render(<CustomerScreen session={session(false)} page="Lista de Clientes" />);
    await waitFor(() => expect(listed()).toEqual(["ANA SOUZA"]), WAIT);
    expect(screen.getByText("(11) 98765-4321")).toBeTruthy();
    expect(screen.queryByText("+ novo cliente")).toBeNull();
    expect(screen.queryByText("Editar")).toBeNull();
    fireEvent.click(screen.getByText("VER INATIVOS"));
    await waitFor(() => expect(listed()).toEqual(["BIA"]), WAIT);
    expect(screen.getByText("529.982.247-25")).toBeTruthy();
    expect(screen.getByText("Inativo")).toBeTruthy();
    expect(screen.queryByText("REATIVAR CLIENTE")).toBeNull();
    fireEvent.click(screen.getByText("VER ATIVOS"));
    fireEvent.change(screen.getByLabelText("Pesquisar por nome, telefone ou CPF/CNPJ"), {
      target: { value: "(11) 9876" },
    });
    await waitFor(() => expect(listed()).toEqual(["ANA SOUZA"]), WAIT);
    fireEvent.change(screen.getByLabelText("Pesquisar por nome, telefone ou CPF/CNPJ"), {
      target: { value: "carla" },
    });
    await waitFor(() => expect(listed()).toEqual(["Nenhum cliente encontrado."]), WAIT);
  });

  it("the history opens a sale in the sales list's view and an order with its item lines", async () => {
    const SALE = "5a000000-0000-4000-8000-000000000001";
    const ORDER = "0d000000-0000-4000-8000-000000000001";
    const { handlers } = directory(
      [{ id: ANA, revision: 1, name: "ANA SOUZA", phone: "11987654321", active: true }],
      {
        customer_history: () => ({
          sales: [
            {
              id: SALE,
              occurred_at: "2026-06-02T10:00:00Z",
              customer_id: ANA,
              customer: "ANA SOUZA",
              total_cents: 2500,
              status: "completed",
              notes: "",
              sale_items: [{ product_id: "p", quantity: 2, products: { name: "PARAFUSO" } }],
            },
          ],
          orders: [
            {
              entity_kind: "order",
              entity_id: ORDER,
              document: {
                customer_id: ANA,
                occurred_at: "2026-06-01T10:00:00Z",
                total_cents: 1500,
                status: "open",
                items: [{ name: "GRAXA", quantity_milliunits: 1500, unit_price_cents: 1000 }],
              },
            },
          ],
          quotes: [],
        }),
        ...sale_reads_of(() => [
          {
            id: SALE,
            commercial_number: 42,
            sync_status: "synced",
            sync_wait_reason: null,
            occurred_at: "2026-06-02T10:00:00Z",
            status: "completed",
            customer: "ANA SOUZA",
            notes: "",
            total_cents: 2500,
            total_discount_cents: 0,
            cash_session_id: null,
            terminal_id: null,
            operator_id: "o",
            sale_items: [],
            payments: [],
          },
        ]),
        operation_note_read: () => ({ document: { text: "" }, revision: 0, state: "synced" }),
      },
    );
    install_fake_native(handlers);
    render(<CustomerScreen session={session(false)} page="Lista de Clientes" />);
    await waitFor(() => expect(listed()).toEqual(["ANA SOUZA"]), WAIT);
    fireEvent.click(screen.getByRole("button", { name: "Histórico" }));
    const history = await screen.findByRole("dialog", { name: "ANA SOUZA" }, WAIT);
    const rows = await within(history).findAllByRole("button", { name: "Abrir detalhes" }, WAIT);
    fireEvent.click(rows[0]);
    let details = await screen.findByRole("dialog", { name: "Detalhes da operação original" });
    expect(await within(details).findByText("Nº da venda:", {}, WAIT)).toBeTruthy();
    expect(within(details).getByText("Comentário desta operação", { selector: "h3" })).toBeTruthy();
    fireEvent.click(within(details).getByRole("button", { name: /fechar/i }));
    await waitFor(() =>
      expect(screen.queryByRole("dialog", { name: "Detalhes da operação original" })).toBeNull(),
    );
    fireEvent.click(within(history).getAllByRole("button", { name: "Abrir detalhes" })[1]);
    details = await screen.findByRole("dialog", { name: "Detalhes da operação original" });
    expect(within(details).getByText(`Pedido ${ORDER}`)).toBeTruthy();
    expect(within(details).getByText(/^GRAXA · 1,5 × R\$\s10,00$/)).toBeTruthy();
  });

  it("a sale's details read that one sale; one the terminal lacks keeps the history's line", async () => {
    const SALE = "5a000000-0000-4000-8000-000000000002";
    const sale = {
      id: SALE,
      occurred_at: "2026-06-02T10:00:00Z",
      customer_id: ANA,
      customer: "ANA SOUZA",
      total_cents: 2500,
      status: "completed",
      notes: "",
      sale_items: [{ product_id: "p", quantity: 2, products: { name: "PARAFUSO" } }],
      payments: [],
    };
    let found: unknown = null;
    const { handlers } = directory(
      [{ id: ANA, revision: 1, name: "ANA SOUZA", phone: "11987654321", active: true }],
      {
        customer_history: () => ({ sales: [sale], orders: [], quotes: [] }),
        sale_view: () => found,
        operation_note_read: () => ({ document: { text: "" }, revision: 0, state: "synced" }),
      },
    );
    const native = install_fake_native(handlers);
    render(<CustomerScreen session={session(false)} page="Lista de Clientes" />);
    await waitFor(() => expect(listed()).toEqual(["ANA SOUZA"]), WAIT);
    fireEvent.click(screen.getByRole("button", { name: "Histórico" }));
    const history = await screen.findByRole("dialog", { name: "ANA SOUZA" }, WAIT);
    const open = await within(history).findByRole("button", { name: "Abrir detalhes" }, WAIT);
    fireEvent.click(open);
    let details = await screen.findByRole("dialog", { name: "Detalhes da operação original" });
    expect(
      await within(details).findByText("Venda não encontrada neste terminal.", {}, WAIT),
    ).toBeTruthy();
    expect(within(details).getByText(`Venda ${SALE}`)).toBeTruthy();
    expect(within(details).getByText("PARAFUSO × 2")).toBeTruthy();
    expect(within(details).getByText(/^Total: R\$\s25,00$/)).toBeTruthy();
    expect(native.calls.filter((c) => c.command === "sale_view").map((c) => c.args)).toEqual([
      { store: STORE, sale: SALE },
    ]);
    expect(native.calls.some((c) => c.command === "sale_history")).toBe(false);
    fireEvent.click(within(details).getByRole("button", { name: /fechar/i }));
    await waitFor(() =>
      expect(screen.queryByRole("dialog", { name: "Detalhes da operação original" })).toBeNull(),
    );
    found = { ...sale, commercial_number: 42 };
    fireEvent.click(within(history).getByRole("button", { name: "Abrir detalhes" }));
    details = await screen.findByRole("dialog", { name: "Detalhes da operação original" });
    expect(await within(details).findByText("Nº da venda:", {}, WAIT)).toBeTruthy();
    expect(within(details).queryByText("Venda não encontrada neste terminal.")).toBeNull();
  });

  it("a new customer is checked, saved with a new id at revision 0, and listed", async () => {
    const { handlers, saves } = directory([]);
    install_fake_native(handlers);
    render(<CustomerScreen session={session()} page="Cadastro de Clientes" />);
    fireEvent.click(await screen.findByText("+ novo cliente", {}, WAIT));
    const form = screen.getByRole("region", { name: "Novo Cliente" });
    fireEvent.change(within(form).getByLabelText("Nome / Razão Social"), {
      target: { value: " maria da luz " },
    });
    fireEvent.change(within(form).getByLabelText("Telefone / WhatsApp"), {
      target: { value: "119876" },
    });
    expect((within(form).getByLabelText("Telefone / WhatsApp") as HTMLInputElement).value).toBe(
      "(11) 9876",
    );
    fireEvent.click(within(form).getByText("Cadastrar cliente"));
    expect(
      await within(form).findByText("Telefone deve ter DDD e 10 ou 11 dígitos.", {}, WAIT),
    ).toBeTruthy();
    expect(saves).toHaveLength(0);
    fireEvent.change(within(form).getByLabelText("Telefone / WhatsApp"), {
      target: { value: "(11) 98765-4321" },
    });
    fireEvent.change(within(form).getByLabelText("CRÉDITO (R$)"), { target: { value: "12,50" } });
    fireEvent.click(within(form).getByText("Cadastrar cliente"));
    await waitFor(() => expect(listed()).toEqual(["MARIA DA LUZ"]), WAIT);
    expect(saves).toHaveLength(1);
    const saved = saves[0];
    expect(saved.key).toMatch(/^customer:[0-9a-f-]{36}$/);
    expect(saved.expected).toBe(0);
    expect(saved.document).toMatchObject({
      name: "MARIA DA LUZ",
      phone: "11987654321",
      person_type: "PF",
      credit_cents: 1250,
      active: true,
    });
    const document = saved.document as Record<string, string>;
    expect(document.created_at).toBe(document.updated_at);
    expect(screen.queryByRole("region", { name: "Novo Cliente" })).toBeNull();
  });

  it("an exclusion lost on the way is sent again with the same operation", async () => {
    let fail = true;
    const rows: Row[] = [{ id: ANA, revision: 4, name: "ANA", active: true }];
    const { handlers, saves } = directory(rows);
    const save = handlers.ux_save!;
    handlers.ux_save = (args) => {
      if (fail) {
        fail = false;
        saves.push(args);
        return Promise.reject("Tempo esgotado");
      }
      return save(args);
    };
    install_fake_native(handlers);
    render(<CustomerScreen session={session()} page="" />);
    fireEvent.click(await screen.findByRole("button", { name: "Excluir cliente" }, WAIT));
    const dialog = await screen.findByRole("dialog", {}, WAIT);
    expect(within(dialog).getByText("EXCLUIR ANA? O HISTÓRICO SERÁ PRESERVADO.")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Excluir cliente" }));
    expect(await screen.findByText("Tempo esgotado", {}, WAIT)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Excluir cliente" }));
    fireEvent.click(
      within(await screen.findByRole("dialog", {}, WAIT)).getByRole("button", {
        name: "Excluir cliente",
      }),
    );
    await waitFor(() => expect(listed()).toEqual(["Nenhum cliente encontrado."]), WAIT);
    expect(saves.map((s) => s.operation)).toEqual([saves[0].operation, saves[0].operation]);
    expect(saves[1]).toMatchObject({ key: `customer:${ANA}`, expected: 4 });
    expect(saves[1].document).toMatchObject({ active: false, deleted: true });
    fireEvent.click(screen.getByText("VER INATIVOS"));
    await waitFor(() => expect(listed()).toEqual(["ANA"]), WAIT);
    expect(screen.getByText("Apagado")).toBeTruthy();
  });

  it.each<[string, string, string]>([
    [
      "a record changed elsewhere is read again and the operator asked to confirm again",
      "Configuração mudou em outra janela; recarregue",
      "O cadastro foi atualizado em outra janela. Confira o cliente e confirme novamente para preservar os dados mais recentes.",
    ],
    [
      "another refusal is shown as it is",
      "Sem permissão: clients.manage",
      "Sem permissão: clients.manage",
    ],
  ])("reactivation: %s", async (_, refusal, shown) => {
    const rows: Row[] = [
      { id: ANA, revision: 2, name: "ANA", active: false, deleted: true, deleted_at: "x" },
    ];
    const { handlers, saves } = directory(rows);
    const save = handlers.ux_save!;
    let refused = false;
    handlers.ux_save = (args) => {
      if (!refused) {
        refused = true;
        saves.push(args);
        return Promise.reject(refusal);
      }
      return save(args);
    };
    install_fake_native(handlers);
    render(<CustomerScreen session={session()} page="" />);
    fireEvent.click(await screen.findByText("VER INATIVOS", {}, WAIT));
    fireEvent.click(await screen.findByText("REATIVAR CLIENTE", {}, WAIT));
    const dialog = await screen.findByRole("dialog", { name: "Reativar cliente" }, WAIT);
    // The record is read again first; the button waits for it.
    fireEvent.click(await within(dialog).findByRole("button", { name: "Reativar cliente" }, WAIT));
    expect(await within(dialog).findByText(shown, {}, WAIT)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Reativar cliente" }));
    await waitFor(() => expect(listed()).toEqual(["Nenhum cliente encontrado."]), WAIT);
    const changed = refusal.includes("Configuração mudou");
    // A dropped attempt goes again under a new operation; a kept one under the same.
    expect(saves[1].operation === saves[0].operation).toBe(!changed);
    expect(saves[1].document).toEqual({
      name: "ANA",
      active: true,
      deleted: false,
      person_type: "PF",
      credit_cents: 0,
    });
  });

  it("a reactivation in conflict opens the review, which resolves with the preview's figures", async () => {
    const rows: Row[] = [{ id: ANA, revision: 2, name: "ANA", active: false }];
    const resolved: Array<Record<string, unknown>> = [];
    const { handlers } = directory(rows, {
      ux_conflict_preview: () => ({
        kind: "customer",
        source_operation: "s1",
        local_revision: 2,
        remote_revision: 5,
        local_document: { name: "ANA", phone: "11987654321" },
        remote_document: { name: "ANA MARIA", credit_cents: 1050 },
      }),
      ux_resolve_conflict: (args) => {
        resolved.push(args);
        return null;
      },
    });
    handlers.ux_save = () =>
      Promise.reject("Alteração em conflito: revise antes de salvar novamente");
    install_fake_native(handlers);
    render(<CustomerScreen session={session()} page="" />);
    fireEvent.click(await screen.findByText("VER INATIVOS", {}, WAIT));
    fireEvent.click(await screen.findByText("REATIVAR CLIENTE", {}, WAIT));
    fireEvent.click(
      await within(
        await screen.findByRole("dialog", { name: "Reativar cliente" }, WAIT),
      ).findByRole("button", { name: "Reativar cliente" }, WAIT),
    );
    const review = await screen.findByRole(
      "dialog",
      { name: "Conferir dados antes de salvar" },
      WAIT,
    );
    const local = await within(review).findByRole("region", { name: "Neste computador" }, WAIT);
    const remote = within(review).getByRole("region", {
      name: "Última versão recebida da Central",
    });
    expect(within(local).getByText("11987654321")).toBeTruthy();
    expect(within(remote).getByText("ANA MARIA")).toBeTruthy();
    expect(remote.textContent).toContain("Crédito cadastralR$\u00a010,50");
    fireEvent.click(within(review).getByRole("button", { name: "Reativar cadastro atualizado" }));
    await waitFor(() => expect(resolved).toHaveLength(1), WAIT);
    expect(resolved[0]).toMatchObject({
      key: `customer:${ANA}`,
      request: {
        confirmed: true,
        source_operation: "s1",
        local_revision: 2,
        remote_revision: 5,
        action: "reactivate",
      },
    });
  });
});
