import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import { install_fake_native, remove_fake_native, type FakeNative } from "../../test/fake_native";
import SupportScreen from "./screen";
import { answer_digest, parse_ticket, read_mark_key, store_read_mark } from "./support_model";
import { read_unread_tickets } from "./unread";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const session = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: "op",
  admin: false,
  profileRole: "operator" as const,
};
const PNG = "data:image/png;base64,iVBORw0KGgo=";

function row(key: string, document: Record<string, unknown>) {
  return {
    key,
    revision: 1,
    document: {
      subject: "Impressora",
      description: "Não imprime",
      kind: "technical",
      priority: "high",
      page: "Suporte",
      attachments: [],
      status: "open",
      state: "confirmed",
      protocol: `VEXUL-${key}`,
      operator: "op",
      terminal: "term",
      created_at: "2026-05-01T10:00:00Z",
      created_order: 1,
      responses: [],
      client_messages: [],
      ...document,
    },
  };
}

let rows: unknown[];
let fake: FakeNative;

beforeEach(() => {
  window.localStorage.clear();
  rows = [];
  fake = install_fake_native({
    patch30_read: () => ({ profile_sync: null, rows, terminal: "term", transport: "queued" }),
    patch30_save: (args) => {
      if (args.scope === "support") {
        rows = [
          ...rows,
          row(args.operation, {
            ...(args.document as object),
            state: "pending",
            status: "local_pending",
          }),
        ];
        return { operation: args.operation, revision: 1, state: "pending" };
      }
      return { operation: args.operation, state: "pending" };
    },
    local_session: () => ({ store_id: STORE, operator_id: "op", generation: 1 }),
    sync_cycle: () => ({}),
  });
});

afterEach(() => {
  cleanup();
  remove_fake_native();
});

const draw = () =>
  render(<SupportScreen session={session} origin="Vendas / Histórico" focusedTicket={null} />);
const saves = () => fake.calls.filter((c) => c.command === "patch30_save").map((c) => c.args);

describe("the ticket list", () => {
  it("starts empty and searches by protocol with a leading #", async () => {
    draw();
    expect(await screen.findByText("Nenhum chamado ainda")).toBeTruthy();
    cleanup();
    rows = [
      row("a-123", { subject: "Gaveta" }),
      row("b-456", { subject: "Impressora", created_order: 2 }),
    ];
    draw();
    expect(await screen.findByText("Meus chamados (2)")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Pesquisar chamados"), { target: { value: "#123" } });
    const list = screen.getByRole("complementary", { name: "Meus chamados" });
    await waitFor(() =>
      expect(within(list).getAllByRole("button", { name: /Gaveta|Impressora/ })).toHaveLength(1),
    );
    expect(within(list).getByText("Gaveta")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Pesquisar chamados"), { target: { value: "nada" } });
    expect(await screen.findByText("Nenhum chamado encontrado.")).toBeTruthy();
  });

  it("marks an unanswered answer as new only for this operator on this terminal", async () => {
    const answered = { responses: [{ text: "Reinicie", date: "2026-05-02T10:00:00Z" }] };
    rows = [
      row("mine", { subject: "Minha", ...answered }),
      row("other", { subject: "Outro operador", operator: "x", ...answered }),
      row("status", {
        subject: "Só status",
        responses: [{ text: "Status: open -> resolved", date: "2026-05-02T10:00:00Z" }],
      }),
    ];
    draw();
    const list = await screen.findByRole("complementary", { name: "Meus chamados" });
    await waitFor(() => expect(within(list).getAllByText("Nova")).toHaveLength(1));
    expect(within(list).getByRole("button", { name: /Minha/ }).textContent).toContain("Nova");
    expect(await read_unread_tickets()).toEqual([
      { key: "mine", subject: "Minha", protocol: "VEXUL-mine" },
    ]);
    const mine = parse_ticket(rows[0]);
    if (!mine) throw new Error("no ticket");
    store_read_mark(
      { store: STORE, operator: "op", terminal: "term" },
      mine,
      await answer_digest(mine),
    );
    expect(window.localStorage.getItem(read_mark_key(STORE, "op", "term", "mine"))).not.toBeNull();
    expect(await read_unread_tickets()).toEqual([]);
    act(() => dispatch_window_event(EVENTS.supportReadChanged));
    await waitFor(() => expect(within(list).queryAllByText("Nova")).toHaveLength(0));
  });
});

describe("a new ticket", () => {
  it("is saved with its page and a kept operation, then selected", async () => {
    let fail = true;
    const save = fake.handlers.patch30_save!;
    fake.handlers.patch30_save = (args) => {
      if (fail) throw "Documento inválido";
      return save(args);
    };
    draw();
    fireEvent.click(await screen.findByRole("button", { name: "Novo chamado" }));
    const dialog = await screen.findByRole("dialog", { name: "Novo chamado" });
    fireEvent.change(within(dialog).getByLabelText("Assunto"), {
      target: { value: "Gaveta não abre" },
    });
    fireEvent.change(within(dialog).getByLabelText("Descrição"), {
      target: { value: "Desde ontem" },
    });
    fireEvent.change(within(dialog).getByLabelText("Prioridade"), { target: { value: "urgent" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Enviar chamado" }));
    expect(
      await within(dialog).findByText(
        "Não foi possível confirmar o registro. Seu texto foi preservado. Repita a mesma tentativa.",
      ),
    ).toBeTruthy();
    fail = false;
    fireEvent.click(within(dialog).getByRole("button", { name: "Repetir a mesma tentativa" }));
    expect(
      await screen.findByText(
        "Chamado salvo neste computador. O envio aguarda confirmação da Central.",
      ),
    ).toBeTruthy();
    const [first, second] = saves();
    expect(second.operation).toBe(first.operation);
    expect(second).toMatchObject({
      scope: "support",
      expected: 0,
      document: {
        subject: "Gaveta não abre",
        description: "Desde ontem",
        kind: "question",
        priority: "urgent",
        page: "Vendas / Histórico",
        attachments: [],
      },
    });
    const thread = await screen.findByRole("article", { name: "Conversa do chamado" });
    expect(within(thread).getByText("Gaveta não abre")).toBeTruthy();
    expect(within(thread).getByText("Pendente de envio — salvo localmente")).toBeTruthy();
  });

  it("refuses a fourth image and adds nothing", async () => {
    draw();
    fireEvent.click(await screen.findByRole("button", { name: "Novo chamado" }));
    const dialog = await screen.findByRole("dialog", { name: "Novo chamado" });
    const input = within(dialog).getByLabelText("Imagens opcionais", { selector: "input" });
    const file = (name: string) =>
      new File([new Uint8Array([137, 80, 78, 71])], name, { type: "image/png" });
    fireEvent.change(input, { target: { files: [file("a.png"), file("b.png"), file("c.png")] } });
    expect(await within(dialog).findByRole("button", { name: "Remover c.png" })).toBeTruthy();
    fireEvent.change(input, { target: { files: [file("d.png")] } });
    expect(await within(dialog).findByText("Escolha até 3 imagens.")).toBeTruthy();
    expect(within(dialog).queryByRole("button", { name: "Remover d.png" })).toBeNull();
  });
});

describe("the conversation", () => {
  it("shows the team's answer as text, an echoed message once and a pending one as waiting", async () => {
    rows = [
      row("t1", {
        responses: [
          {
            text: "Veja <b>https://exemplo.com</b>",
            date: "2026-05-01T12:00:00Z",
            attachments: [{ name: "tela", data: PNG }],
          },
          { text: "Ainda não", date: "2026-05-01T11:00:00Z", operation: "m1" },
        ],
        client_messages: [
          {
            text: "Ainda não",
            captured_at: Date.parse("2026-05-01T10:59:00Z") / 1000,
            operation: "m1",
            state: "confirmed",
          },
          {
            text: "Reiniciei",
            captured_at: Date.parse("2026-05-01T13:00:00Z") / 1000,
            operation: "m2",
            state: "pending",
          },
        ],
      }),
    ];
    draw();
    const thread = await screen.findByRole("article", { name: "Conversa do chamado" });
    const messages = within(thread).getByRole("list", { name: "Mensagens do chamado" });
    expect(within(messages).getAllByText("Ainda não")).toHaveLength(1);
    expect(within(messages).getByText("Veja <b>https://exemplo.com</b>")).toBeTruthy();
    expect(thread.querySelector("a")).toBeNull();
    expect(within(messages).getByText(/Aguardando sincronização/)).toBeTruthy();
    expect(within(messages).getByRole("button", { name: "Ampliar tela" })).toBeTruthy();

    fireEvent.change(within(thread).getByLabelText("Nova mensagem no chamado"), {
      target: { value: "Funcionou" },
    });
    fireEvent.keyDown(within(thread).getByLabelText("Nova mensagem no chamado"), { key: "Enter" });
    await waitFor(() =>
      expect(saves()).toEqual([
        expect.objectContaining({
          scope: "support_message",
          expected: 0,
          document: { ticket: "t1", text: "Funcionou", action: "message" },
        }),
      ]),
    );
  });

  it("asks a resolved ticket to be reopened", async () => {
    rows = [row("t1", { status: "resolved" })];
    draw();
    fireEvent.click(await screen.findByRole("button", { name: "Solicitar reabertura" }));
    const dialog = await screen.findByRole("dialog", { name: "Solicitar reabertura" });
    fireEvent.change(within(dialog).getByLabelText("Motivo da reabertura"), {
      target: { value: "Voltou" },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar" }));
    expect(
      await screen.findByText("Solicitação registrada neste computador. Aguardando sincronização."),
    ).toBeTruthy();
    expect(saves()[0]).toMatchObject({
      document: { ticket: "t1", text: "Voltou", action: "reopen" },
    });
  });
});
