// The sale window's product search fetches a term's pages of 200 until a short one. A broad
// prefix runs to hundreds of pages on a big catalogue: once a newer keystroke replaced it, it
// fetches no further page, and the list shows the newer term's products alone.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { flush_promises } from "../../test/fake_native";
import { WAIT, WINDOW_TEST } from "../../test/timing";
import { clean_editor, handlers, mount, product_field, ready, PRODUCTS } from "./editor_fixture";

afterEach(clean_editor);

// The `page`th full page of a term that never ends.
const full_page = (page: number) =>
  Array.from({ length: 200 }, (_, n) => {
    const at = page * 200 + n;
    return {
      ...PRODUCTS[1],
      id: `0b000000-0000-4000-8000-${String(at).padStart(12, "0")}`,
      name: `PREGO ${at}`,
      internal_code: `PR${at}`,
    };
  });

describe("the sale window's product search", WINDOW_TEST, () => {
  it("stops fetching the pages of a term a newer keystroke replaced and lists the newer term's products", async () => {
    const plain = handlers().base.sale_products!;
    // Each page of "p" is answered when the test says so; every other search at once.
    const pages: Array<{ offset: number; answer: (rows: unknown[]) => void }> = [];
    const { base } = handlers({
      sale_products: (args) =>
        args.term !== "p" || args.exact || args.product
          ? plain(args)
          : new Promise((answer) => pages.push({ offset: Number(args.offset ?? 0), answer })),
    });
    const { fake } = mount("sale", base);
    await ready();

    fireEvent.change(product_field(), { target: { value: "p" } });
    await waitFor(() => expect(pages).toHaveLength(1), WAIT);
    pages[0].answer(full_page(0));
    await waitFor(() => expect(pages).toHaveLength(2), WAIT);
    expect(pages.map((p) => p.offset)).toEqual([0, 200]);

    // A newer keystroke while the second page is on its way: once it comes, no third is asked.
    fireEvent.change(product_field(), { target: { value: "parafuso" } });
    pages[1].answer(full_page(1));
    const list = await screen.findByRole("listbox", { name: "Produtos encontrados" }, WAIT);
    await waitFor(() => {
      const names = within(list)
        .getAllByRole("option")
        .map((option) => option.querySelector("strong")?.textContent);
      expect(names).toEqual(["PARAFUSO SEXTAVADO"]);
    }, WAIT);
    await flush_promises();
    expect(pages).toHaveLength(2);
    const searches = fake.calls
      .filter((c) => c.command === "sale_products" && !c.args.exact && !c.args.product)
      .map((c) => [c.args.term, c.args.offset]);
    expect(searches).toEqual([
      ["p", 0],
      ["p", 200],
      ["parafuso", 0],
    ]);
  });
});
