import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { install_fake_native, remove_fake_native } from "../../test/fake_native";
import { WAIT } from "../../test/timing";
import { AdvancesPanel } from "./advances_panel";
import { attempt_key, STORED_ATTEMPT_TEXT } from "./attempts";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const ORDER = "0d000000-0000-4000-8000-000000000001";
const RECEIPT = "0a0e0000-0000-4000-8000-000000000001";

afterEach(() => {
  cleanup();
  remove_fake_native();
  localStorage.clear();
});

const view = (history: unknown[], available: number) => ({
  snapshot: {
    order: ORDER,
    number: 12,
    customer: "ANA",
    motorcycle: "CG 160",
    status: "open",
    revision: history.length,
    total_cents: 10000,
    received_cents: available,
    available_cents: available,
    confirmed_cents: 0,
    count: history.filter((e) => ["receive", "credit_use"].includes((e as { kind: string }).kind))
      .length,
    history,
    credits: [],
  },
  components: {},
});

describe("the advances panel", () => {
  it("a receipt whose answer was lost is repeated with the same operation, once", async () => {
    let recorded = false;
    let commitCalls = 0;
    let readsAfterFailure = 0;
    const fake = install_fake_native({
      cash_read: () => ({ id: "a1111111-1111-4111-8111-111111111111" }),
      order_advances_read: () => {
        if (commitCalls === 1 && readsAfterFailure++ === 0) return Promise.reject("Sem resposta");
        return recorded
          ? view(
              [
                {
                  operation: RECEIPT,
                  kind: "receive",
                  sync_state: "pending",
                  document: { amount_cents: 2500 },
                },
              ],
              2500,
            )
          : view([], 0);
      },
      order_advances_commit: () => {
        commitCalls += 1;
        if (commitCalls === 1) return Promise.reject("Tempo esgotado");
        recorded = true;
        return {};
      },
      order_advance_print: () => ({
        printed: false,
        lines: ["COMPROVANTE DE SINAL", "Sinal recebido: R$ 25,00"],
      }),
    });
    render(<AdvancesPanel store={STORE} order={ORDER} totalCents={10000} />);
    const panel = await screen.findByRole("region", { name: "Sinais e pagamentos recebidos" });
    await within(panel).findByText("0 pagamento(s)", {}, WAIT);
    fireEvent.click(within(panel).getByRole("button", { name: "+ Registrar sinal" }));
    let dialog = await screen.findByRole("dialog", { name: "Registrar sinal" }, WAIT);
    expect(within(dialog).getByText(/Pedido 12 · ANA · CG 160/)).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("Valor (R$)"), { target: { value: "25,00" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar lançamento" }));
    expect(await within(dialog).findByText("Tempo esgotado", {}, WAIT)).toBeTruthy();
    const stored = localStorage.getItem(attempt_key(STORE, ORDER));
    expect(stored).not.toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Voltar" }));

    // Reopened: the stored attempt, locked, is what goes again.
    fireEvent.click(within(panel).getByRole("button", { name: "+ Registrar sinal" }));
    dialog = await screen.findByRole("dialog", { name: "Registrar sinal" }, WAIT);
    expect(within(dialog).getByText(STORED_ATTEMPT_TEXT)).toBeTruthy();
    expect(within(dialog).getByLabelText("Valor (R$)")).toHaveProperty("disabled", true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Repetir a mesma confirmação" }));
    const sheet = await screen.findByRole("dialog", { name: "Comprovante de sinal" }, WAIT);
    expect(within(sheet).getByLabelText("Comprovante").textContent).toBe(
      "COMPROVANTE DE SINAL\nSinal recebido: R$ 25,00",
    );
    const sent = fake.calls
      .filter((c) => c.command === "order_advances_commit")
      .map((c) => c.args.command);
    expect(sent).toHaveLength(2);
    expect(sent[1]).toEqual(sent[0]);
    expect(sent[0]).toEqual(JSON.parse(stored!));
    expect(sent[0]).toMatchObject({
      order: ORDER,
      action: "receive",
      expected_revision: 0,
      document: { amount_cents: 2500, method: "pix", note: "" },
    });
    expect(localStorage.getItem(attempt_key(STORE, ORDER))).toBeNull();
    fireEvent.click(within(sheet).getByRole("button", { name: "Concluir" }));
    await within(panel).findByText("1 pagamento(s)", {}, WAIT);
  });

  it("the history offers a receipt's reprint and reversal, and none once reversed", async () => {
    const receipt = {
      operation: RECEIPT,
      kind: "receive",
      captured_at: "2026-05-01T13:00:00Z",
      operator: "Ana",
      session: "a1111111",
      sync_state: "synced",
      document: { amount_cents: 3000, method: "cash", note: "entrada" },
    };
    let history: unknown[] = [receipt];
    install_fake_native({
      cash_read: () => ({ id: "a1111111-1111-4111-8111-111111111111" }),
      order_advances_read: () => view(history, history.length === 1 ? 3000 : 0),
      order_advances_commit: () => {
        history = [
          receipt,
          {
            operation: "r",
            kind: "reverse",
            sync_state: "pending",
            document: { source: RECEIPT, amount_cents: 3000 },
          },
        ];
        return {};
      },
    });
    render(<AdvancesPanel store={STORE} order={ORDER} totalCents={10000} />);
    const panel = await screen.findByRole("region", { name: "Sinais e pagamentos recebidos" });
    await within(panel).findByText("1 pagamento(s)", {}, WAIT);
    fireEvent.click(within(panel).getByRole("button", { name: "Histórico" }));
    let dialog = await screen.findByRole("dialog", { name: "Histórico de sinais" }, WAIT);
    expect(within(dialog).getByText("Confirmado na Central")).toBeTruthy();
    expect(within(dialog).getByText(`Lançamento: ${RECEIPT}`)).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Comprovante" })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Estornar" }));
    dialog = await screen.findByRole("dialog", { name: "Estornar sinal" }, WAIT);
    expect(within(dialog).getByLabelText("Valor (R$)")).toHaveProperty("value", "30,00");
    fireEvent.change(
      within(dialog).getByLabelText("Justificativa e fundamento da destinação (obrigatórios)"),
      { target: { value: "Lançado em duplicidade" } },
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirmar lançamento" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull(), WAIT);
    await waitFor(
      () =>
        expect(
          within(panel).queryByRole("button", {
            name: "Regularizar valores / preparar cancelamento",
          }),
        ).toBeNull(),
      WAIT,
    );
    fireEvent.click(within(panel).getByRole("button", { name: "Histórico" }));
    dialog = await screen.findByRole("dialog", { name: "Histórico de sinais" }, WAIT);
    expect(within(dialog).queryByRole("button", { name: "Estornar" })).toBeNull();
    expect(within(dialog).getAllByRole("button", { name: "Comprovante" })).toHaveLength(1);
  });
});
