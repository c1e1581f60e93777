// The preview window's list, read once from the stored preview and shown as text.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { install_fake_native } from "../../test/fake_native";
import { PurchasePreview } from "./preview";

const session = {
  storeId: "loja",
  storeName: "Loja",
  operatorId: "op",
  admin: true,
  profileRole: "admin" as const,
};

afterEach(() => {
  cleanup();
  delete (window as { __VEXUL__?: unknown }).__VEXUL__;
});

describe("PurchasePreview", () => {
  it("lays out the stored list, its markup as plain text, and prints only once loaded", async () => {
    const fake = install_fake_native(
      {
        purchase_preview_read: () => ({
          supplier: "<b>Distribuidora</b>",
          rows: [
            { code: "F-1", product: "<img src=x onerror=alert(1)>", brand: "", quantity: 1.5 },
          ],
        }),
      },
      "print-1",
    );
    render(<PurchasePreview session={session} list="lista-1" />);
    expect(screen.getByRole("button", { name: "Imprimir" })).toHaveProperty("disabled", true);
    await screen.findByText("<img src=x onerror=alert(1)>");
    expect(screen.getByText("<b>Distribuidora</b>")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getAllByRole("columnheader").map((h) => h.textContent)).toEqual([
      "Cod.Fornc.",
      "Produto",
      "Marca",
      "Quantidade",
    ]);
    expect(screen.getByText("1,5")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Imprimir" })).toHaveProperty("disabled", false);
    expect(fake.calls).toEqual([
      { command: "purchase_preview_read", args: { store: "loja", id: "lista-1" } },
    ]);
  });

  it.each([
    [
      "a refusal",
      () => Promise.reject("Visualização não encontrada neste estabelecimento"),
      "Visualização não encontrada neste estabelecimento",
    ],
    ["a list of another shape", () => ({ rows: [{ code: 1 }], supplier: "x" }), "Lista inválida"],
  ])("shows %s as its alert", async (_label, answer, text) => {
    install_fake_native({ purchase_preview_read: answer }, "print-1");
    render(<PurchasePreview session={session} list="lista-1" />);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(text));
    expect(screen.getByRole("button", { name: "Imprimir" })).toHaveProperty("disabled", true);
  });

  it("opens the support dialog, whose new ticket names the preview as its page", async () => {
    const fake = install_fake_native(
      {
        purchase_preview_read: () => ({ supplier: "", rows: [] }),
        patch30_read: () => ({
          profile_sync: null,
          rows: [],
          terminal: "term",
          transport: "queued",
        }),
        patch30_save: () => ({ revision: 1 }),
      },
      "print-1",
    );
    render(<PurchasePreview session={session} list="lista-1" />);
    fireEvent.click(screen.getByRole("button", { name: "Abrir suporte" }));
    const support = await screen.findByRole("dialog", { name: "Suporte VEXUL" });
    fireEvent.click(await within(support).findByRole("button", { name: "Novo chamado" }));
    const form = await screen.findByRole("dialog", { name: "Novo chamado" });
    fireEvent.change(within(form).getByLabelText("Assunto"), { target: { value: "Lista" } });
    fireEvent.change(within(form).getByLabelText("Descrição"), { target: { value: "Falta" } });
    fireEvent.click(within(form).getByRole("button", { name: "Enviar chamado" }));
    await waitFor(() =>
      expect(fake.calls.find((call) => call.command === "patch30_save")?.args).toMatchObject({
        store: "loja",
        scope: "support",
        document: { page: "Produtos em Falta / Lista de compra" },
      }),
    );
  });
});
