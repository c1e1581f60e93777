import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import {
  clean_editor,
  STORE,
  OPERATOR,
  OPERATION,
  SESSION,
  PRODUCT_A,
  handlers,
  mount,
  commits,
  pay_by_pix,
  press_confirm,
  product_field,
  ready,
  line_rows,
  add_by_name,
  draft_kept,
} from "./editor_fixture";
import { PENDING_SALE_TEXT } from "./use_commit";

afterEach(clean_editor);

describe("the sale editor", WINDOW_TEST, () => {
  it("adds by name and by code from the keyboard, the focus back in the product field each time", async () => {
    const { base } = handlers();
    mount("sale", base);
    await ready();
    // A new window is typed into at once: the field has the focus without a click.
    await waitFor(() => expect(document.activeElement).toBe(product_field()), WAIT);
    await add_by_name("parafuso", "2");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    await waitFor(() => expect(document.activeElement).toBe(product_field()), WAIT);
    // A code typed and Enter at once: an exact reading chooses it.
    fireEvent.change(product_field(), { target: { value: "P2" } });
    fireEvent.keyDown(product_field(), { key: "Enter" });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Qtd.")), WAIT);
    // ...with its text selected, so that a typed quantity replaces it.
    const quantity = screen.getByLabelText<HTMLInputElement>("Qtd.");
    expect([quantity.selectionStart, quantity.selectionEnd]).toEqual([0, quantity.value.length]);
    fireEvent.keyDown(screen.getByLabelText("Qtd."), { key: "Enter" });
    await waitFor(() => expect(line_rows()).toHaveLength(2), WAIT);
    expect(screen.getByTestId("pdv-total").textContent).toBe("R$\u00a028,20");
    // 1,5 of a product sold by the unit is refused.
    await add_by_name("parafuso", "1,5");
    expect(await screen.findByText("Informe uma quantidade válida.", {}, WAIT)).toBeTruthy();
    expect(line_rows()).toHaveLength(2);
  });

  it("the custom fields take the store's labels, again on a settings change, keeping what was typed", async () => {
    let labels: unknown[] = [
      { key: "field1", label: " PLACA ", kind: "text" },
      { key: "field2", label: "  ", kind: "text" },
      { key: "field3", label: "Celular", kind: "text" },
    ];
    const { base } = handlers({
      ux_read: () => ({ settings: { revision: 3, document: { fields: labels } } }),
    });
    const { fake } = mount("sale", base);
    await ready();
    const field_labels = () =>
      [...document.querySelectorAll(".pdv-customer .kit-field > span")].map((s) => s.textContent);
    await waitFor(
      () => expect(field_labels()).toEqual(["Cliente", "PLACA", "CAMPO EDITÁVEL 02", "TELEFONE"]),
      WAIT,
    );
    fireEvent.change(screen.getByLabelText("PLACA"), { target: { value: "ABC1D23" } });
    labels = [{ key: "field1", label: "KM", kind: "phone" }];
    window.dispatchEvent(new CustomEvent("vexul-settings-changed"));
    await waitFor(() => expect(field_labels()[1]).toBe("KM"), WAIT);
    expect((screen.getByLabelText("KM") as HTMLInputElement).value).toBe("ABC1D23");
    expect(fake.calls.filter((c) => c.command === "ux_read").map((c) => c.args)).toEqual([
      { store: STORE, compact: true },
      { store: STORE, compact: true },
    ]);
  });

  it("custom fields 1 and 2 are upper-cased when they lose focus; the phone keeps its digits", async () => {
    const { base } = handlers();
    mount("sale", base);
    await ready();
    const first = await screen.findByLabelText<HTMLInputElement>("CAMPO EDITÁVEL 01", {}, WAIT);
    const second = screen.getByLabelText<HTMLInputElement>("CAMPO EDITÁVEL 02");
    const phone = screen.getByLabelText<HTMLInputElement>("TELEFONE");
    fireEvent.change(first, { target: { value: " placa abc1d23  ção " } });
    fireEvent.change(second, { target: { value: "ver https://loja.com/x e a@b.com" } });
    fireEvent.change(phone, { target: { value: "81999990000" } });
    // Typing leaves the text as typed; leaving the field upper-cases it.
    expect(first.value).toBe(" placa abc1d23  ção ");
    fireEvent.blur(first);
    fireEvent.blur(second);
    fireEvent.blur(phone);
    await waitFor(() => expect(first.value).toBe("PLACA ABC1D23  ÇÃO"), WAIT);
    expect(second.value).toBe("VER https://loja.com/x E a@b.com");
    expect(phone.value).toBe("(81) 99999-0000");
  });

  it("a settings read that fails is told, and the default labels stay", async () => {
    const { base } = handlers({ ux_read: () => Promise.reject("Preferência local inválida") });
    mount("sale", base);
    await ready();
    expect(
      await screen.findByText(
        "Não foi possível carregar a configuração: Preferência local inválida",
        {},
        WAIT,
      ),
    ).toBeTruthy();
    expect(screen.getByLabelText("CAMPO EDITÁVEL 01")).toBeTruthy();
  });

  it("F1 opens the payment dialog; Misto with change; the confirmed sale removes the draft", async () => {
    const { base, drafts } = handlers();
    const { fake, saved } = mount("sale", base);
    await ready();
    await add_by_name("parafuso", "2");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    await waitFor(() => expect(drafts.size).toBe(1), WAIT);
    fireEvent.keyDown(window, { key: "F1" });
    const dialog = await screen.findByRole("dialog", {}, WAIT);
    fireEvent.click(within(dialog).getByRole("button", { name: "Misto" }));
    fireEvent.change(within(dialog).getByLabelText("PIX (R$)"), { target: { value: "10,00" } });
    fireEvent.change(within(dialog).getByLabelText("Dinheiro (R$)"), {
      target: { value: "15,00" },
    });
    fireEvent.change(within(dialog).getByLabelText("Valor recebido em dinheiro (R$)"), {
      target: { value: "20,00" },
    });
    expect(within(dialog).getByTestId("pdv-change").textContent).toBe("R$\u00a05,00");
    // Confirming waits for the draft of the dialog's inputs.
    const confirm = within(dialog).getByRole("button", {
      name: "Confirmar venda",
    }) as HTMLButtonElement;
    await waitFor(() => expect(confirm.disabled).toBe(false), WAIT);
    fireEvent.click(confirm);
    // The receipt cannot be sent while printing is not built: told, then the window's work ends.
    const notice = await screen.findByText(
      /^Venda salva\. Não foi possível enviar o comprovante: /,
      {},
      WAIT,
    );
    expect(notice.textContent).toBe(
      "Venda salva. Não foi possível enviar o comprovante: Função ainda não disponível nesta versão: printer_settings. Use o Histórico para imprimir.",
    );
    expect(saved).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    await waitFor(() => expect(saved).toEqual(["sale"]), WAIT);
    const commit = fake.calls.find((c) => c.command === "pdv_commit")!.args.command as Record<
      string,
      any
    >;
    expect(commit.action).toBe("sale");
    expect(commit.operation).toBe(commit.entity);
    expect(commit.document.payments).toEqual([
      { method: "cash", amount_cents: 1500, tendered_cents: 2000 },
      { method: "pix", amount_cents: 1000, tendered_cents: 1000 },
    ]);
    expect(drafts.size).toBe(0);
  });

  it("a lost answer: the operation is recorded, the attempt stays pending and the same command goes again", async () => {
    const { base, drafts } = handlers();
    let answer: "lost" | "ok" = "lost";
    const { fake, saved } = mount("sale", {
      ...base,
      pdv_commit: () =>
        answer === "lost" ? Promise.reject("Operação interrompida") : { revision: 1 },
      pdv_operation_exists: () => true,
    });
    await ready();
    const dialog = await pay_by_pix(fake);
    await press_confirm(dialog, "Confirmar venda");
    expect(await within(dialog).findByText(PENDING_SALE_TEXT, {}, WAIT)).toBeTruthy();
    const kept = JSON.parse([...drafts.values()][0]);
    expect(kept.status).toBe("pending");
    expect(kept.payments).toEqual([{ method: "pix", amountCents: 2500, tenderedCents: 2500 }]);
    // Locked: the methods cannot change what was sent.
    expect(
      (within(dialog).getByRole("button", { name: "Dinheiro" }) as HTMLButtonElement).disabled,
    ).toBe(true);
    answer = "ok";
    await press_confirm(dialog, "Verificar resultado");
    await waitFor(() => expect(commits(fake)).toHaveLength(2), WAIT);
    const [first, again] = commits(fake);
    expect(again).toEqual(first);
    expect(first.operation).toBe(kept.saleId);
    fireEvent.click(await screen.findByRole("button", { name: "OK" }, WAIT));
    await waitFor(() => expect(saved).toEqual(["sale"]), WAIT);
    expect(drafts.size).toBe(0);
  });

  it("a refusal found not recorded frees the sale: the draft is a draft again and the next try keeps the sale id", async () => {
    const { base, drafts } = handlers();
    let refuse = true;
    const { fake } = mount("sale", {
      ...base,
      pdv_commit: () => (refuse ? Promise.reject("Produto indisponível") : { revision: 1 }),
      pdv_operation_exists: () => false,
    });
    await ready();
    const dialog = await pay_by_pix(fake);
    await press_confirm(dialog, "Confirmar venda");
    expect(await within(dialog).findByText("Produto indisponível", {}, WAIT)).toBeTruthy();
    await waitFor(() => expect(JSON.parse([...drafts.values()][0]).status).toBe("draft"), WAIT);
    expect(JSON.parse([...drafts.values()][0]).payments).toBeNull();
    expect(
      (within(dialog).getByRole("button", { name: "Dinheiro" }) as HTMLButtonElement).disabled,
    ).toBe(false);
    refuse = false;
    await press_confirm(dialog, "Confirmar venda");
    await waitFor(() => expect(commits(fake)).toHaveLength(2), WAIT);
    expect(commits(fake)[1].operation).toBe(commits(fake)[0].operation);
  });

  it("the cash closed at the moment of confirming opens Caixa fechado and keeps the lines", async () => {
    const { base } = handlers();
    let open = true;
    const { fake } = mount("sale", {
      ...base,
      cash_read: ({ purpose }) =>
        purpose === "sale-ready"
          ? { id: open ? SESSION : null }
          : { active: null, sessions: [], terminals: [], issues: [] },
    });
    await ready();
    const dialog = await pay_by_pix(fake);
    open = false;
    await press_confirm(dialog, "Confirmar venda");
    expect(
      await screen.findByText("Para finalizar esta venda é necessário abrir o caixa.", {}, WAIT),
    ).toBeTruthy();
    expect(line_rows()).toHaveLength(1);
  });

  it("a pending attempt restored after a crash reopens at Verificar resultado and resends it as it was", async () => {
    const { base, drafts } = handlers();
    const saleId = "5a1e0000-0000-4000-8000-0000000000aa";
    drafts.set(
      `sale:${OPERATION}`,
      JSON.stringify({
        version: 1,
        scope: `sale:${OPERATION}`,
        storeId: STORE,
        operatorId: OPERATOR,
        saleId,
        startedAt: "2026-05-01T10:00:00.000Z",
        updatedAt: "2026-05-01T10:01:00.000Z",
        status: "pending",
        payments: [{ method: "cash", amountCents: 1250, tenderedCents: 2000 }],
        pendingRefund: null,
        lines: [
          {
            id: "1e000000-0000-4000-8000-000000000001",
            product: { ...PRODUCT_A, priceCents: 1250 },
            quantity: 1,
            discountCents: 0,
            note: "",
          },
        ],
        note: "nota minúscula",
        customer: "",
        customerId: null,
        motorcycle: "",
        plate: "",
        sellerId: null,
      }),
    );
    const { fake } = mount("sale", base);
    await ready();
    // Locked while the attempt is pending.
    expect((product_field() as HTMLInputElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "F1" });
    const dialog = await screen.findByRole("dialog", {}, WAIT);
    await press_confirm(dialog, "Verificar resultado");
    await waitFor(() => expect(commits(fake)).toHaveLength(1), WAIT);
    const command = commits(fake)[0];
    expect(command.operation).toBe(saleId);
    expect(command.document.payments).toEqual([
      { method: "cash", amount_cents: 1250, tendered_cents: 2000 },
    ]);
    // The record had no upper-casing mark and no custom fields: sent as first typed.
    expect(command.document.notes).toBe("nota minúscula");
    expect("custom_fields" in command.document).toBe(false);
  });

  it("the close guard keeps the draft, and refuses while a commit runs", async () => {
    const { base, drafts } = handlers();
    let release: (v: unknown) => void = () => {};
    const { guard, fake } = mount("sale", {
      ...base,
      pdv_commit: () => new Promise((r) => (release = r)),
    });
    await ready();
    await add_by_name("parafuso", "1");
    await waitFor(() => expect(line_rows()).toHaveLength(1), WAIT);
    expect(await guard()()).toBe(true);
    expect(JSON.parse([...drafts.values()][0]).lines).toHaveLength(1);
    await draft_kept(fake);
    fireEvent.keyDown(window, { key: "F1" });
    const dialog = await screen.findByRole("dialog", {}, WAIT);
    fireEvent.click(within(dialog).getByRole("button", { name: "PIX" }));
    await press_confirm(dialog, "Confirmar venda");
    await within(dialog).findByText("Confirmando…", {}, WAIT);
    expect(await guard()()).toBe(false);
    expect(
      await screen.findByText("Aguarde a confirmação antes de fechar.", {}, WAIT),
    ).toBeTruthy();
    release({ revision: 1 });
  });

  it("rapid mode: a burst of readings keeps its order, F8 pays, F2 chooses PIX and F9 confirms", async () => {
    const { base } = handlers();
    localStorage.setItem(`vexul:print-receipt:${STORE}:${OPERATOR}`, "false");
    const { fake } = mount("rapid", base);
    await ready();
    for (const code of ["P1", "789001", "P2", "P1"]) {
      fireEvent.change(product_field(), { target: { value: code } });
      fireEvent.keyDown(product_field(), { key: "Enter" });
    }
    await waitFor(() => expect(line_rows()).toHaveLength(2), WAIT);
    await waitFor(() => expect(screen.queryByText(/LEITURA/)).toBeNull(), WAIT);
    expect(line_rows().map((r) => r.textContent?.slice(0, 14))).toEqual([
      "PARAFUSO SEXTA",
      "PORCA ZINCADA—",
    ]);
    expect(screen.getByTestId("pdv-total").textContent).toBe("R$\u00a040,70");
    await draft_kept(fake);
    fireEvent.keyDown(window, { key: "F8" });
    const dialog = await screen.findByRole("dialog", {}, WAIT);
    fireEvent.keyDown(window, { key: "F2" });
    await waitFor(
      () =>
        expect(
          within(dialog).getByRole("button", { name: "F2 · PIX" }).getAttribute("aria-pressed"),
        ).toBe("true"),
      WAIT,
    );
    const confirm = within(dialog).getByRole("button", {
      name: "F9 · Confirmar venda",
    }) as HTMLButtonElement;
    await waitFor(() => expect(confirm.disabled).toBe(false), WAIT);
    fireEvent.keyDown(window, { key: "F9" });
    await waitFor(() => expect(commits(fake)).toHaveLength(1), WAIT);
    expect(commits(fake)[0].document.payments).toEqual([
      { method: "pix", amount_cents: 4070, tendered_cents: 4070 },
    ]);
    // A fresh sale in the same window.
    await waitFor(() => expect(line_rows()).toHaveLength(0), WAIT);
  });
});
