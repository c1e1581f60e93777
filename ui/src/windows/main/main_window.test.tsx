import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, onTestFinished, vi } from "vitest";
import { cash_state_of } from "../../domain/cash/cash_fixture";
import { request_settings_tile, take_settings_tile } from "../../kit/events";
import type { EventName } from "../../native/commands.generated";
import {
  install_fake_native,
  remove_fake_native,
  type CommandHandlers,
} from "../../test/fake_native";
import { sale_reads_of } from "../../test/sale_reads";
import { preload_lazy_modules, PRELOAD_TIMEOUT, WAIT, WINDOW_TEST } from "../../test/timing";
import { start_window, type StartedWindow } from "../../app/window_root";

const STORE = "11111111-1111-4111-8111-111111111111";
const OPERATOR = "22222222-2222-4222-8222-222222222222";
// Noon of a fixed shop day: the day summary counts the sales of "today".
const NOW = new Date("2026-03-10T12:00:00-03:00");
// Differs from the default shortcuts, so the cards show when the stored ones have been read.
const STORED_SHORTCUTS = ["order", "sale", "product", "orders", "missing", "cash"];

beforeAll(async () => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  await preload_lazy_modules();
}, PRELOAD_TIMEOUT);
afterAll(() => {
  vi.useRealTimers();
});

let started: StartedWindow | null = null;
afterEach(() => {
  act(() => started?.stop());
  started = null;
  document.body.innerHTML = "";
  sessionStorage.clear();
  remove_fake_native();
});

function session(admin: boolean) {
  return {
    store_id: STORE,
    store_name: "Loja Centro",
    operator_id: OPERATOR,
    generation: 1,
    admin,
  };
}

function today_at(hours: number) {
  return new Date(`2026-03-10T${String(hours).padStart(2, "0")}:00:00-03:00`).toISOString();
}

function main_handlers(admin = false, extra: CommandHandlers = {}): CommandHandlers {
  return {
    local_session: () => session(admin),
    stores: () => [[STORE, "Loja Centro"]],
    ux_read: () => ({
      shortcuts: {
        revision: 2,
        document: { shortcuts: STORED_SHORTCUTS },
      },
      conflicts: 0,
    }),
    ...sale_reads_of(() => [
      { id: "a", status: "completed", occurred_at: today_at(9), total_cents: 1050 },
      { id: "b", status: "completed", occurred_at: today_at(10), total_cents: 2000 },
      { id: "c", status: "cancelled", occurred_at: today_at(11), total_cents: 999 },
      { id: "d", status: "completed", occurred_at: "2001-01-01T12:00:00Z", total_cents: 5000 },
    ]),
    pdv_orders: () => [{ document: { status: "open" } }, { document: { status: "closed" } }],
    cash_read: () => ({ active: null }),
    cash_state: () => cash_state_of({ active: null }),
    pdv_open: () => null,
    ...extra,
  };
}

// A computer without update configuration: the update banner stays out of these windows.
const NO_UPDATES = {
  configured: false,
  checking: false,
  blocked: false,
  installing: false,
  version: null,
  error: null,
  active_session: false,
};

async function open_main(handlers: CommandHandlers, search = "") {
  const fake = install_fake_native({ desktop_update_status: () => NO_UPDATES, ...handlers });
  const container = document.createElement("div");
  document.body.appendChild(container);
  act(() => {
    started = start_window(container, search);
  });
  return fake;
}

const calls_of = (fake: ReturnType<typeof install_fake_native>, command: string) =>
  fake.calls.filter((c) => c.command === command);

const card_texts = () =>
  [...document.querySelectorAll<HTMLButtonElement>(".home-card")].map((c) => c.textContent);

const STORED_CARDS = [
  "PDV RápidoF2",
  "Novo pedidoF4",
  "Nova vendaF3",
  "Novo produtoF6",
  "Pedidos em abertoF7",
  "Produtos em faltaF8",
  "Abrir CaixaF9",
];

// The start screen shows the operator's stored shortcuts once it has read them.
async function stored_shortcuts_shown() {
  await waitFor(() => expect(card_texts().slice(0, 3)).toEqual(STORED_CARDS.slice(0, 3)), WAIT);
}

describe("main window", WINDOW_TEST, () => {
  it("shows the sidebar, the start screen with its cards and the day summary", async () => {
    await open_main(main_handlers(false));
    expect(document.documentElement.dataset.vexulPatch).toBe("PATCH34");
    expect(document.documentElement.dataset.vexulMelhorias).toBe("2026-11-11");
    await screen.findByText("Bem-vindo ao VEXUL. Escolha uma opção abaixo para começar.", {}, WAIT);

    const nav = screen.getByRole("navigation", { name: "Menu principal" });
    expect(
      within(nav)
        .getAllByRole("link")
        .map((l) => l.textContent),
    ).toEqual(["Início", "Vendas", "Clientes", "Produtos", "Caixa", "Relatórios", "Configurações"]);
    expect(
      within(nav)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Financeiro", "Operacional", "Suporte"]);
    expect(within(nav).getByRole("link", { name: "Início" }).getAttribute("aria-current")).toBe(
      "page",
    );
    expect(screen.getByRole("img", { name: "VEXUL Zaduza Duzivuzed" })).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Início");
    expect(screen.getByText("Conectado à internet · visualização")).toBeTruthy();

    await waitFor(
      () => expect(screen.getByText("Vendas hoje").nextElementSibling?.textContent).toBe("2"),
      WAIT,
    );
    expect(
      screen.getByText("Total vendido hoje").nextElementSibling?.textContent?.replace(/\s/g, " "),
    ).toBe("R$ 30,50");
    expect(
      screen.getByText("Pedidos em aberto", { selector: "dt" }).nextElementSibling?.textContent,
    ).toBe("1");

    await stored_shortcuts_shown();
    const cards = document.querySelectorAll<HTMLButtonElement>(".home-card");
    expect(card_texts()).toEqual(STORED_CARDS);
    expect([...cards].filter((c) => c.disabled).map((c) => c.textContent)).toEqual([
      "Novo produtoF6",
    ]);
  });

  it("opens PDV windows from the function keys and shows a failed open in the error line", async () => {
    let refuse = "";
    const fake = await open_main(
      main_handlers(false, { pdv_open: () => (refuse ? Promise.reject(refuse) : null) }),
    );
    await stored_shortcuts_shown();

    fireEvent.keyDown(document.body, { key: "F3" });
    fireEvent.keyDown(document.body, { key: "F6" }); // not an administrator: nothing happens
    fireEvent.keyDown(document.body, { key: "F2", repeat: true }); // a held key is left to the shell
    expect(calls_of(fake, "pdv_open").map((c) => c.args)).toEqual([
      { mode: "sale", entity: null },
      { mode: "rapid", entity: null },
    ]);

    refuse = "Feche uma janela do PDV antes de abrir outra";
    fireEvent.keyDown(document.body, { key: "F4" });
    expect(
      (
        await screen.findByText("Feche uma janela do PDV antes de abrir outra", {}, WAIT)
      ).getAttribute("role"),
    ).toBe("alert");
    refuse = "";
    fireEvent.click(screen.getByText("Nova venda"));
    await waitFor(
      () => expect(screen.queryByText("Feche uma janela do PDV antes de abrir outra")).toBeNull(),
      WAIT,
    );
    expect(calls_of(fake, "pdv_open")).toHaveLength(4);
  });

  it("dims while a PDV window is open and relays native events into the page", async () => {
    const fake = await open_main(main_handlers());
    await stored_shortcuts_shown();
    const relayed: EventName[] = [
      "vexul-pdv-overlay",
      "vexul-product-changed",
      "vexul-outbox-changed",
    ];
    await waitFor(
      () => expect(relayed.map((event) => fake.listeners(event))).toEqual([1, 1, 1]),
      WAIT,
    );
    const layer = started!.dimmer.layer;
    act(() => fake.emit("vexul-pdv-overlay", { label: "pdv-sale-1", open: true }));
    expect(layer.hidden).toBe(false);
    act(() => fake.emit("vexul-pdv-overlay", { label: "pdv-sale-1", open: false }));
    expect(layer.hidden).toBe(true);

    const details: unknown[] = [];
    const record = (event: Event) => details.push((event as CustomEvent).detail);
    window.addEventListener("vexul-product-changed", record);
    act(() => fake.emit("vexul-product-changed", { store: STORE, product: "p" }));
    window.removeEventListener("vexul-product-changed", record);
    expect(details).toEqual([{ store: STORE, product: "p" }]);

    expect(calls_of(fake, "ux_read")).toHaveLength(1);
    act(() => fake.emit("vexul-outbox-changed"));
    await waitFor(() => expect(calls_of(fake, "ux_read")).toHaveLength(2), WAIT);
  });

  it("edits the shortcuts, keeps the attempt across a failed save and saves the same operation again", async () => {
    let refuse = true;
    const fake = await open_main(
      main_handlers(true, {
        ux_save: () =>
          refuse ? Promise.reject("Configuração mudou em outra janela; recarregue") : null,
      }),
    );
    await stored_shortcuts_shown();
    expect(calls_of(fake, "ux_read")).toHaveLength(1);
    fireEvent.click(screen.getByText("Editar atalhos"));
    const slots = () =>
      [1, 2, 3, 4, 5, 6].map(
        (n) => (screen.getByLabelText(`Atalho ${n}`) as HTMLSelectElement).value,
      );
    expect(slots()).toEqual(STORED_SHORTCUTS);
    fireEvent.change(screen.getByLabelText("Atalho 2"), { target: { value: "missing" } });
    expect(slots()).toEqual(["order", "missing", "product", "orders", "sale", "cash"]);

    fireEvent.keyDown(document.body, { key: "F3" }); // function keys do nothing while editing
    fireEvent.click(screen.getByText("Salvar atalhos"));
    expect(
      (
        await screen.findByText("Configuração mudou em outra janela; recarregue", {}, WAIT)
      ).getAttribute("role"),
    ).toBe("alert");
    expect(slots()).toEqual(["order", "missing", "product", "orders", "sale", "cash"]);

    const outbox: Event[] = [];
    const record = (event: Event) => outbox.push(event);
    window.addEventListener("vexul-outbox-changed", record);
    refuse = false;
    fireEvent.click(screen.getByText("Salvar atalhos"));
    await screen.findByText("Editar atalhos", {}, WAIT);
    window.removeEventListener("vexul-outbox-changed", record);

    const saves = calls_of(fake, "ux_save").map((c) => c.args);
    expect(saves).toHaveLength(2);
    expect(saves[0]).toEqual({
      store: STORE,
      key: `shortcuts:${OPERATOR}`,
      operation: saves[0].operation,
      expected: 2,
      document: { shortcuts: ["order", "missing", "product", "orders", "sale", "cash"] },
    });
    expect(saves[1].operation).toBe(saves[0].operation);
    expect(outbox).toHaveLength(1);
    expect(calls_of(fake, "pdv_open")).toHaveLength(0);
  });

  it("goes to Vendas from a start-screen card and opens the open orders tab there", async () => {
    await open_main(main_handlers(true));
    await stored_shortcuts_shown();
    fireEvent.click(screen.getByText("Pedidos em aberto", { selector: ".home-card-label" }));
    await screen.findByRole("toolbar", { name: "Ações de vendas" }, WAIT);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Pedidos em Aberto");
    expect(sessionStorage.getItem("vexul-navigation")).toBeNull();
    expect(screen.getByText("Conectado à internet")).toBeTruthy();

    fireEvent.keyDown(document.body, { key: "F5" });
    await waitFor(
      () => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Novo Orçamento"),
      WAIT,
    );
  });

  it("shows the products module bar, follows a settings request and the shell pages", async () => {
    await open_main(main_handlers(true));
    await screen.findByText("Acesso rápido", {}, WAIT);
    fireEvent.click(screen.getByRole("link", { name: "Produtos" }));
    const bar = await screen.findByRole("navigation", { name: "Módulos de produtos" }, WAIT);
    expect(within(bar).getAllByRole("button")).toHaveLength(6);
    expect(within(bar).getByText("Lista de Produtos").getAttribute("aria-current")).toBe("page");

    // The section's own link clears the page: the page grid of the section.
    fireEvent.click(screen.getByRole("link", { name: "Produtos" }));
    expect(screen.getByRole("heading", { name: "Áreas de Produtos" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Pesquisar áreas"), { target: { value: "CAT" } });
    expect([...document.querySelectorAll(".page-card strong")].map((c) => c.textContent)).toEqual([
      "Categorias",
    ]);
    fireEvent.change(screen.getByLabelText("Pesquisar áreas"), { target: { value: "xyz" } });
    expect(screen.getByText("Nenhuma área encontrada.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Pesquisar áreas"), { target: { value: "marc" } });
    fireEvent.click(screen.getByText("Marcas"));
    expect(
      within(screen.getByRole("navigation", { name: "Módulos de produtos" }))
        .getByText("Marcas")
        .getAttribute("aria-current"),
    ).toBe("page");

    sessionStorage.setItem("vexul-navigation", "Marcas");
    act(() => request_settings_tile("Impressoras"));
    expect(sessionStorage.getItem("vexul-navigation")).toBeNull();
    expect(take_settings_tile()).toBe("Impressoras");
    await waitFor(
      () =>
        expect(screen.getByRole("heading", { level: 1 }).textContent).toContain("Configurações"),
      WAIT,
    );
    fireEvent.click(screen.getByRole("button", { name: "Financeiro" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Financeiro");
  });

  it("shows an unseen support answer in the header until its ticket is opened from the notifications", async () => {
    localStorage.clear();
    // The page shows the whole conversation: the last answer is on screen as soon as it is drawn.
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(private readonly report: IntersectionObserverCallback) {}
        observe(target: Element) {
          this.report(
            [{ target, isIntersecting: true } as IntersectionObserverEntry],
            this as unknown as IntersectionObserver,
          );
        }
        disconnect() {}
      },
    );
    onTestFinished(() => void vi.unstubAllGlobals());
    const ticket = {
      key: "t-1",
      revision: 1,
      document: {
        subject: "Impressora",
        description: "Não imprime",
        kind: "technical",
        priority: "high",
        page: "Vendas",
        attachments: [],
        status: "open",
        state: "confirmed",
        protocol: "VEXUL-0001",
        operator: OPERATOR,
        terminal: "term",
        created_at: today_at(9),
        created_order: 1,
        responses: [{ text: "Reinicie a impressora", date: today_at(10) }],
        client_messages: [],
      },
    };
    const fake = await open_main(
      main_handlers(false, {
        patch30_read: (args) =>
          args.scope === "support"
            ? { profile_sync: null, rows: [ticket], terminal: "term", transport: "queued" }
            : Promise.reject("Escopo inválido"),
      }),
    );
    const badge = await screen.findByLabelText("1 chamados com nova resposta", {}, WAIT);
    expect(badge.textContent).toBe("1");
    expect(screen.getByRole("img", { name: "Resposta de suporte não lida" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Notificações" }));
    const dialog = screen.getByRole("dialog", { name: "Notificações" });
    expect(within(dialog).queryByText("Nenhuma notificação disponível.")).toBeNull();
    const notice = within(dialog).getByRole("button", { name: /Nova resposta do Suporte VEXUL/ });
    expect(notice.textContent).toBe("Nova resposta do Suporte VEXULVEXUL-0001 — Impressora");
    fireEvent.click(notice);

    const messages = await screen.findByRole("list", { name: "Mensagens do chamado" }, WAIT);
    expect(within(messages).getByText("Reinicie a impressora")).toBeTruthy();
    await waitFor(
      () => expect(screen.queryByLabelText("1 chamados com nova resposta")).toBeNull(),
      WAIT,
    );
    expect(screen.queryByRole("img", { name: "Resposta de suporte não lida" })).toBeNull();
    expect(calls_of(fake, "patch30_read").every((c) => c.args.scope === "support")).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Notificações" }));
    expect(
      within(screen.getByRole("dialog", { name: "Notificações" })).getByText(
        "Nenhuma notificação disponível.",
      ),
    ).toBeTruthy();
  });

  it("shows the session check failure as one line", async () => {
    await open_main({ local_session: () => Promise.reject("Sessão indisponível") });
    const line = await screen.findByText("Não foi possível verificar a sessão nativa.", {}, WAIT);
    expect(line.getAttribute("role")).toBe("alert");
  });
});

describe("secondary windows", WINDOW_TEST, () => {
  it("relay the change events without detail and show their own root", async () => {
    const fake = await open_main({}, "?pdv=rapid&operation=op-1");
    await screen.findByRole("heading", { name: "PDV Rápido" }, WAIT);
    expect(screen.queryByRole("navigation", { name: "Menu principal" })).toBeNull();
    await waitFor(() => expect(fake.listeners("vexul-sync-result")).toBe(1), WAIT);
    const seen: Array<[string, unknown]> = [];
    const record = (event: Event) => seen.push([event.type, (event as CustomEvent).detail]);
    for (const name of ["vexul-local-session-changed", "vexul-outbox-changed", "vexul-sync-result"])
      window.addEventListener(name, record);
    fake.emit("vexul-local-session-changed");
    fake.emit("vexul-sync-result", { pushed: 1 });
    for (const name of ["vexul-local-session-changed", "vexul-outbox-changed", "vexul-sync-result"])
      window.removeEventListener(name, record);
    expect(seen).toEqual([
      ["vexul-local-session-changed", null],
      ["vexul-sync-result", null],
    ]);
    expect(fake.listeners("vexul-product-changed")).toBe(1);
    expect(fake.listeners("vexul-pdv-overlay")).toBe(1);
  });
});
