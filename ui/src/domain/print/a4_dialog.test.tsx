import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { install_fake_native, remove_fake_native } from "../../test/fake_native";
import { A4Dialog, customer_details } from "./a4_dialog";
import { view_from_head } from "./document_view";
import { share_by_whatsapp } from "./whatsapp_button";

const STORE = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const session = {
  storeId: STORE,
  storeName: "Loja",
  operatorId: "o",
  admin: true,
  profileRole: "admin" as const,
};
const read = (name: string) =>
  readFileSync(resolve(import.meta.dirname, "../../../public/fonts", name)).toString("base64");
const fonts = { regular: read("DejaVuSans.ttf"), bold: read("DejaVuSans-Bold.ttf") };
const fonts_loader = () => Promise.resolve(fonts);

afterEach(() => {
  cleanup();
  remove_fake_native();
});

const order = view_from_head(
  {
    entity_id: "0d000000-0000-4000-8000-000000000001",
    commercial_number: 3,
    sync_status: "synced",
    document: {
      customer: "Maria",
      customer_id: "c1",
      custom_fields: [{ key: "f", label: "WhatsApp", kind: "phone", value: "(81) 99999-1234" }],
      items: [
        {
          product_id: "p",
          name: "Pneu",
          quantity_milliunits: 2000,
          unit: "un",
          unit_price_cents: 1000,
          discount_cents: 0,
        },
      ],
      total_cents: 2000,
    },
  },
  "order",
);

describe("A4 dialog", () => {
  it("previews the pages and saves the PDF through the Save As command", async () => {
    const fake = install_fake_native({
      patch30_read: (args) =>
        args.scope === "profile"
          ? { rows: [{ key: "store_profile", revision: 1, document: { name: "Casa das Motos" } }] }
          : { rows: [{ key: "t", revision: 1, document: { margin_mm: 20 } }] },
      ux_customers: () => [{ id: "c1", cpf: "123", phone: "81 1", email: "m@x" }],
      export_file: () => null,
    });
    render(
      <A4Dialog
        open
        onClose={() => {}}
        session={session}
        view={order}
        fonts_loader={fonts_loader}
      />,
    );
    const preview = await screen.findByTestId("a4-preview");
    expect(preview.querySelectorAll("svg")).toHaveLength(1);
    expect(preview.textContent).toContain("Casa das Motos");
    expect(preview.textContent).toContain("CPF / CNPJ: 123");
    expect(preview.textContent).toContain("Página 1 de 1");
    fireEvent.click(screen.getByLabelText("Usar título Telepedido"));
    await waitFor(() =>
      expect(screen.getByTestId("a4-preview").textContent).toContain("TELEPEDIDO"),
    );
    fireEvent.click(screen.getByRole("button", { name: "Salvar PDF A4" }));
    await waitFor(() => expect(fake.calls.some((c) => c.command === "export_file")).toBe(true));
    const saved = fake.calls.find((c) => c.command === "export_file")!.args;
    expect(saved.name).toBe("documento-0d000000-0000-4000-8000-000000000001.pdf");
    expect((saved.bytes as number[]).slice(0, 5)).toEqual([37, 80, 68, 70, 45]);
    expect(fake.calls.find((c) => c.command === "ux_customers")?.args).toEqual({
      store: STORE,
      term: "",
    });
  }, 120_000);

  it("shows a command that is still pending as its refusal", async () => {
    install_fake_native({
      patch30_read: () => Promise.reject("Função ainda não disponível nesta versão: patch30_read"),
      ux_customers: () => [],
    });
    render(
      <A4Dialog
        open
        onClose={() => {}}
        session={session}
        view={order}
        fonts_loader={fonts_loader}
      />,
    );
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Função ainda não disponível nesta versão: patch30_read",
    );
  });

  it("joins the customer's details", () => {
    expect(
      customer_details({
        cnpj: "1",
        phone: "a",
        email: "c",
        address: "Rua",
        address_number: "1",
        city: "Recife",
      }),
    ).toEqual({ document: "1", contact: "a · c", address: "Rua, 1, Recife" });
  });
});

describe("WhatsApp share", () => {
  it("opens the link with the field's phone and the store's template", async () => {
    const fake = install_fake_native({
      patch30_read: () => ({ rows: [{ document: { name: "Casa" } }] }),
      ux_read: () => ({
        whatsapp: {
          revision: 1,
          document: {
            sale: "s",
            order: "Pedido {cliente} {LOJA}",
            quote: "q",
            ready: "Pronto {cliente}",
          },
        },
      }),
      whatsapp_open: () => null,
    });
    await share_by_whatsapp(session, order, false);
    expect(fake.calls.find((c) => c.command === "whatsapp_open")?.args).toEqual({
      store: STORE,
      url: "https://wa.me/5581999991234?text=Pedido%20Maria%20Casa",
    });
    expect(fake.calls.some((c) => c.command === "ux_customers")).toBe(false);
    await share_by_whatsapp(session, order, true);
    expect(fake.calls.filter((c) => c.command === "whatsapp_open")[1].args.url).toBe(
      "https://wa.me/5581999991234?text=Pronto%20Maria",
    );
  });

  it("falls back to the customer's phone and shows a pending command's refusal", async () => {
    const no_field = { ...order, fields: [] };
    install_fake_native({
      patch30_read: () => Promise.reject("x"),
      ux_customers: () => [{ id: "c1", phone: "", additional_phone: "81 3333-4444" }],
      ux_read: () => ({ whatsapp: { revision: 0, document: null } }),
      whatsapp_open: () =>
        Promise.reject("Função ainda não disponível nesta versão: whatsapp_open"),
    });
    await expect(share_by_whatsapp(session, no_field, false)).rejects.toBe(
      "Função ainda não disponível nesta versão: whatsapp_open",
    );
  });
});
