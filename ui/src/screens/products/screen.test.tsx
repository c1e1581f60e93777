// The Produtos section against a fake native side: the list searched and sorted with its page
// following the selected row, a product saved once through a kept attempt after a lost answer, a
// product in conflict refused before editing, the directory choices of the form, the suggested
// purchases of "Produtos em Falta" and the images block's limits.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { SessionView } from "../../session/session";
import {
  install_fake_native,
  remove_fake_native,
  type CommandHandlers,
} from "../../test/fake_native";
import { IMAGE_CHOICE_REFUSED, ImagesBlock, prepare_product_image } from "./images";
import { CONFLICT_OPEN, type ProductRow } from "./model";
import { ProductsScreen } from "./screen";

const STORE = "11111111-1111-4111-8111-111111111111";
const SESSION: SessionView = {
  storeId: STORE,
  storeName: "Loja Centro",
  operatorId: "aaaaaaaa-0000-4000-8000-000000000001",
  admin: true,
  profileRole: "admin",
};
const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const product = (n: number, fields: Partial<ProductRow> = {}): ProductRow => ({
  id: uuid(n),
  name: `PRODUTO ${String(n).padStart(2, "0")}`,
  barcode: "",
  storage_location: "",
  notes: "",
  supplier_code: "",
  price_cents: n * 100,
  cost_cents: 50,
  unit: "un",
  status: "active",
  minimum_quantity: 0,
  stock_quantity: 1,
  admin_revision: 1,
  ...fields,
});

afterEach(() => {
  cleanup();
  remove_fake_native();
});

function open(
  products: ProductRow[],
  handlers: CommandHandlers = {},
  page = "",
  directories: unknown[] = [],
) {
  const fake = install_fake_native({
    ux_read: () => ({
      products,
      directories,
      pricing: { revision: 1, document: { markup_basis_points: 0 } },
    }),
    ...handlers,
  });
  render(<ProductsScreen session={SESSION} page={page} operation="op-1" />);
  const calls = (command: string) =>
    fake.calls.filter((c) => c.command === command).map((c) => c.args as Record<string, unknown>);
  return { fake, calls };
}

const body_names = () =>
  within(screen.getByRole("region", { name: "Lista de produtos" }))
    .getAllByRole("row")
    .slice(1)
    .map((row) => row.querySelectorAll("td")[1]?.textContent);
const selected_name = () =>
  screen
    .getAllByRole("row")
    .find((row) => row.getAttribute("aria-selected") === "true")
    ?.querySelectorAll("td")[1]?.textContent;
const summary = () => screen.getByText(/^Página \d+ de \d+/).textContent;

describe("ProductsScreen list", () => {
  it("searches, sorts and keeps the selected row on the page it moves to", async () => {
    const rows = Array.from({ length: 45 }, (_, i) => product(i + 1));
    rows.push(product(46, { name: "APAGADO", deleted: true }));
    open(rows);
    await screen.findByText("PRODUTO 01");
    expect(screen.getByText("45 produtos cadastrados")).toBeTruthy();
    expect(body_names()).toHaveLength(30);
    expect(summary()).toContain("Página 1 de 2");
    await waitFor(() => expect(selected_name()).toBe("PRODUTO 01"));

    // PRODUTO 05 is on page 1 by name; sorted by price descending it is the 41st row.
    fireEvent.click(screen.getByText("PRODUTO 05"));
    fireEvent.click(screen.getByRole("button", { name: /^Preço/ }));
    fireEvent.click(screen.getByRole("button", { name: /^Preço/ }));
    expect(summary()).toContain("Página 2 de 2");
    expect(body_names()[0]).toBe("PRODUTO 15");
    expect(selected_name()).toBe("PRODUTO 05");

    fireEvent.keyDown(screen.getByRole("region", { name: "Lista de produtos" }), {
      key: "ArrowDown",
    });
    expect(selected_name()).toBe("PRODUTO 04");

    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "produto 1" } });
    expect(body_names()).toEqual([
      "PRODUTO 19",
      "PRODUTO 18",
      "PRODUTO 17",
      "PRODUTO 16",
      "PRODUTO 15",
      "PRODUTO 14",
      "PRODUTO 13",
      "PRODUTO 12",
      "PRODUTO 11",
      "PRODUTO 10",
    ]);
    expect(summary()).toContain("Página 1 de 1");
    expect(selected_name()).toBe("PRODUTO 19");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "apagado" } });
    expect(screen.getByText("Nenhum produto encontrado.")).toBeTruthy();
  });

  it("refuses to open a product whose edit waits in conflict", async () => {
    const { calls } = open([product(1)], {
      product_admin_read: () => ({
        revision: 1,
        available_milliunits: 0,
        blocked: true,
        document: product(1),
      }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Editar PRODUTO 01" }));
    expect((await screen.findByRole("alert")).textContent).toBe(CONFLICT_OPEN);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls("product_admin_read")).toEqual([{ store: STORE, product: uuid(1) }]);
  });
});

describe("ProductsScreen form", () => {
  it("sends a lost save again under the same operation and ends with the list", async () => {
    let answers = 0;
    const { calls } = open(
      [],
      {
        product_admin_save: () =>
          answers++ === 0 ? Promise.reject("Operação interrompida") : null,
      },
      "Novo Produto",
    );
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByLabelText("Produto"), {
      target: { value: "caneta azul" },
    });
    fireEvent.change(within(dialog).getByLabelText("Estoque inicial"), {
      target: { value: "2.5" },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Salvar produto" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe("Operação interrompida");
    const again = within(dialog).getByRole("button", { name: "Verificar resultado" });
    expect((within(dialog).getByLabelText("Produto") as HTMLInputElement).disabled).toBe(true);

    fireEvent.click(again);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const [first, second] = calls("product_admin_save");
    expect(second).toEqual(first);
    expect(first).toMatchObject({ store: STORE, expected: 0, available: 0, target: 2500 });
    expect(first.document).toMatchObject({ name: "CANETA AZUL", _creating: true });
    expect(first.document).not.toHaveProperty("stock_quantity");
    expect(screen.getByRole("region", { name: "Lista de produtos" })).toBeTruthy();
  });

  it("keeps what is typed as soon as the form shows, before the store markup's price follows", async () => {
    const { calls } = open([product(1)], {
      ux_read: () => ({
        products: [product(1)],
        directories: [],
        pricing: { revision: 1, document: { markup_basis_points: 2550 } },
      }),
      product_admin_read: () => ({
        revision: 1,
        available_milliunits: 1000,
        blocked: false,
        document: product(1, { cost_cents: 1000, price_cents: 1250, use_store_markup: true }),
      }),
      product_admin_save: () => null,
    });
    fireEvent.click(await screen.findByRole("button", { name: "Editar PRODUTO 01" }));
    // Typed from the very mutation that shows the form, before React runs that render's effects.
    await new Promise<void>((shown) => {
      const watch = new MutationObserver(() => {
        const name = screen.queryByLabelText("Produto");
        if (!name) return;
        watch.disconnect();
        fireEvent.change(name, { target: { value: "caneta preta" } });
        shown();
      });
      watch.observe(document.body, { childList: true, subtree: true });
    });
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Salvar produto" }));
    await waitFor(() => expect(calls("product_admin_save")).toHaveLength(1));
    expect(calls("product_admin_save")[0].document).toMatchObject({
      name: "CANETA PRETA",
      price_cents: 1255,
    });
  });

  it("lists the live directory entries and shows a deleted current supplier disabled", async () => {
    const directories = [
      { key: `supplier:${uuid(81)}`, document: { name: "Zeta Papéis", deleted: false } },
      { key: `supplier:${uuid(82)}`, document: { name: "Antiga", deleted: true } },
      { key: `supplier:${uuid(83)}`, document: { name: "alfa", deleted: false } },
      { key: `category:${uuid(71)}`, document: { name: "Papelaria", deleted: false } },
    ];
    open(
      [product(1, { supplier_id: uuid(82) })],
      {
        product_admin_read: () => ({
          revision: 1,
          available_milliunits: 1000,
          blocked: false,
          document: product(1, { supplier_id: uuid(82) }),
        }),
      },
      "",
      directories,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Editar PRODUTO 01" }));
    const dialog = await screen.findByRole("dialog");
    const suppliers = [
      ...(within(dialog).getByLabelText("Fornecedor") as HTMLSelectElement).options,
    ];
    expect(suppliers.map((o) => [o.text, o.disabled])).toEqual([
      ["Não informado", false],
      ["alfa", false],
      ["Antiga (excluído)", true],
      ["Zeta Papéis", false],
    ]);
    const categories = [
      ...(within(dialog).getByLabelText("Categoria") as HTMLSelectElement).options,
    ];
    expect(categories.map((o) => o.text)).toEqual(["Não informada", "Papelaria"]);
    expect(
      (within(dialog).getByLabelText("Estoque atual — ajuste manual") as HTMLInputElement).value,
    ).toBe("1");
  });
});

describe("Produtos em Falta", () => {
  it("suggests the purchase, takes typed quantities and counts what is bought", async () => {
    open(
      [
        product(1, { name: "LÁPIS", minimum_quantity: 5, stock_quantity: 1.5, cost_cents: 200 }),
        product(2, { name: "RÉGUA", minimum_quantity: 2, stock_quantity: 2 }),
      ],
      {},
      "Produtos em Falta",
    );
    const pencil = (await screen.findByLabelText("Compra sugerida de LÁPIS")) as HTMLInputElement;
    expect(pencil.value).toBe("3,5");
    expect(screen.getByText(/2 produtos encontrados · 1 para comprar/)).toBeTruthy();
    expect(screen.getByText(/Total do pedido: R\$\s7,00/)).toBeTruthy();

    fireEvent.change(pencil, { target: { value: "2,5" } });
    fireEvent.blur(pencil);
    expect(pencil.value).toBe("2,5");
    expect(screen.getByText(/Total do pedido: R\$\s5,00/)).toBeTruthy();
    fireEvent.change(pencil, { target: { value: "2,5555" } });
    fireEvent.blur(pencil);
    expect(pencil.value).toBe("2,5");

    fireEvent.change(pencil, { target: { value: "0" } });
    expect(screen.getByText(/2 produtos encontrados · 0 para comprar/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Imprimir" })).toHaveProperty("disabled", true);
  });
});

describe("product images", () => {
  const png = (bytes: number, type = "image/png") =>
    new File([new Uint8Array(bytes)], "foto.png", { type });

  it("refuses another type or a file over 5 MB before drawing it", async () => {
    let drawn = 0;
    const draw = async () => {
      drawn += 1;
      return "data:image/png;base64,AA==";
    };
    const encode = async () => "data:image/webp;base64,UklG";
    await expect(prepare_product_image(png(6_000_000), draw, encode)).rejects.toThrow(
      IMAGE_CHOICE_REFUSED,
    );
    await expect(prepare_product_image(png(10, "image/gif"), draw, encode)).rejects.toThrow(
      IMAGE_CHOICE_REFUSED,
    );
    expect(drawn).toBe(0);
    await expect(prepare_product_image(png(5_000_000), draw, encode)).resolves.toBe(
      "data:image/webp;base64,UklG",
    );
  });

  it("offers no fourth image", async () => {
    const added: string[][] = [];
    const { rerender } = render(
      <ImagesBlock
        images={["data:image/webp;base64,A", "data:image/webp;base64,B"]}
        onChange={(images) => added.push(images)}
        draw={async () => "data:image/png;base64,AA=="}
        encode={async () => "data:image/webp;base64,C"}
      />,
    );
    fireEvent.change(screen.getByLabelText("Carregar imagem"), { target: { files: [png(10)] } });
    await waitFor(() => expect(added).toHaveLength(1));
    expect(added[0]).toEqual([
      "data:image/webp;base64,A",
      "data:image/webp;base64,B",
      "data:image/webp;base64,C",
    ]);

    rerender(<ImagesBlock images={added[0]} onChange={(images) => added.push(images)} />);
    expect(screen.queryByLabelText("Carregar imagem")).toBeNull();
    expect(screen.getAllByRole("img")).toHaveLength(3);
  });
});
