import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { EVENTS } from "../../kit/events";
import {
  install_fake_native,
  remove_fake_native,
  type CommandHandlers,
} from "../../test/fake_native";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import OpenOrders from "./open_orders";
import SavedQuotes from "./saved_quotes";
import { sale_row_view } from "../../domain/print/document_view";
import { cash_link_text, date_or_raw, OrderConsultDialog } from "./order_consult";
import { field_labels, field_values, type OrderHead } from "../../domain/sales/order_heads";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const ORDER = "0d000000-0000-4000-8000-000000000001";
const session = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: "o",
  admin: true,
  profileRole: "admin" as const,
};
const PENDING = (command: string) => `Função ainda não disponível nesta versão: ${command}`;

const order = (over: Partial<OrderHead> = {}, doc: Partial<OrderHead["document"]> = {}) =>
  ({
    entity_id: ORDER,
    entity_kind: "order",
    revision: 4,
    commercial_number: 7,
    sync_status: "synced",
    sync_error: null,
    cash_session_id: "a1111111-1111-4111-8111-111111111111",
    cash_session_closed: false,
    ...over,
    document: {
      occurred_at: "2026-05-01T15:00:00.000Z",
      customer: "ANA",
      custom_fields: [
        { key: "field1", label: "MOTO", kind: "text", value: "CG 160" },
        { key: "field2", label: "PLACA", kind: "text", value: "" },
        { key: "field3", label: "Telefone", kind: "phone", value: "(11) 98765-4321" },
      ],
      items: [
        {
          id: "i1",
          name: "GRAXA",
          storage_location: "A3",
          quantity_milliunits: 1500,
          unit: "kg",
          unit_price_cents: 1000,
          discount_cents: 100,
        },
      ],
      total_cents: 1400,
      total_discount_cents: 0,
      notes: "",
      status: "open",
      stock_commitment_version: 1,
      ...doc,
    },
  }) as OrderHead;

const settings = {
  settings: {
    revision: 1,
    document: {
      fields: [
        { key: "field1", label: "MOTO", kind: "text" },
        { key: "field2", label: "PLACA", kind: "text" },
        { key: "field3", label: "Telefone", kind: "phone" },
      ],
    },
  },
};

afterEach(() => {
  cleanup();
  remove_fake_native();
});

describe("the orders' custom fields", () => {
  it.each<[string, unknown, string[]]>([
    ["no settings read yet", null, ["CAMPO EDITÁVEL 01", "CAMPO EDITÁVEL 02", "TELEFONE"]],
    ["the store's labels, the third always TELEFONE", settings, ["MOTO", "PLACA", "TELEFONE"]],
    [
      "a blank label keeps its default",
      { settings: { document: { fields: [{ key: "field1", label: "  " }] } } },
      ["CAMPO EDITÁVEL 01", "CAMPO EDITÁVEL 02", "TELEFONE"],
    ],
  ])("labels: %s", (_name, answer, labels) => {
    expect(field_labels(answer)).toEqual(labels);
  });

  it.each<[string, Partial<OrderHead["document"]>, string[]]>([
    ["by key", {}, ["CG 160", "", "(11) 98765-4321"]],
    [
      "a document from before custom fields",
      { custom_fields: undefined, motorcycle: "BIZ", plate: "ABC1D23" },
      ["BIZ", "ABC1D23", ""],
    ],
  ])("values: %s", (_name, doc, values) => {
    expect(field_values(order({}, doc).document)).toEqual(values);
  });
});

describe("Consulta do pedido", WINDOW_TEST, () => {
  it.each<[string, unknown, string]>([
    ["no date", undefined, "—"],
    ["a stored text that is no date", "ontem à tarde", "ontem à tarde"],
    ["an instant, in the shop's time", "2026-05-01T15:00:00.000Z", "01/05/2026, 12:00"],
  ])("original date: %s", (_name, value, shown) => {
    expect(date_or_raw(value)).toBe(shown);
  });

  it.each<[string, Partial<OrderHead>, string]>([
    ["a session still open", {}, "Caixa de origem em aberto"],
    ["a closed session", { cash_session_closed: true }, "Encerrado com o fechamento"],
    ["no session", { cash_session_id: null }, "Não registrado no documento histórico"],
  ])("cash link: %s", (_name, over, text) => {
    expect(cash_link_text(order(over))).toBe(text);
  });

  it.each<[string, Partial<OrderHead["document"]>, string[], string[]]>([
    [
      "a converted order",
      { status: "converted", notes: "ENTREGAR À TARDE" },
      ["Status: Finalização em revisão", "Observações: ENTREGAR À TARDE"],
      ["Cancelamento:"],
    ],
    [
      "a cancelled order without its audit",
      {
        status: "cancelled",
        cancelled_at: "2026-05-02T13:30:00.000Z",
        cancellation_reason: "DESISTIU",
      },
      [
        "Status: Cancelado",
        "Cancelamento: 02/05/2026, 10:30",
        "Responsável: Consultar auditoria do pedido",
        "Terminal: Consultar auditoria do pedido",
        "DESISTIU",
      ],
      [],
    ],
    [
      "a cancelled order with its audit",
      { status: "cancelled", cancelled_by: "MARIA", cancelled_terminal: "CAIXA 2" },
      ["Cancelamento: —", "Responsável: MARIA", "Terminal: CAIXA 2"],
      [],
    ],
  ])("%s", async (_name, doc, shown, absent) => {
    install_fake_native({
      order_advances_read: () => Promise.reject(PENDING("order_advances_read")),
    });
    render(
      <OrderConsultDialog
        session={session}
        head={order({}, doc)}
        labels={["MOTO", "PLACA", "TELEFONE"]}
        onClose={() => {}}
      />,
    );
    const dialog = screen.getByRole("dialog", { name: "Consulta do pedido" });
    for (const text of [
      "Pedido: 07",
      "Vínculo com caixa: Caixa de origem em aberto",
      "Data original: 01/05/2026, 12:00",
      "Cliente: ANA",
      "MOTO: CG 160",
      "PLACA: —",
      "TELEFONE: (11) 98765-4321",
      "Desconto total: R$ 0,00",
      "Total: R$ 14,00",
      ...shown,
    ])
      expect(within(dialog).getByText(text)).toBeTruthy();
    for (const text of absent)
      expect(within(dialog).queryByText(text, { exact: false })).toBeNull();
    const row = within(dialog).getByText("GRAXA").closest("tr") as HTMLElement;
    expect(
      [...row.querySelectorAll("td")].map((td) => td.textContent?.replace(/\s/g, " ")),
    ).toEqual(["GRAXA", "A3", "1,5 kg", "R$ 10,00", "R$ 1,00"]);
    // The advances panel tells the refusal of its read; nothing is assumed in its place.
    expect(await within(dialog).findByText(PENDING("order_advances_read"), {}, WAIT)).toBeTruthy();
    expect(within(dialog).queryByText("Saldo")).toBeNull();
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    [
      "money held, part of it not yet confirmed",
      { available_cents: 500, confirmed_cents: 300, count: 2 },
      [
        "Recebidos / crédito",
        "R$ 9,00",
        "2 pagamento(s)",
        "Confirmado na Central: R$ 3,00. Há registros locais pendentes.",
      ],
    ],
    [
      "more than the total",
      { available_cents: 2000, confirmed_cents: 2000, count: 1 },
      ["R$ 0,00", "Excedente: R$ 6,00. Regularize por devolução ou crédito."],
    ],
    [
      "settled by a finalisation not yet synced",
      {
        available_cents: 1400,
        confirmed_cents: 1400,
        count: 1,
        settled: true,
        settlement_sync_state: "pending",
      },
      [
        "Sinais aplicados",
        "Abatimento registrado localmente. Confira a sincronização da finalização.",
      ],
    ],
  ])("the advances panel: %s", async (_name, snapshot, shown) => {
    install_fake_native({ order_advances_read: () => ({ snapshot, components: [] }) });
    render(<OrderConsultDialog session={session} head={order()} labels={[]} onClose={() => {}} />);
    const panel = await screen.findByRole(
      "region",
      { name: "Sinais e pagamentos recebidos" },
      WAIT,
    );
    await within(panel).findByText(shown[0], {}, WAIT);
    for (const text of shown) expect(within(panel).getByText(text)).toBeTruthy();
  });
});

const handlers = (heads: () => OrderHead[], over: CommandHandlers = {}): CommandHandlers => ({
  pdv_orders: () => heads(),
  ux_read: () => settings,
  pdv_open: () => null,
  print_open: () => null,
  order_advances_read: () => ({ snapshot: { available_cents: 0 } }),
  patch30_read: () => Promise.reject(PENDING("patch30_read")),
  whatsapp_open: () => Promise.reject(PENDING("whatsapp_open")),
  ...over,
});

const row_of = async (text: string) =>
  (await screen.findByText(text, {}, WAIT)).closest("tr") as HTMLElement;

describe("Pedidos em Aberto", WINDOW_TEST, () => {
  it("shows the store's field columns; a double click opens an open order and consults a locked one", async () => {
    const converted = order(
      { entity_id: "0d000000-0000-4000-8000-000000000002", commercial_number: 8 },
      { status: "converted", customer: "BETO" },
    );
    const fake = install_fake_native(handlers(() => [order(), converted]));
    render(<OpenOrders session={session} />);
    await screen.findByRole("columnheader", { name: "PLACA" }, WAIT);
    expect(screen.getAllByRole("columnheader").map((h) => h.textContent)).toEqual([
      "NUM. PEDIDO",
      "Cliente",
      "MOTO",
      "PLACA",
      "TELEFONE",
      "Total",
      "Status",
      "Ações",
    ]);
    const open_row = await row_of("ANA");
    // A double click on a control belongs to the control.
    fireEvent.doubleClick(within(open_row).getByRole("button", { name: "A4" }));
    expect(fake.calls.some((c) => c.command === "pdv_open")).toBe(false);
    fireEvent.doubleClick(within(open_row).getByText("CG 160"));
    await waitFor(
      () =>
        expect(fake.calls.find((c) => c.command === "pdv_open")?.args).toEqual({
          mode: "order",
          entity: ORDER,
        }),
      WAIT,
    );
    const locked = await row_of("BETO");
    expect(within(locked).getByRole("button", { name: "Editar pedido" })).toHaveProperty(
      "disabled",
      true,
    );
    fireEvent.doubleClick(within(locked).getByText("BETO"));
    const dialog = await screen.findByRole("dialog", { name: "Consulta do pedido" }, WAIT);
    expect(within(dialog).getByText("Pedido: 08")).toBeTruthy();
    expect(fake.calls.filter((c) => c.command === "pdv_open")).toHaveLength(1);
  });

  it("reprints, A4 and WhatsApp reach their commands; a pending command shows its refusal", async () => {
    const fake = install_fake_native(handlers(() => [order()]));
    render(<OpenOrders session={session} />);
    const row = await row_of("ANA");
    fireEvent.click(within(row).getByRole("button", { name: "Imprimir pedido" }));
    await waitFor(
      () =>
        expect(fake.calls.find((c) => c.command === "print_open")?.args).toEqual({
          sale: ORDER,
          kind: "order",
        }),
      WAIT,
    );
    fireEvent.click(
      within(row).getByRole("button", { name: "Avisar pedido pronto para retirada pelo WhatsApp" }),
    );
    expect(await within(row).findByText(PENDING("whatsapp_open"), {}, WAIT)).toBeTruthy();
    const sent = fake.calls.find((c) => c.command === "whatsapp_open")?.args as { url: string };
    expect(sent.url.startsWith("https://wa.me/5511987654321?text=")).toBe(true);
    expect(decodeURIComponent(sent.url)).toContain("Seu pedido está pronto para retirada.");
    expect(
      within(row).getByRole("button", { name: "Enviar conteúdo completo pelo WhatsApp" }),
    ).toBeTruthy();
    fireEvent.click(within(row).getByRole("button", { name: "A4" }));
    const a4 = await screen.findByRole("dialog", { name: "Documento comercial A4" }, WAIT);
    expect(within(a4).getByLabelText("Usar título Telepedido")).toBeTruthy();
    await waitFor(
      () =>
        expect(fake.calls.find((c) => c.command === "patch30_read")?.args).toEqual({
          store: STORE,
          scope: "profile",
        }),
      WAIT,
    );
  });

  it.each<[string, CommandHandlers, string | null, number]>([
    [
      "a refused advances read stops before the command",
      { order_advances_read: () => Promise.reject(PENDING("order_advances_read")) },
      PENDING("order_advances_read"),
      0,
    ],
    [
      "a lost answer keeps the same operation for the retry",
      { pdv_commit: () => Promise.reject("Operação interrompida") },
      "Operação interrompida",
      2,
    ],
  ])("cancelling: %s", async (_name, over, failure, commits) => {
    const fake = install_fake_native(handlers(() => [order()], over));
    render(<OpenOrders session={session} />);
    const row = await row_of("ANA");
    for (let attempt = 0; attempt < 2; attempt += 1) {
      fireEvent.click(within(row).getByRole("button", { name: "Cancelar pedido" }));
      const dialog = await screen.findByRole(
        "dialog",
        { name: "Cancelar pedido em aberto?" },
        WAIT,
      );
      expect(
        within(dialog).getByText(
          /As quantidades comprometidas serão devolvidas ao estoque uma única vez\./,
        ),
      ).toBeTruthy();
      fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar cancelamento" }));
      expect(await within(dialog).findByText(failure as string, {}, WAIT)).toBeTruthy();
      await waitFor(
        () =>
          expect(
            within(dialog).getByRole("button", { name: "Confirmar cancelamento" }),
          ).toHaveProperty("disabled", false),
        WAIT,
      );
      fireEvent.click(within(dialog).getByRole("button", { name: "Voltar" }));
    }
    const sent = fake.calls
      .filter((c) => c.command === "pdv_commit")
      .map((c) => c.args.command as Record<string, unknown>);
    expect(sent).toHaveLength(commits);
    if (commits) {
      expect(sent[1]).toEqual(sent[0]);
      expect(sent[0]).toMatchObject({
        action: "cancel_order",
        entity: ORDER,
        expected_revision: 4,
      });
    }
  });

  it("money held for the order is allocated first, then the cancellation asked again", async () => {
    let held = 3000;
    let cash = 0;
    const listener = () => (cash += 1);
    window.addEventListener(EVENTS.cashChanged, listener);
    try {
      const fake = install_fake_native(
        handlers(() => [order()], {
          order_advances_read: () => ({
            snapshot: {
              order: ORDER,
              status: "open",
              revision: 1,
              total_cents: 1400,
              available_cents: held,
              history: [],
            },
            components: { pix: held },
          }),
          cash_read: () => ({ id: "a1111111-1111-4111-8111-111111111111" }),
          order_advances_commit: () => {
            held = 0;
            return {};
          },
        }),
      );
      render(<OpenOrders session={session} />);
      const row = await row_of("ANA");
      fireEvent.click(within(row).getByRole("button", { name: "Cancelar pedido" }));
      let dialog = await screen.findByRole("dialog", { name: "Cancelar pedido em aberto?" }, WAIT);
      fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar cancelamento" }));
      // The dialog is drawn once the order's advances are read.
      const confirm = await screen.findByRole("button", { name: "Confirmar lançamento" }, WAIT);
      const allocation = screen.getByRole("dialog", { name: "Destinação dos valores recebidos" });
      fireEvent.change(within(allocation).getByLabelText("Retenção justificada"), {
        target: { value: "30,01" },
      });
      expect(confirm).toHaveProperty("disabled", true);
      fireEvent.change(within(allocation).getByLabelText("Retenção justificada"), {
        target: { value: "30,00" },
      });
      fireEvent.change(
        within(allocation).getByLabelText(
          "Justificativa e fundamento da destinação (obrigatórios)",
        ),
        { target: { value: "Cliente desistiu" } },
      );
      expect(confirm).toHaveProperty("disabled", false);
      fireEvent.click(confirm);
      dialog = await screen.findByRole("dialog", { name: "Cancelar pedido em aberto?" }, WAIT);
      expect(screen.queryByRole("dialog", { name: "Destinação dos valores recebidos" })).toBeNull();
      expect(cash).toBeGreaterThan(0);
      const sent = fake.calls.filter((c) => c.command === "order_advances_commit");
      expect(sent).toHaveLength(1);
      expect(sent[0].args.command).toMatchObject({
        order: ORDER,
        action: "allocate",
        expected_revision: 1,
        document: {
          refund_cents: 0,
          credit_cents: 0,
          retain_cents: 3000,
          pending_refund_cents: 0,
          note: "Cliente desistiu",
        },
      });
      expect(fake.calls.filter((c) => c.command === "pdv_commit")).toHaveLength(0);
    } finally {
      window.removeEventListener(EVENTS.cashChanged, listener);
    }
  });

  it("a confirmed cancellation replaces the row by the answer and tells the outbox changed", async () => {
    let changed = 0;
    const listener = () => (changed += 1);
    window.addEventListener(EVENTS.outboxChanged, listener);
    // After the command, the list's reads never answer: only the command's answer can change it.
    let held = false;
    try {
      install_fake_native(
        handlers(() => (held ? (new Promise(() => {}) as never) : [order()]), {
          pdv_commit: () => {
            held = true;
            return order({ revision: 5 }, { status: "cancelled" });
          },
        }),
      );
      render(<OpenOrders session={session} />);
      const row = await row_of("ANA");
      fireEvent.click(within(row).getByRole("button", { name: "Cancelar pedido" }));
      const dialog = await screen.findByRole(
        "dialog",
        { name: "Cancelar pedido em aberto?" },
        WAIT,
      );
      fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar cancelamento" }));
      expect(await screen.findByText("Nenhum pedido encontrado.", {}, WAIT)).toBeTruthy();
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(changed).toBeGreaterThan(0);
    } finally {
      window.removeEventListener(EVENTS.outboxChanged, listener);
    }
  });

  it("the filter row shows on Filtros", async () => {
    install_fake_native(handlers(() => [order()]));
    render(<OpenOrders session={session} />);
    await row_of("ANA");
    expect(screen.queryByLabelText("Status do pedido")).toBeNull();
    window.dispatchEvent(new CustomEvent(EVENTS.filterToggle));
    fireEvent.change(await screen.findByLabelText("Cliente ou identificação", {}, WAIT), {
      target: { value: "cg 160" },
    });
    expect(screen.getByText("ANA")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Status do pedido"), { target: { value: "converted" } });
    expect(await screen.findByText("Nenhum pedido encontrado.", {}, WAIT)).toBeTruthy();
  });
});

describe("the other lists' shares", WINDOW_TEST, () => {
  it("a saved quote offers A4 and WhatsApp, and a confirmed approval replaces its row", async () => {
    const quote = order(
      { entity_id: "0c000000-0000-4000-8000-000000000001", entity_kind: "quote" },
      { status: "pending" },
    );
    let held = false;
    const fake = install_fake_native({
      ux_read: () => (held ? new Promise(() => {}) : { quotes: [quote] }),
      patch30_read: () => Promise.reject(PENDING("patch30_read")),
      whatsapp_open: () => Promise.reject(PENDING("whatsapp_open")),
      pdv_commit: () => {
        held = true;
        return {
          ...quote,
          revision: 5,
          document: { ...quote.document, status: "converted_order" },
        };
      },
    });
    const confirm = window.confirm;
    window.confirm = () => true;
    try {
      render(<SavedQuotes session={session} onOpenQuote={() => {}} />);
      const row = await row_of("ANA");
      fireEvent.click(
        within(row).getByRole("button", { name: "Enviar conteúdo completo pelo WhatsApp" }),
      );
      expect(await within(row).findByText(PENDING("whatsapp_open"), {}, WAIT)).toBeTruthy();
      const sent = fake.calls.find((c) => c.command === "whatsapp_open")?.args as { url: string };
      expect(decodeURIComponent(sent.url)).toContain("Segue seu orçamento.");
      fireEvent.click(within(row).getByRole("button", { name: "A4" }));
      const a4 = await screen.findByRole("dialog", { name: "Documento comercial A4" }, WAIT);
      expect(within(a4).queryByLabelText("Usar título Telepedido")).toBeNull();
      fireEvent.click(within(a4).getByRole("button", { name: "Fechar" }));
      fireEvent.click(within(row).getByRole("button", { name: "Aprovar → Pedido" }));
      expect(await within(row).findByText("Convertido em pedido", {}, WAIT)).toBeTruthy();
    } finally {
      window.confirm = confirm;
    }
  });

  it("a sale's line amount comes from thousandths in exact integers", () => {
    const view = sale_row_view({
      id: "s",
      sale_items: [
        {
          product_id: "p",
          quantity: 0.009,
          unit_price_cents: 1500,
          discount_cents: 0,
          products: {},
        },
      ],
      payments: [],
    });
    // round(0.009 × 1500) would give 13.
    expect(view.items[0].total).toBe(14);
    expect(view.items[0].quantityMilliunits).toBe(9);
  });
});
