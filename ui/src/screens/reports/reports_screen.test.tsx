import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  dispatch_window_event,
  EVENTS,
  format_money_cents as brl,
  make_query_client,
} from "../../kit";
import {
  install_fake_native,
  remove_fake_native,
  type CommandHandlers,
} from "../../test/fake_native";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import { workbook_bytes } from "../../domain/catalog_export/workbook";
import { fixture_snapshot, STORE } from "./fixture";
import { PRINT_SECTION_ID } from "../../domain/reports/print_section";
import ReportsScreen, { ADMIN_ONLY_TEXT } from "./reports_screen";

const admin = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: "o1",
  admin: true,
  profileRole: "admin" as const,
};

beforeAll(() => {
  // The charts measure their box; jsdom has no layout, so every box is 800 × 220.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

afterEach(() => {
  cleanup();
  remove_fake_native();
  vi.restoreAllMocks();
  document.getElementById(PRINT_SECTION_ID)?.remove();
});

function show(handlers: CommandHandlers, session = admin) {
  const fake = install_fake_native({
    card_fees_read: () => ({ candidates: [], rows: [], scope: "", transport: "" }),
    ...handlers,
  });
  const client = make_query_client();
  const screen_of = (shown: typeof admin) => (
    <QueryClientProvider client={client}>
      <ReportsScreen
        session={shown}
        page="Vendas por Período"
        today="2026-03-15"
        now={() => new Date("2026-03-15T13:30:00.000Z")}
        build_workbook={async (request) => workbook_bytes(request)}
      />
    </QueryClientProvider>
  );
  const view = render(screen_of(session));
  return Object.assign(fake, {
    rerender: (shown: typeof admin) => view.rerender(screen_of(shown)),
  });
}

async function open_sales_report(title = "Vendas por período") {
  fireEvent.click(await screen.findByRole("tab", { name: "Vendas" }, WAIT));
  fireEvent.change(screen.getByLabelText("Relatório"), { target: { value: title } });
  return screen.findByRole("region", { name: title }, WAIT);
}

describe("reports screen", () => {
  it("is for administrators only", () => {
    const fake = show(
      { reports_period_read: () => fixture_snapshot() },
      { ...admin, admin: false },
    );
    expect(screen.getByText(ADMIN_ONLY_TEXT)).toBeTruthy();
    expect(fake.calls).toEqual([]);
  });

  it("shows the dashboard of the current month and the diagnostics", WINDOW_TEST, async () => {
    const fake = show({ reports_period_read: () => fixture_snapshot() });
    const dashboard = await screen.findByRole("region", { name: "Dashboard gerencial" }, WAIT);
    const metric = (label: string) =>
      within(dashboard).getByText(label).parentElement!.querySelector("dd")!.textContent;
    expect(metric("Faturamento líquido")).toBe(brl(2000));
    expect(metric("Vendas concluídas")).toBe("3");
    expect(metric("Variação de faturamento")).toBe("300%");
    expect(
      within(dashboard)
        .getAllByRole("figure")
        .map((f) => f.getAttribute("aria-label")),
    ).toEqual([
      "Faturamento por dia",
      "Evolução mensal das vendas",
      "Vendas por forma de pagamento",
      "Produtos mais vendidos (quantidade)",
      "Comparativo mensal de faturamento",
    ]);
    expect(
      screen.getByText("Terminal: t1 · Última sincronização do catálogo: 2026-03-14T10:00:00.000Z"),
    ).toBeTruthy();
    expect(fake.calls).toEqual([
      {
        command: "reports_period_read",
        args: { store: STORE, from: "2026-03-01", to: "2026-03-15" },
      },
    ]);
    // A typed period that ends before it begins computes nothing.
    fireEvent.change(screen.getByLabelText("De"), { target: { value: "2026-03-20" } });
    expect(
      await screen.findByText(
        "Selecione datas válidas; a data inicial deve ser anterior ou igual à final.",
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Dashboard gerencial" })).toBeNull();
  });

  it(
    "reads again when the cash or the session changes, not on the same session",
    WINDOW_TEST,
    async () => {
      const fake = show({ reports_period_read: () => fixture_snapshot() });
      await screen.findByRole("region", { name: "Dashboard gerencial" }, WAIT);
      const reads = () => fake.calls.filter((c) => c.command === "reports_period_read").length;
      dispatch_window_event(EVENTS.localSessionChanged);
      fake.rerender({ ...admin });
      expect(reads()).toBe(1);
      dispatch_window_event(EVENTS.cashChanged);
      await waitFor(() => expect(reads()).toBe(2), WAIT);
      for (const changed of [{ operatorId: "o2" }, { storeName: "Loja Nova" }]) {
        const before = reads();
        fake.rerender({ ...admin, ...changed });
        await waitFor(() => expect(reads()).toBe(before + 1), WAIT);
      }
    },
  );

  it(
    "ignores a snapshot of another store and shows a failed read's text",
    WINDOW_TEST,
    async () => {
      show({ reports_period_read: () => ({ ...fixture_snapshot(), store: "outra" }) });
      expect(await screen.findByText("Sem dados disponíveis.", {}, WAIT)).toBeTruthy();
      cleanup();
      remove_fake_native();
      show({
        reports_period_read: () =>
          Promise.reject("Relatórios gerenciais disponíveis somente ao administrador"),
      });
      expect((await screen.findByRole("alert", {}, WAIT)).textContent).toBe(
        "Relatórios gerenciais disponíveis somente ao administrador",
      );
      expect(screen.queryByText("Sem dados disponíveis.")).toBeNull();
    },
  );

  it("downloads a report as its PDF through the file export", WINDOW_TEST, async () => {
    let answer: () => unknown = () => "/home/ana/relatorio.pdf";
    const fake = show({
      reports_period_read: () => fixture_snapshot(),
      export_file: () => answer(),
    });
    const view = await open_sales_report();
    expect(within(view).getByText("5 registros · Página 1 de 1")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Baixar PDF" }));
    await waitFor(
      () => expect(fake.calls.some((c) => c.command === "export_file")).toBe(true),
      WAIT,
    );
    const sent = fake.calls.find((c) => c.command === "export_file")!.args as {
      name: string;
      bytes: number[];
      store: string;
    };
    expect(sent.name).toBe("relatorio-vendas-por-periodo.pdf");
    expect(sent.store).toBe(STORE);
    expect(String.fromCharCode(...sent.bytes.slice(0, 5))).toBe("%PDF-");
    await waitFor(
      () =>
        expect(screen.getByRole("button", { name: "Baixar PDF" }).hasAttribute("disabled")).toBe(
          false,
        ),
      WAIT,
    );
    // A refusal is shown and the screen stays.
    answer = () => Promise.reject("Sem permissão: reports.read");
    fireEvent.click(screen.getByRole("button", { name: "Baixar PDF" }));
    expect(await screen.findByText("Sem permissão: reports.read", {}, WAIT)).toBeTruthy();
    expect(screen.getByRole("region", { name: "Vendas por período" })).toBeTruthy();
  });

  it("offers the spreadsheet on the stock check only", WINDOW_TEST, async () => {
    const fake = show({ reports_period_read: () => fixture_snapshot(), export_file: () => null });
    await open_sales_report();
    expect(screen.queryByRole("button", { name: "EXPORTAR EXCEL" })).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "CONFERIR ESTOQUE" }));
    fireEvent.click(await screen.findByRole("button", { name: "EXPORTAR EXCEL" }, WAIT));
    await waitFor(
      () => expect(fake.calls.some((c) => c.command === "export_file")).toBe(true),
      WAIT,
    );
    const sent = fake.calls.find((c) => c.command === "export_file")!.args as {
      name: string;
      bytes: number[];
    };
    expect(sent.name).toBe("conferir-estoque.xlsx");
    expect(String.fromCharCode(...sent.bytes.slice(0, 2))).toBe("PK");
    // Closing the dialog without choosing is no failure.
    await waitFor(
      () =>
        expect(
          screen.getByRole("button", { name: "EXPORTAR EXCEL" }).hasAttribute("disabled"),
        ).toBe(false),
      WAIT,
    );
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it(
    "reactivates an inactive customer from a customer report and reads the reports again",
    WINDOW_TEST,
    async () => {
      let reads = 0;
      const fake = show({
        reports_period_read: () => {
          reads++;
          return fixture_snapshot();
        },
        ux_customers: () => [{ id: "c2", revision: 2, name: "BENTO", phone: "", active: false }],
        ux_save: () => null,
      });
      fireEvent.click(await screen.findByRole("tab", { name: "Clientes" }, WAIT));
      fireEvent.change(screen.getByLabelText("Relatório"), {
        target: { value: "Clientes cadastrados" },
      });
      const report = await screen.findByRole("region", { name: "Clientes cadastrados" }, WAIT);
      fireEvent.click(within(report).getByRole("button", { name: "REATIVAR CLIENTE" }));
      const dialog = await screen.findByRole("dialog", { name: "Reativar cliente" }, WAIT);
      // The button reads "Carregando…" until the customer is found in the full list.
      const confirm = await within(dialog).findByRole("button", { name: "Reativar cliente" }, WAIT);
      await waitFor(() => expect((confirm as HTMLButtonElement).disabled).toBe(false), WAIT);
      fireEvent.click(confirm);
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull(), WAIT);
      const save = fake.calls.find((c) => c.command === "ux_save")!.args as Record<string, any>;
      expect(save).toMatchObject({ store: STORE, key: "customer:c2", expected: 2 });
      expect(save.document).toMatchObject({ name: "BENTO", active: true, deleted: false });
      await waitFor(() => expect(reads).toBe(2), WAIT);
    },
  );

  it(
    "prints the report from a section of text that leaves after the print",
    WINDOW_TEST,
    async () => {
      const snapshot = fixture_snapshot();
      (snapshot.customers as { name: string }[])[0].name = "<b>ANA</b> & Cia";
      show({ reports_period_read: () => snapshot });
      await open_sales_report();
      const print = vi.spyOn(window, "print").mockImplementation(() => {});
      fireEvent.click(screen.getByRole("button", { name: "Imprimir" }));
      expect(print).toHaveBeenCalledOnce();
      const section = document.getElementById(PRINT_SECTION_ID)!;
      expect(section.querySelector("h1")?.textContent).toBe("Ferragens Sul");
      expect(section.querySelector("h2")?.textContent).toBe("Vendas por período");
      expect(section.querySelector("b")).toBeNull();
      expect(
        [...section.querySelectorAll("td")].some((td) => td.textContent === "<b>ANA</b> & Cia"),
      ).toBe(true);
      expect(section.textContent).toContain("Período: 01/03/2026 a 15/03/2026 | Produto: Todos");
      expect(section.querySelector("style")?.textContent).toContain("size: 297mm 210mm");
      window.dispatchEvent(new Event("afterprint"));
      expect(document.getElementById(PRINT_SECTION_ID)).toBeNull();
      // A print that fails takes the section away at once.
      print.mockImplementation(() => {
        throw "Impressora indisponível";
      });
      fireEvent.click(screen.getByRole("button", { name: "Imprimir" }));
      expect(await screen.findByText("Impressora indisponível")).toBeTruthy();
      expect(document.getElementById(PRINT_SECTION_ID)).toBeNull();
    },
  );
});
