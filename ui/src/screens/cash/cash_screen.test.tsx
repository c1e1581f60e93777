import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flush_promises, install_fake_native, remove_fake_native } from "../../test/fake_native";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import CashScreen from "./screen";
import { set_online_token_source } from "../../domain/cash/access";
import { CashClosedGuard, CashIndicator } from "../../domain/cash/cash_indicator";
import { cash_state_of } from "../../domain/cash/cash_fixture";
import { read_overview } from "../../domain/cash/model";
import { opening_refusal } from "../../domain/cash/opening_dialog";
import { OVERVIEW_INTERVAL_MS } from "../../domain/cash/readers";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const TERMINAL = "7e1a0000-0000-4000-8000-000000000001";
const SESSION = "a1111111-1111-4111-8111-111111111111";
const PENDING_CLOSING = "Função ainda não disponível nesta versão: cash_closing";

const session_view = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: "o",
  admin: true,
  profileRole: "admin" as const,
};

const spaces = (text: string | null | undefined) => (text ?? "").replace(/\s/g, " ");

afterEach(() => {
  cleanup();
  remove_fake_native();
  set_online_token_source(async () => null);
  vi.useRealTimers();
});

function summary(over: Record<string, unknown> = {}) {
  return {
    opening_cents: 10000,
    sales_cents: 4550,
    received_cents: 4550,
    cash_cents: 13200,
    supply_cents: 2500,
    withdrawal_cents: 1800,
    sale_count: 3,
    mixed_count: 1,
    advance_cents: 0,
    receipts: { cash: 2500, pix: 2050 },
    ...over,
  };
}

function session(status: string, over: Record<string, unknown> = {}) {
  return {
    id: SESSION,
    terminal_id: TERMINAL,
    status,
    revision: 3,
    opened_at: "2026-05-01T12:00:00Z",
    review_reason: "",
    summary: summary(),
    bank_summary: {
      receipts: { pix: 2050 },
      pending_receipts: {},
      refund_receipts: {},
      local_cents: 2050,
      confirmed_cents: 2050,
      pending_cents: 0,
    },
    card_summary: { gross_cents: 0, net_cents: 0, fee_cents: 0, methods: {} },
    bank_check: null,
    ...over,
  };
}

function overview(state: "open" | "closed" | "review") {
  const sessions =
    state === "open"
      ? [session("open")]
      : state === "review"
        ? [session("review", { review_reason: "cash_conflict" })]
        : [
            session("closed", {
              closed_at: "2026-05-01T22:00:00Z",
              difference_cents: -150,
              counted_cents: 13050,
            }),
          ];
  return {
    configuration: { terminal_id: TERMINAL, revision: 1, model: "single" },
    terminal: TERMINAL,
    terminals: [{ id: TERMINAL, name: "Caixa <b>Frente</b>" }],
    active: state === "open" ? sessions[0] : null,
    sessions,
    closing: null,
    issues:
      state === "review"
        ? [
            {
              state: "conflict",
              error: "cash_conflict",
              event: { action: "withdrawal", operation: "0c0c0001" },
            },
            { state: "pending", error: null, event: { action: "supply", operation: "0c0c0002" } },
          ]
        : [],
  };
}

const movements = [
  {
    id: "m2",
    operation_id: "0c0c0002-0000-4000-8000-000000000002",
    kind: "supply",
    description: "Troco <img src=x>",
    occurred_at: "2026-05-01T13:05:00Z",
    terminal_id: TERMINAL,
    components: { cash: 2500 },
    mixed: false,
    sale_id: null,
  },
  {
    id: "m1",
    operation_id: "0c0c0001-0000-4000-8000-000000000001",
    kind: "withdrawal",
    description: "Cofre",
    occurred_at: "2026-05-01T13:00:00Z",
    terminal_id: "9f8e7d6c-0000-4000-8000-000000000009",
    components: { cash: -1800 },
    mixed: false,
    sale_id: null,
  },
];

const allowed = () => ({
  kind: "user",
  id: "o",
  revision: 1,
  document: { active: true, role: "admin", permissions: { "cash.manage": true } },
});

function install(state: "open" | "closed" | "review", extra: Record<string, unknown> = {}) {
  return install_fake_native({
    operational_access: allowed,
    cash_read: () => overview(state),
    cash_state: () => cash_state_of(overview(state)),
    cash_details: () => ({ ...session(state === "open" ? "open" : "closed"), movements }),
    ...extra,
  });
}

function show(openOnArrival = false) {
  return render(<CashScreen session={session_view} openOnArrival={openOnArrival} />);
}

describe("cash home", WINDOW_TEST, () => {
  it("open: the chip, the four cards, the receipts and the session's movements", async () => {
    install("open");
    show();
    expect(await screen.findByText("CAIXA ABERTO", undefined, WAIT)).toBeTruthy();
    const card = (label: string) => spaces(screen.getByRole("region", { name: label }).textContent);
    expect(card("Vendas")).toBe("VendasR$ 45,503 vendas vinculadas");
    expect(card("Dinheiro em Caixa")).toBe("Dinheiro em CaixaR$ 132,00Valor físico esperado");
    expect(card("Entradas")).toBe("EntradasR$ 25,00Suprimentos · sem faturamento");
    expect(card("Saídas")).toBe("SaídasR$ 18,00Sangrias em dinheiro");
    expect(
      screen.getByText("1 vendas mistas · valores distribuídos nas formas acima"),
    ).toBeTruthy();
    // The terminal's name is shown as text, markup included.
    expect(screen.getByText(/· Caixa <b>Frente<\/b>$/)).toBeTruthy();
    const list = await screen.findByRole("region", { name: "Movimentações" }, WAIT);
    const rows = await within(list).findAllByRole("row", undefined, WAIT);
    expect(rows.map((r) => spaces(r.textContent))).toEqual([
      "HoraTipoDescriçãoFormaTerminalValor",
      "10:05SuprimentoTroco <img src=x>DinheiroCaixa <b>Frente</b>+ R$ 25,00",
      "10:00SangriaCofreDinheiroTerminal 9f8e7d6c-R$ 18,00",
    ]);
    expect(rows[1]!.getAttribute("title")).toBe("Operação 0c0c0002-0000-4000-8000-000000000002");
    expect(list.querySelector("img")).toBeNull();
    expect(screen.getByRole("button", { name: "SANGRIA" }).hasAttribute("disabled")).toBe(false);
  });

  it("closed: the last closing and the opening button", async () => {
    install("closed");
    show();
    expect(await screen.findByText("CAIXA FECHADO", undefined, WAIT)).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Caixa fechado" })).toBeTruthy();
    expect(screen.getByText("Último fechamento: 01/05/2026, 19:00")).toBeTruthy();
    expect(screen.getByText("Caixa compartilhado: Caixa <b>Frente</b>")).toBeTruthy();
    expect(screen.getByRole("button", { name: "ABRIR CAIXA" }).hasAttribute("disabled")).toBe(
      false,
    );
    expect(spaces(screen.getByRole("region", { name: "Movimento atual" }).textContent)).toContain(
      "Diferença do último fechamento-R$ 1,50",
    );
  });

  it("review: the alert with the blocked operations, no opening", async () => {
    install("review");
    show();
    expect(await screen.findByText("CAIXA EM REVISÃO", undefined, WAIT)).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Caixa aguardando revisão" })).toBeTruthy();
    expect(screen.getByText("1 operações aguardando sincronização.")).toBeTruthy();
    const alert = screen.getByText("Revisão financeira necessária").closest("[role=alert]");
    expect(spaces(alert?.textContent)).toContain("withdrawal · cash_conflict · 0c0c0001");
    expect(spaces(alert?.textContent)).not.toContain("supply");
    expect(screen.getByRole("button", { name: "ABRIR CAIXA" }).hasAttribute("disabled")).toBe(true);
  });

  it("refuses before reading without cash.manage", async () => {
    const fake = install("open", {
      operational_access: () => ({
        document: { active: true, permissions: { "sales.write": true } },
      }),
    });
    show();
    expect(
      await screen.findByText(
        "Sem permissão para consultar ou movimentar o caixa.",
        undefined,
        WAIT,
      ),
    ).toBeTruthy();
    expect(fake.calls.some((c) => c.command === "cash_read")).toBe(false);
  });

  it("drops an older answer that arrives after a newer one", async () => {
    const answers: Array<(value: unknown) => void> = [];
    install("open", {
      cash_read: () => new Promise((resolve) => answers.push(resolve)),
    });
    show();
    await waitFor(() => expect(answers.length).toBe(1), WAIT);
    act(() => window.dispatchEvent(new CustomEvent("vexul-cash-changed")));
    await waitFor(() => expect(answers.length).toBe(2), WAIT);
    await act(async () => {
      answers[1]!(overview("closed"));
      await flush_promises();
    });
    expect(screen.getByText("CAIXA FECHADO")).toBeTruthy();
    await act(async () => {
      answers[0]!(overview("open"));
      await flush_promises();
    });
    expect(screen.getByText("CAIXA FECHADO")).toBeTruthy();
    expect(screen.queryByText("CAIXA ABERTO")).toBeNull();
  });

  it("reads again every 15 seconds and on the change events", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const fake = install("open");
    show();
    await screen.findByText("CAIXA ABERTO", undefined, WAIT);
    const reads = () => fake.calls.filter((c) => c.command === "cash_read").length;
    const first = reads();
    await act(async () => {
      vi.advanceTimersByTime(OVERVIEW_INTERVAL_MS);
      await flush_promises();
    });
    expect(reads()).toBe(first + 1);
    await act(async () => {
      window.dispatchEvent(new CustomEvent("vexul-sync-result"));
      await flush_promises();
    });
    expect(reads()).toBe(first + 2);
  });
});

async function open_drawer(name: "SANGRIA" | "SUPRIMENTO") {
  fireEvent.click(await screen.findByRole("button", { name }, WAIT));
  return screen.findByRole("dialog", undefined, WAIT);
}

describe("history", WINDOW_TEST, () => {
  it("a session's details open the search of that session's sales", async () => {
    const sold = (id: string, cash_session_id: string, customer: string) => ({
      id,
      commercial_number: null,
      sync_status: "synced",
      sync_wait_reason: null,
      occurred_at: "2026-05-01T15:00:00.000Z",
      status: "completed",
      customer,
      custom_fields: [],
      notes: "",
      total_cents: 1000,
      total_discount_cents: 0,
      cash_session_id,
      terminal_id: TERMINAL,
      operator_id: "o",
      sale_items: [],
      payments: [{ method: "cash", amount_cents: 1000, tendered_cents: 1000, change_cents: 0 }],
    });
    const native = install("closed", {
      sale_history: () => [
        sold("5a1e0001-0000-4000-8000-000000000001", SESSION, "CLIENTE DESTA SESSAO"),
        sold(
          "5a1e0002-0000-4000-8000-000000000002",
          "a2222222-2222-4222-8222-222222222222",
          "DE OUTRA SESSAO",
        ),
      ],
    });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "HISTÓRICO" }, WAIT));
    fireEvent.click(await screen.findByRole("button", { name: "Detalhes" }, WAIT));
    const details = await screen.findByRole("dialog", { name: "Detalhes do Caixa" }, WAIT);
    fireEvent.click(within(details).getByRole("button", { name: "Ver vendas desta sessão" }));
    const search = await screen.findByRole("dialog", { name: "Buscar vendas finalizadas" }, WAIT);
    expect(await within(search).findByText(/CLIENTE DESTA SESSAO/, undefined, WAIT)).toBeTruthy();
    expect(within(search).queryByText(/DE OUTRA SESSAO/)).toBeNull();
    expect(native.calls.filter((c) => c.command === "sale_history").map((c) => c.args)).toEqual([
      { store: STORE },
    ]);
  });
});

describe("withdrawal and supply", WINDOW_TEST, () => {
  it("checks the amount and the reason before the confirmation stage", async () => {
    install("open");
    show();
    const dialog = await open_drawer("SANGRIA");
    expect(within(dialog).getByRole("heading", { name: "Nova Sangria" })).toBeTruthy();
    const amount = within(dialog).getByLabelText("Valor");
    const press = () =>
      fireEvent.click(within(dialog).getByRole("button", { name: "Conferir movimentação" }));
    fireEvent.change(amount, { target: { value: "0,00" } });
    press();
    expect(within(dialog).getByRole("alert").textContent).toBe("Informe um valor válido.");
    fireEvent.change(amount, { target: { value: "1,234" } });
    press();
    expect(within(dialog).getByRole("alert").textContent).toBe("Informe um valor válido.");
    fireEvent.change(amount, { target: { value: "12,00" } });
    fireEvent.change(within(dialog).getByLabelText("Motivo/Descrição"), {
      target: { value: "   " },
    });
    press();
    expect(within(dialog).getByRole("alert").textContent).toBe("Informe o motivo da movimentação.");
    fireEvent.change(within(dialog).getByLabelText("Motivo/Descrição"), {
      target: { value: "Cofre" },
    });
    press();
    expect(within(dialog).getByText("Confirmar movimentação?")).toBeTruthy();
    expect(spaces(within(dialog).getByText(/· Cofre$/).textContent)).toBe("R$ 12,00 · Cofre");
    expect((amount as HTMLInputElement).disabled).toBe(true);
  });

  it("a retry after a failure sends the same operation; success raises the events", async () => {
    let fail = true;
    const fake = install("open", {
      cash_commit: () => {
        if (fail) {
          fail = false;
          return Promise.reject("Banco indisponível");
        }
        return { accepted: true, duplicate: false, session: SESSION };
      },
    });
    const raised: string[] = [];
    for (const name of [
      "vexul-cash-changed",
      "vexul-card-fees-changed",
      "vexul-finance-changed",
      "vexul-outbox-changed",
    ]) {
      window.addEventListener(name, () => raised.push(name));
    }
    show();
    const dialog = await open_drawer("SUPRIMENTO");
    fireEvent.change(within(dialog).getByLabelText("Valor"), { target: { value: "R$ 25" } });
    fireEvent.change(within(dialog).getByLabelText("Motivo/Descrição"), {
      target: { value: "Reforço" },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Conferir movimentação" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "CONFIRMAR" }));
    expect(await within(dialog).findByText("Banco indisponível", undefined, WAIT)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "CONFIRMAR" }));
    expect(await screen.findByText("Movimentação registrada.", undefined, WAIT)).toBeTruthy();
    const commits = fake.calls.filter((c) => c.command === "cash_commit");
    expect(commits).toHaveLength(2);
    const first = commits[0]!.args.command as Record<string, unknown>;
    expect(first).toMatchObject({
      action: "supply",
      session: SESSION,
      expected_revision: 3,
      document: { amount_cents: 2500, description: "Reforço" },
    });
    expect((commits[1]!.args.command as Record<string, unknown>).operation).toBe(first.operation);
    expect(raised).toEqual([
      "vexul-cash-changed",
      "vexul-card-fees-changed",
      "vexul-finance-changed",
      "vexul-outbox-changed",
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a command is refused before it is sent once the access is gone", async () => {
    const fake = install("open");
    show();
    const dialog = await open_drawer("SUPRIMENTO");
    fireEvent.change(within(dialog).getByLabelText("Valor"), { target: { value: "5" } });
    fireEvent.change(within(dialog).getByLabelText("Motivo/Descrição"), { target: { value: "x" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Conferir movimentação" }));
    fake.handlers.operational_access = () => ({
      document: { active: false, permissions: { "cash.manage": true } },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "CONFIRMAR" }));
    expect(
      await within(dialog).findByText(
        "Sem permissão para consultar ou movimentar o caixa.",
        undefined,
        WAIT,
      ),
    ).toBeTruthy();
    expect(fake.calls.some((c) => c.command === "cash_commit")).toBe(false);
  });

  it("reviewing the values drops the kept operation", async () => {
    const fake = install("open", { cash_commit: () => Promise.reject("Sessão de caixa alterada") });
    show();
    const dialog = await open_drawer("SUPRIMENTO");
    fireEvent.change(within(dialog).getByLabelText("Valor"), { target: { value: "5" } });
    fireEvent.change(within(dialog).getByLabelText("Motivo/Descrição"), { target: { value: "x" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Conferir movimentação" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "CONFIRMAR" }));
    await within(dialog).findByText("Sessão de caixa alterada", undefined, WAIT);
    fireEvent.click(within(dialog).getByRole("button", { name: "Revisar valores" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Conferir movimentação" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "CONFIRMAR" }));
    await waitFor(
      () => expect(fake.calls.filter((c) => c.command === "cash_commit")).toHaveLength(2),
      WAIT,
    );
    const [a, b] = fake.calls.filter((c) => c.command === "cash_commit");
    expect((a!.args.command as { operation: string }).operation).not.toBe(
      (b!.args.command as { operation: string }).operation,
    );
  });
});

describe("close dialog", WINDOW_TEST, () => {
  it("needs a comparable bank value before its confirmation stage", async () => {
    install("open");
    show();
    fireEvent.click(await screen.findByRole("button", { name: "FECHAR CAIXA" }, WAIT));
    const dialog = await screen.findByRole("dialog", undefined, WAIT);
    const press = () =>
      fireEvent.click(
        within(dialog).getByRole("button", { name: /Conferir fechamento|CONFIRMAR/ }),
      );
    fireEvent.change(within(dialog).getByLabelText("Dinheiro contado"), {
      target: { value: "0,00" },
    });
    press();
    expect(within(dialog).getByRole("alert").textContent).toBe(
      "Informe o valor conferido no banco e atualize os recebimentos.",
    );
    // PIX 20,50 and cards ticked with nothing to settle: the bank must hold exactly the PIX.
    fireEvent.change(within(dialog).getByLabelText("Valor do período conferido no banco"), {
      target: { value: "-0,50" },
    });
    press();
    expect(
      within(dialog)
        .getAllByRole("alert")
        .map((a) => a.textContent),
    ).toContain(
      "Valor bancário não comparável com os recebimentos deste caixa. Confira PIX e cartões pendentes; nenhuma taxa registrada.",
    );
    fireEvent.change(within(dialog).getByLabelText("Valor do período conferido no banco"), {
      target: { value: "20,00" },
    });
    expect(
      spaces(within(dialog).getByText(/^Diferença pendente de identificação/).textContent),
    ).toBe(
      "Diferença pendente de identificação: -R$ 0,50. Nenhuma taxa inventada para recebimentos não comparáveis.",
    );
    press();
    expect(within(dialog).getByText("Confirmar fechamento do caixa?")).toBeTruthy();
    press();
    expect(
      within(dialog).getByRole("region", { name: "Conferência do caixa compartilhado" }),
    ).toBeTruthy();
  });
});

describe("opening", WINDOW_TEST, () => {
  it("needs the online session, then sends the opening through the shared closing", async () => {
    const fake = install("closed", { cash_closing: () => Promise.reject(PENDING_CLOSING) });
    show(true);
    const dialog = await screen.findByRole("dialog", undefined, WAIT);
    expect(within(dialog).getByRole("heading", { name: "Abrir Caixa" })).toBeTruthy();
    const amount = within(dialog).getByLabelText(
      "Valor inicial / Fundo de troco",
    ) as HTMLInputElement;
    expect(amount.value).toBe("0,00");
    fireEvent.change(amount, { target: { value: "1,234" } });
    fireEvent.keyDown(amount, { key: "Enter" });
    expect(within(dialog).getByRole("alert").textContent).toBe(
      "Informe um valor inicial válido, inclusive R$ 0,00.",
    );
    fireEvent.change(amount, { target: { value: "150,00" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "ABRIR CAIXA" }));
    expect(
      await within(dialog).findByText(
        "Entre online para conferir o caixa. O caixa permanece aberto.",
        undefined,
        WAIT,
      ),
    ).toBeTruthy();
    expect(fake.calls.some((c) => c.command === "cash_closing")).toBe(false);
    expect(amount.disabled).toBe(true);

    set_online_token_source(async () => "token-online");
    fireEvent.click(within(dialog).getByRole("button", { name: "ABRIR CAIXA" }));
    expect(await within(dialog).findByText(PENDING_CLOSING, undefined, WAIT)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "ABRIR CAIXA" }));
    await waitFor(
      () => expect(fake.calls.filter((c) => c.command === "cash_closing")).toHaveLength(2),
      WAIT,
    );
    const [first, second] = fake.calls.filter((c) => c.command === "cash_closing");
    expect(first!.args).toMatchObject({
      store: STORE,
      token: "token-online",
      command: { action: "open", opening_cents: 15000 },
    });
    expect((second!.args.command as { session_id: string }).session_id).toBe(
      (first!.args.command as { session_id: string }).session_id,
    );
  });

  it("says why a session may not be opened here", () => {
    const other = "9f8e7d6c-0000-4000-8000-000000000009";
    const with_issue = {
      ...overview("closed"),
      issues: [{ state: "error", error: "x", event: { action: "supply", operation: "o" } }],
    };
    const cases: Array<[string, Record<string, unknown>, string | null]> = [
      ["the shared cash's own terminal", overview("closed"), null],
      [
        "a pending operation does not stop it",
        { ...overview("closed"), issues: [{ state: "pending" }] },
        null,
      ],
      ["already open", overview("open"), "O caixa já está aberto."],
      [
        "a session in review",
        overview("review"),
        "Existe uma sessão em revisão. Consulte o histórico.",
      ],
      ["an operation in error", with_issue, "Existe uma sessão em revisão. Consulte o histórico."],
      [
        "another terminal",
        { ...overview("closed"), terminal: other },
        "A abertura deve ser realizada no Terminal do Caixa compartilhado. Os demais terminais podem vender após receber a sessão aberta.",
      ],
      [
        "no configuration",
        { ...overview("closed"), configuration: null },
        "Configure o Terminal do Caixa compartilhado em Configurações > Caixa.",
      ],
    ];
    for (const [name, value, refusal] of cases) {
      expect([name, opening_refusal(read_overview(value))]).toEqual([name, refusal]);
    }
  });

  it("another terminal sees the notice and cannot open", async () => {
    const fake = install("closed", {
      cash_read: () => ({
        ...overview("closed"),
        terminal: "9f8e7d6c-0000-4000-8000-000000000009",
      }),
      cash_closing: () => ({ status: "accepted", session: { status: "open" } }),
    });
    set_online_token_source(async () => "t");
    show();
    fireEvent.click(await screen.findByRole("button", { name: "ABRIR CAIXA" }, WAIT));
    const dialog = await screen.findByRole("dialog", undefined, WAIT);
    expect(
      within(dialog).getByText(
        "A abertura deve ser realizada no Terminal do Caixa compartilhado. Os demais terminais podem vender após receber a sessão aberta.",
      ),
    ).toBeTruthy();
    const button = within(dialog).getByRole("button", { name: "ABRIR CAIXA" });
    expect(button.hasAttribute("disabled")).toBe(true);
    fireEvent.keyDown(within(dialog).getByLabelText("Valor inicial / Fundo de troco"), {
      key: "Enter",
    });
    await flush_promises();
    expect(fake.calls.some((c) => c.command === "cash_closing")).toBe(false);
  });

  it("an accepted open session closes the dialog", async () => {
    install("closed", {
      cash_closing: () => ({ status: "accepted", session: { status: "open" } }),
    });
    set_online_token_source(async () => "t");
    show();
    fireEvent.click(await screen.findByRole("button", { name: "ABRIR CAIXA" }, WAIT));
    const dialog = await screen.findByRole("dialog", undefined, WAIT);
    fireEvent.click(within(dialog).getByRole("button", { name: "ABRIR CAIXA" }));
    expect(
      await screen.findByText("Caixa aberto. Pronto para vender.", undefined, WAIT),
    ).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("pieces for the sale editor", WINDOW_TEST, () => {
  it.each([
    ["open", "Caixa aberto"],
    ["closed", "Caixa fechado"],
    ["review", "Caixa em revisão"],
  ] as const)("indicator for a %s cash", async (state, text) => {
    install(state);
    render(<CashIndicator store={STORE} />);
    expect(screen.getByRole("status").textContent).toBe("Consultando caixa…");
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(text), WAIT);
  });

  it("indicator on a read error, with the error as tooltip", async () => {
    install("open", { cash_state: () => Promise.reject("Banco indisponível") });
    render(<CashIndicator store={STORE} />);
    await waitFor(
      () => expect(screen.getByRole("status").textContent).toBe("Caixa indisponível"),
      WAIT,
    );
    expect(screen.getByRole("status").getAttribute("title")).toBe("Banco indisponível");
  });

  it("guard: back to the sale, or the opening dialog in its place", async () => {
    install("closed");
    const onClose = vi.fn();
    const { rerender } = render(
      <CashClosedGuard open store={STORE} onClose={onClose} onOpened={() => {}} />,
    );
    const guard = screen.getByRole("dialog");
    expect(
      within(guard).getByText("Os itens e informações da venda permanecem preenchidos."),
    ).toBeTruthy();
    fireEvent.click(within(guard).getByRole("button", { name: "VOLTAR À VENDA" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(<CashClosedGuard open store={STORE} onClose={onClose} onOpened={() => {}} />);
    fireEvent.click(
      within(screen.getByRole("dialog")).getByRole("button", { name: "ABRIR CAIXA" }),
    );
    expect(await screen.findByRole("heading", { name: "Abrir Caixa" }, WAIT)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Voltar" }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
