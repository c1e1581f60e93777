import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { make_query_client, shop_day } from "../../kit";
import { install_fake_native, remove_fake_native } from "../../test/fake_native";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import FinanceScreen from "./screen";
import { read, utils } from "@e965/xlsx";
import { sheet_file_name } from "../../domain/finance/card_fee_model";
import { NO_ACCOUNT_TEXT } from "./commands";
import { RETRY_TEXT } from "./record_form";
import { REGISTERED_TEXT } from "./slip_reader";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const SUPPLIER = "5b000000-0000-4000-8000-000000000001";
const BANK = "12396100000000123450000000000000000000000000";
const session_view = {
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

function book(records: unknown[] = []) {
  return {
    audit: [],
    can_edit: true,
    card_settlements: [],
    deleted_boletos: [],
    entries: [],
    records,
    sales_receipts: [],
    scope: "local_pending",
    suppliers: [{ id: SUPPLIER, name: "Distribuidora Sul", tax_id: null, deleted: false }],
    sync_error: null,
    transport: "pending_central",
  };
}

function show() {
  render(
    <QueryClientProvider client={make_query_client()}>
      <FinanceScreen session={session_view} />
    </QueryClientProvider>,
  );
}

function field(container: HTMLElement, label: string): HTMLInputElement {
  return within(container).getByLabelText(label) as HTMLInputElement;
}

describe("finance screen", () => {
  it(
    "keeps the installments of a failed attempt and resends them with the same ids",
    WINDOW_TEST,
    async () => {
      let answers = 0;
      const fake = install_fake_native({
        finance_read: () => book(),
        ux_read: () => Promise.reject("Função ainda não disponível nesta versão: ux_read"),
        finance_commit: () => {
          answers += 1;
          if (answers === 1) return Promise.reject("Resposta de rede incerta");
          return { duplicate: false, operation: "x", state: "pending" };
        },
      });
      show();
      fireEvent.click(await screen.findByRole("button", { name: /Contas a Receber/ }, WAIT));
      fireEvent.click(await screen.findByRole("button", { name: "+ Nova conta a receber" }, WAIT));
      const dialog = await screen.findByRole("dialog", {}, WAIT);
      fireEvent.change(field(dialog, "Descrição / Nome"), { target: { value: "mensalidade" } });
      fireEvent.change(field(dialog, "Cliente / Devedor"), { target: { value: "escola azul" } });
      fireEvent.change(field(dialog, "Valor"), { target: { value: "100,00" } });
      fireEvent.change(field(dialog, "Parcelas"), { target: { value: "3" } });
      fireEvent.change(field(dialog, "Vencimento da primeira parcela"), {
        target: { value: "2026-01-31" },
      });
      fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar registro local" }));
      await within(dialog).findByText("Resposta de rede incerta", {}, WAIT);
      expect(within(dialog).getByText(RETRY_TEXT)).toBeTruthy();

      // A change typed after the failure plays no part: the kept attempt goes again as it was.
      fireEvent.change(field(dialog, "Valor"), { target: { value: "999,00" } });
      fireEvent.click(within(dialog).getByRole("button", { name: "Repetir mesma tentativa" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull(), WAIT);

      const sent = fake.calls
        .filter((c) => c.command === "finance_commit")
        .map((c) => c.args.command as Record<string, unknown>);
      expect(sent).toHaveLength(2);
      expect(sent[1]).toEqual(sent[0]);
      const batch = sent[0] as {
        action: string;
        document: { installments: { id: string; document: Record<string, unknown> }[] };
      };
      expect(batch.action).toBe("save_batch");
      expect(
        batch.document.installments.map((i) => [
          i.document.name,
          i.document.amount_cents,
          i.document.due_on,
        ]),
      ).toEqual([
        ["MENSALIDADE (1/3)", 3334, "2026-01-31"],
        ["MENSALIDADE (2/3)", 3333, "2026-02-28"],
        ["MENSALIDADE (3/3)", 3333, "2026-03-31"],
      ]);
      expect(batch.document.installments[0].document.party).toBe("ESCOLA AZUL");
    },
  );

  it(
    "registers a payable read by the slip reader with its supplier, code and due date",
    WINDOW_TEST,
    async () => {
      vi.spyOn(window, "confirm").mockReturnValue(true);
      const fake = install_fake_native({
        finance_read: () => book(),
        ux_read: () => Promise.reject("Função ainda não disponível nesta versão: ux_read"),
        finance_commit: () => ({ duplicate: false, operation: "x", state: "pending" }),
      });
      show();
      fireEvent.click(await screen.findByRole("button", { name: /Contas a Pagar/ }, WAIT));
      fireEvent.click(await screen.findByRole("button", { name: "Ler boletos" }, WAIT));
      const reader = await screen.findByRole(
        "region",
        { name: "Leitura sequencial de boletos" },
        WAIT,
      );
      // The preferences cannot be read yet: their refusal shows, the snapshot's suppliers serve.
      await within(reader).findByText(
        "Função ainda não disponível nesta versão: ux_read",
        {},
        WAIT,
      );
      const code = field(reader, "Código ou linha digitável");
      fireEvent.change(code, { target: { value: BANK } });
      fireEvent.keyDown(code, { key: "Enter" });
      await within(reader).findByRole("img", { name: "Código de barras do boleto validado" }, WAIT);
      expect(field(reader, "Valor (R$)").value).toBe("123,45");
      expect(field(reader, "Vencimento confirmado").value).toBe("2025-02-22");
      fireEvent.change(field(reader, "Fornecedor"), { target: { value: SUPPLIER } });
      fireEvent.click(within(reader).getByRole("button", { name: "Confirmar cadastro" }));
      await within(reader).findByText(REGISTERED_TEXT, {}, WAIT);
      const sent = fake.calls.find((c) => c.command === "finance_commit")!.args.command as Record<
        string,
        unknown
      >;
      expect(sent).toMatchObject({ action: "save", kind: "payable", expected: 0 });
      expect(sent.document).toEqual({
        name: "BOLETO DISTRIBUIDORA SUL",
        party: "Distribuidora Sul",
        supplier_id: SUPPLIER,
        boleto_barcode: BANK,
        reference: "",
        amount_cents: 12345,
        due_on: "2025-02-22",
        status: "open",
        recurrence: "none",
      });
      expect(code.value).toBe("");
    },
  );

  it(
    "a payment without any account says so, is refused before sending and leads to Bancos e Contas",
    WINDOW_TEST,
    async () => {
      const payable = {
        kind: "payable",
        id: "7a000000-0000-4000-8000-000000000001",
        revision: 1,
        allocated_cents: 0,
        document: {
          name: "ALUGUEL",
          party: "Imobiliária",
          amount_cents: 50000,
          due_on: "2026-01-10",
          status: "open",
        },
      };
      const fake = install_fake_native({
        finance_read: () => book([payable]),
        ux_read: () => Promise.reject("Função ainda não disponível nesta versão: ux_read"),
        finance_commit: () => ({ duplicate: false, operation: "x", state: "pending" }),
      });
      show();
      fireEvent.click(await screen.findByRole("button", { name: /Contas a Pagar/ }, WAIT));
      fireEvent.click(await screen.findByRole("button", { name: "Pagar agora" }, WAIT));
      fireEvent.click(await screen.findByRole("button", { name: "Registrar pagamento" }, WAIT));
      const dialog = await screen.findByRole("dialog", { name: "Registrar baixa local" }, WAIT);
      expect(within(dialog).getByRole("status").textContent).toContain(NO_ACCOUNT_TEXT);
      expect(within(dialog).queryByLabelText("Conta de registro")).toBeNull();
      fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar registro local" }));
      await within(dialog).findByRole("alert", {}, WAIT);
      expect(within(dialog).getByRole("alert").textContent).toBe(NO_ACCOUNT_TEXT);
      expect(fake.calls.filter((c) => c.command === "finance_commit")).toEqual([]);
      fireEvent.click(within(dialog).getByRole("button", { name: "Ir para Bancos e Contas" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull(), WAIT);
      expect(screen.getByRole("region", { name: "Bancos e Contas" })).toBeTruthy();
    },
  );

  it("shows the file export's refusal of the card-fee sheet as its text", WINDOW_TEST, async () => {
    const refusal = "Tipo de exportação não autorizado";
    const fake = install_fake_native({
      finance_read: () => book(),
      card_fees_read: () => ({
        candidates: [],
        rows: [],
        scope: "local_terminal",
        transport: "local_only",
      }),
      export_file: () => Promise.reject(refusal),
    });
    show();
    fireEvent.click(await screen.findByRole("button", { name: /Taxas de Maquininha/ }, WAIT));
    const view = await screen.findByRole("region", { name: "Taxas de Maquininha" }, WAIT);
    await within(view).findByText(/Nenhuma conciliação registrada neste terminal/, {}, WAIT);
    fireEvent.click(within(view).getByRole("button", { name: "Exportar Excel" }));
    expect((await within(view).findByRole("status", {}, WAIT)).textContent).toBe(refusal);
    expect(within(view).queryByText("Planilha exportada.")).toBeNull();

    const sent = fake.calls.filter((c) => c.command === "export_file");
    expect(sent).toHaveLength(1);
    const today = shop_day(new Date())!;
    expect(sent[0].args).toMatchObject({ store: STORE, name: sheet_file_name(today) });
    // The sheet itself went: a zip archive's bytes.
    expect((sent[0].args.bytes as number[]).slice(0, 2)).toEqual([0x50, 0x4b]);
  });
  it(
    "exports the shown settlements as the sheet Taxas, row by row with their totals",
    WINDOW_TEST,
    async () => {
      const today = shop_day(new Date())!;
      const settlement = (n: number, method: string, gross: number, fee: number) => ({
        id: `op-${n}`,
        received_on: today,
        method,
        gross_cents: gross,
        fee_cents: fee,
        net_cents: gross - fee,
        sale: `venda-${n}`,
        session: `caixa-${n}`,
        terminal: `terminal-${n}`,
        captured_terminal: `conciliador-${n}`,
        reference: `ref-${n}`,
        provider: n === 1 ? "Stone" : "",
      });
      const fake = install_fake_native({
        finance_read: () => book(),
        card_fees_read: () => ({
          candidates: [],
          rows: [settlement(1, "debit", 10000, 199), settlement(2, "credit_2x", 25050, 1002)],
          scope: "local_terminal",
          transport: "local_only",
        }),
        export_file: () => "/home/ana/taxas.xlsx",
      });
      show();
      fireEvent.click(await screen.findByRole("button", { name: /Taxas de Maquininha/ }, WAIT));
      const view = await screen.findByRole("region", { name: "Taxas de Maquininha" }, WAIT);
      await within(view).findByText("ref-1", { exact: false }, WAIT);
      fireEvent.click(within(view).getByRole("button", { name: "Exportar Excel" }));
      expect(await within(view).findByText("Planilha exportada.", {}, WAIT)).toBeTruthy();

      const sent = fake.calls.filter((c) => c.command === "export_file");
      expect(sent).toHaveLength(1);
      const workbook = read(new Uint8Array(sent[0].args.bytes as number[]), {
        type: "array",
        cellStyles: true,
      });
      expect(workbook.SheetNames).toEqual(["Taxas"]);
      const sheet = workbook.Sheets.Taxas;
      const rows = utils.sheet_to_json<unknown[]>(sheet, { header: 1, blankrows: true });
      const month_start = `${today.slice(0, 8)}01`;
      expect(rows).toEqual([
        ["Empresa", "Estabelecimento"],
        ["Período", month_start, today],
        ["Modalidade", "Todas"],
        [
          "Data",
          "Modalidade",
          "Bruto R$",
          "Taxa R$",
          "Líquido R$",
          "Taxa %",
          "Venda",
          "Caixa",
          "Operação",
          "Referência",
          "Terminal origem",
          "Terminal conciliação",
          "Operadora / instituição",
        ],
        [
          today,
          "debit",
          100,
          1.99,
          98.01,
          (199 / 10000) * 100,
          "venda-1",
          "caixa-1",
          "op-1",
          "ref-1",
          "terminal-1",
          "conciliador-1",
          "Stone",
        ],
        [
          today,
          "consolidated",
          250.5,
          10.02,
          240.48,
          (1002 / 25050) * 100,
          "venda-2",
          "caixa-2",
          "op-2",
          "ref-2",
          "terminal-2",
          "conciliador-2",
          "",
        ],
        [],
        ["Totais", "", 350.5, 12.01, 338.49],
        ["Operações", 2],
        ["Taxa média efetiva (%)", (1201 / 35050) * 100],
      ]);
      expect((sheet["!cols"] ?? []).map((c) => c.width)).toEqual([
        15, 15, 15, 15, 15, 40, 40, 40, 35, 40, 40,
      ]);
    },
  );
});
