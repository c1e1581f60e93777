import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { flush_promises, install_fake_native, remove_fake_native } from "../../test/fake_native";
import { sale_reads_of } from "../../test/sale_reads";
import {
  document_number_label,
  line_subtotal_cents,
  status_label,
  view_from_head,
  view_from_sale_row,
} from "../../domain/print/document_view";
import { safe_logo } from "../../domain/print/print_context";
import { DIRECT_ON_TEXT, page_height_mm, page_rule, PrintWindowBody } from "./print_window";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const SALE = "5a1e0000-0000-4000-8000-000000000001";
const ORDER = "0d000000-0000-4000-8000-000000000001";
const session = {
  storeId: STORE,
  storeName: "Loja da Sessão",
  operatorId: "o",
  admin: true,
  profileRole: "admin" as const,
};
const spaces = (text: string | null | undefined) => (text ?? "").replace(/\s/g, " ");

afterEach(() => {
  cleanup();
  remove_fake_native();
});

const sale_row = {
  id: SALE,
  commercial_number: 7,
  sync_status: "synced",
  occurred_at: "2026-05-01T13:30:00Z",
  status: "cancelled",
  customer: "Maria",
  custom_fields: [
    { key: "k", label: "Placa", kind: "text", value: "ABC1D23" },
    { key: "e", label: "Vazio", kind: "text", value: "  " },
  ],
  notes: "Linha 1\nLinha 2",
  total_cents: 1800,
  total_discount_cents: 200,
  sale_items: [
    {
      product_id: "p1",
      quantity: 1.5,
      unit_price_cents: 1000,
      discount_cents: 0,
      products: { name: "Corrente", unit: "kg" },
    },
    {
      product_id: "p2",
      quantity: 1,
      unit_price_cents: 500,
      discount_cents: 0,
      products: { name: null, unit: "" },
    },
  ],
  payments: [{ method: "cash", amount_cents: 1800, tendered_cents: 2000, change_cents: 200 }],
};

function context(over: Record<string, unknown> = {}) {
  return {
    profile: {
      rows: [
        {
          key: "store_profile",
          revision: 1,
          document: { name: "Casa das Motos", tax_id: "12.345" },
        },
      ],
    },
    settings: { rows: [] },
    printer_name: "Termica80",
    local_printer_settings: { printer_name: "Termica80", width_mm: 80, direct: false },
    locations: {},
    customer_address: ["Rua Sete, 12", "Recife, PE"],
    funding: null,
    ...over,
  };
}

describe("document view", () => {
  it("labels numbers by the sync state when there is none", () => {
    expect(document_number_label(7, "x", "pending")).toBe("07");
    expect(document_number_label(123, "x", "pending")).toBe("123");
    expect(document_number_label(null, "x", "synced")).toBe(
      "Sincronizado — sem numeração atribuída",
    );
    expect(document_number_label(0, "x", "conflict")).toBe("Provisório — requer revisão");
    expect(document_number_label(1.5, "x", "error")).toBe("Provisório — requer revisão");
    expect(document_number_label(undefined, "x", "excluded")).toBe("Provisório — envio suspenso");
    expect(document_number_label(undefined, "x", "pending")).toBe(
      "Provisório — aguardando sincronização",
    );
    expect(status_label("converted_sale")).toBe("Convertido em venda");
    expect(status_label("outro")).toBe("outro");
  });

  it("reads heads and sale rows", () => {
    const head = {
      entity_id: ORDER,
      commercial_number: 9,
      sync_status: "synced",
      document: {
        items: [
          {
            product_id: "p",
            name: "Pneu",
            quantity_milliunits: 1500,
            unit: "un",
            unit_price_cents: 333,
            discount_cents: 100,
          },
        ],
        total_cents: 400,
      },
    };
    const order = view_from_head(head, "order");
    expect(order.displayNumber).toBe("09");
    expect(order.title).toBe("PEDIDO");
    expect(order.items[0]).toMatchObject({ quantity: 1.5, price: 333, discount: 100, total: 400 });
    expect(view_from_head(head, "order", true).title).toBe("TELEPEDIDO");
    const quote = view_from_head(head, "quote");
    expect(quote.displayNumber).toBe(ORDER);
    expect(quote.title).toBe("ORÇAMENTO DUZIVUZED");
    const sale = view_from_sale_row(sale_row);
    expect(sale.items.map((i) => [i.name, i.total])).toEqual([
      ["Corrente", 1500],
      ["Produto", 500],
    ]);
    expect(sale.payments[0]).toEqual({ method: "cash", amount: 1800, tendered: 2000, change: 200 });
    expect(line_subtotal_cents(1500, 333)).toBe(500);
    expect(line_subtotal_cents(Number.MAX_SAFE_INTEGER, 2000)).toBeNull();
  });

  it("shows a logo only as an image data address", () => {
    expect(safe_logo("data:image/png;base64,iVBORw0KGgo=")).not.toBeNull();
    expect(safe_logo("data:image/webp;base64,UklGR")).not.toBeNull();
    expect(safe_logo("data:image/svg+xml;base64,PHN2Zz4=")).toBeNull();
    expect(safe_logo("https://example.com/logo.png")).toBeNull();
    expect(safe_logo('data:image/png;base64,AAA" onerror="x')).toBeNull();
  });
});

describe("page size", () => {
  it("is as long as the receipt plus 6 mm, never under 30 mm", () => {
    expect(page_height_mm(1500)).toBe(403);
    expect(page_height_mm(0)).toBe(6);
    expect(page_rule(80, 6)).toContain("size: 80mm 30mm; margin: 4mm 5mm;");
    expect(page_rule(58, 403)).toContain("size: 58mm 403mm;");
    expect(page_rule(58, 403)).toContain(".receipt { width: 48mm !important; }");
  });
});

describe("print window", () => {
  function mount(
    printkind: string,
    entity: string,
    handlers: Parameters<typeof install_fake_native>[0],
  ) {
    const fake = install_fake_native(handlers, "print-x");
    let prints = 0;
    let closed = 0;
    render(
      <PrintWindowBody
        session={session}
        entity={entity}
        printkind={printkind}
        print={() => (prints += 1)}
        close={() => (closed += 1)}
        measure={() => 1500}
      />,
    );
    return { fake, prints: () => prints, closed: () => closed };
  }

  it("lays out a sale's receipt and prints it once by itself", async () => {
    const run = mount("sale", SALE, {
      ...sale_reads_of(() => [sale_row]),
      print_context: () => context(),
    });
    await waitFor(() => expect(run.prints()).toBe(1));
    const receipt = screen.getByTestId("receipt");
    const text = spaces(receipt.textContent);
    for (const piece of [
      "Casa das Motos",
      "CNPJ / CPF: 12.345",
      "COMPROVANTE DE VENDA",
      "Número: 07",
      "VENDA CANCELADA",
      "Situação: Cancelado",
      "Cliente: Maria",
      "Rua Sete, 12Recife, PE",
      "Placa: ABC1D23",
      "Corrente",
      "1,5 kg × R$ 10,00",
      "Desconto geral: R$ 2,00",
      "TOTALR$ 18,00",
      "Dinheiro: R$ 18,00",
      "Recebido: R$ 20,00 · Troco: R$ 2,00",
      "Observações: Linha 1 Linha 2",
      "Documento não fiscal",
      "Sistema de Zaduza DuzivuzedVEXULwww.vexul.com.br",
    ]) {
      expect(text).toContain(piece);
    }
    expect(text).not.toContain("Vazio");
    expect(receipt.style.width).toBe("70mm");
    expect(screen.getByTestId("page-rule").textContent).toContain("size: 80mm 403mm;");
    expect(spaces(document.body.textContent)).toContain(
      "Impressora: Termica80. Confira a seleção no diálogo de impressão.",
    );
    expect(run.fake.calls.find((c) => c.command === "print_context")?.args).toEqual({
      store: STORE,
      kind: "sale",
      entity: SALE,
    });

    fireEvent.click(screen.getByRole("button", { name: "Imprimir novamente" }));
    expect(run.prints()).toBe(2);
    // Another paper is measured again and prints by itself once more.
    fireEvent.change(screen.getByLabelText("Bobina"), { target: { value: "58" } });
    await waitFor(() => expect(run.prints()).toBe(3));
    expect(screen.getByTestId("receipt").style.width).toBe("48mm");
    expect(screen.getByTestId("page-rule").textContent).toContain("size: 58mm 403mm;");
    fireEvent.click(screen.getByRole("button", { name: "Voltar" }));
    expect(run.closed()).toBe(1);
  });

  it("measures once and prints once with the window's own measure", async () => {
    install_fake_native(
      { ...sale_reads_of(() => [sale_row]), print_context: () => context() },
      "print-x",
    );
    let prints = 0;
    render(
      <PrintWindowBody
        session={session}
        entity={SALE}
        printkind="sale"
        print={() => (prints += 1)}
      />,
    );
    await waitFor(() => expect(prints).toBe(1));
    for (let i = 0; i < 5; i++) await flush_promises();
    expect(prints).toBe(1);
    // jsdom lays out nothing: a receipt of no height still gets the 30 mm page.
    expect(screen.getByTestId("page-rule").textContent).toContain("size: 80mm 30mm;");
  });

  it("prints an order's internal copy with places and advances", async () => {
    const head = {
      entity_id: ORDER,
      commercial_number: null,
      sync_status: "pending",
      document: {
        status: "open",
        customer: "",
        items: [
          {
            product_id: "p1",
            name: "Pneu",
            quantity_milliunits: 1000,
            unit: "un",
            unit_price_cents: 1000,
            discount_cents: 0,
          },
          {
            product_id: "p2",
            name: "Vela",
            quantity_milliunits: 1000,
            unit: "un",
            unit_price_cents: 500,
            discount_cents: 0,
          },
        ],
        total_cents: 1500,
      },
    };
    const run = mount("order", ORDER, {
      pdv_head: () => head,
      print_context: () =>
        context({
          profile: { rows: [] },
          locations: { p1: "  A-3 ", p2: "" },
          customer_address: [],
          local_printer_settings: { printer_name: "", width_mm: 58, direct: false },
          funding: { available_cents: 500, remaining_cents: 1000, count: 1 },
        }),
    });
    await waitFor(() => expect(run.prints()).toBe(1));
    const text = spaces(screen.getByTestId("receipt").textContent);
    for (const piece of [
      "Loja da Sessão",
      "PEDIDO INTERNO",
      "CONTROLE INTERNO — SEPARAÇÃO DE MERCADORIAS",
      "Número: Provisório — aguardando sincronização",
      "Cliente: Não informado",
      "LOCAL ESTOQUE: A-3",
      "LOCAL ESTOQUE: Localização não cadastrada",
      "TOTAL DO PEDIDO",
      "TOTAL RECEBIDO: R$ 5,00",
      "SALDO A PAGAR: R$ 10,00",
    ]) {
      expect(text).toContain(piece);
    }
    expect(spaces(document.body.textContent)).toContain("Impressora: Padrão do Windows.");
  });

  it("prints a finalised order as its sale", async () => {
    const run = mount("order", ORDER, {
      pdv_head: () => ({
        entity_id: ORDER,
        document: { status: "converted", converted_sale_id: SALE },
      }),
      ...sale_reads_of(() => [{ ...sale_row, status: "completed" }]),
      print_context: () => context(),
    });
    await waitFor(() => expect(run.prints()).toBe(1));
    expect(spaces(screen.getByTestId("receipt").textContent)).toContain("COMPROVANTE DE VENDA");
    expect(run.fake.calls.find((c) => c.command === "print_context")?.args).toEqual({
      store: STORE,
      kind: "sale",
      entity: SALE,
    });
  });

  it("reads the one sale it prints by its id, and shows that read's refusal", async () => {
    const run = mount("sale", SALE, {
      sale_view: ({ sale }) => (sale === SALE ? sale_row : null),
      print_context: () => context(),
    });
    await waitFor(() => expect(run.prints()).toBe(1));
    expect(run.fake.calls.filter((c) => c.command === "sale_view").map((c) => c.args)).toEqual([
      { store: STORE, sale: SALE },
    ]);
    expect(run.fake.calls.some((c) => c.command === "sale_history")).toBe(false);
    cleanup();
    remove_fake_native();
    mount("sale", SALE, { sale_view: () => Promise.reject("Terminal não autorizado") });
    expect(await screen.findByRole("alert")).toHaveProperty(
      "textContent",
      "Terminal não autorizado",
    );
  });

  it("refuses with the window's texts", async () => {
    const cases: Array<[string, Parameters<typeof install_fake_native>[0], string]> = [
      ["invoice", {}, "Documento inválido."],
      ["sale", sale_reads_of(() => []), "Venda não encontrada."],
      [
        "sale",
        {
          ...sale_reads_of(() => [sale_row]),
          print_context: () => context({ local_printer_settings: { direct: true } }),
        },
        DIRECT_ON_TEXT,
      ],
      [
        "quote",
        { pdv_head: () => Promise.reject("Pedido não encontrado") },
        "Pedido não encontrado",
      ],
    ];
    for (const [kind, handlers, message] of cases) {
      const run = mount(kind, SALE, handlers);
      expect(await screen.findByRole("alert")).toHaveProperty("textContent", message);
      expect(run.prints()).toBe(0);
      expect(screen.queryByTestId("receipt")).toBeNull();
      cleanup();
      remove_fake_native();
    }
  });
});
