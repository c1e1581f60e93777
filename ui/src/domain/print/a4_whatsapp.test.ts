import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { layout_a4, wrap_text, type A4Input, type Measure, type Op } from "./a4_layout";
import {
  draw_pdf,
  font_measure,
  load_fonts,
  forget_fonts_for_tests,
  FONT_FAILED_TEXT,
} from "./a4_pdf";
import { money, view_from_head, view_from_sale_row } from "./document_view";
import { store_profile } from "./print_context";
import {
  choose_templates,
  DEFAULT_TEMPLATES,
  EMPTY_MESSAGE_TEXT,
  fill_template,
  ITEM_INVALID_TEXT,
  PHONE_INVALID_TEXT,
  templates_key,
  whatsapp_message,
  whatsapp_url,
} from "./whatsapp";

// Half an em per character: a fixed measure that makes the pages predictable.
const measure: Measure = (text, size) => Array.from(text).length * size * 0.352778 * 0.5;

function order_of(count: number) {
  return view_from_head(
    {
      entity_id: "0d000000-0000-4000-8000-000000000001",
      commercial_number: 12,
      sync_status: "synced",
      document: {
        occurred_at: "2026-05-01T13:30:00Z",
        status: "open",
        customer: "Maria",
        notes: "",
        items: Array.from({ length: count }, (_, i) => ({
          product_id: `p${i}`,
          name: `Produto ${i + 1}`,
          quantity_milliunits: 1000,
          unit: "un",
          unit_price_cents: 100,
          discount_cents: 0,
        })),
        total_cents: count * 100,
      },
    },
    "order",
  );
}

const input = (count: number): A4Input => ({
  view: order_of(count),
  profile: store_profile(
    { name: "Casa das Motos", tax_id: "12.345.678/0001-99", phone: "81 9999", email: "a@b.c" },
    "Loja",
  ),
  marginMm: 12,
  customer: {
    document: "123.456.789-00",
    contact: "81 9999 · a@b.c",
    address: "Rua Sete, 12, Recife, PE",
  },
  logoAspect: null,
});

const texts = (page: Op[]) =>
  page.filter((op) => op.t === "text").map((op) => (op as { text: string }).text);

describe("A4 layout", () => {
  it("wraps at blanks and inside a long word", () => {
    expect(wrap_text("aa bb cc", 5 * 10 * 0.352778 * 0.5, 10, false, measure)).toEqual([
      "aa bb",
      "cc",
    ]);
    expect(wrap_text("abcdefgh", 3 * 10 * 0.352778 * 0.5, 10, false, measure)).toEqual([
      "abc",
      "def",
      "gh",
    ]);
    expect(wrap_text("um\ndois", 100, 10, false, measure)).toEqual(["um", "dois"]);
  });

  it("continues a table of 60 items on further pages, each with its header, heading and number", () => {
    const pages = layout_a4(input(60), measure);
    expect(pages.length).toBeGreaterThan(1);
    pages.forEach((page, i) => {
      const t = texts(page);
      expect(t).toContain("Casa das Motos");
      expect(t).toContain("PEDIDO");
      expect(t).toContain("Número: 12");
      if (t.some((x) => /^Produto \d+$/.test(x))) expect(t).toContain("Produto / Serviço");
      expect(t).toContain(`Página ${i + 1} de ${pages.length}`);
      expect(t).toContain("Documento comercial não fiscal");
      // Nothing is drawn below the body's end but the page footer.
      for (const op of page) {
        if (op.t === "text" && op.size !== 8)
          expect(op.y).toBeLessThanOrEqual(297 - 12 - 14 + 0.01);
      }
    });
    const all = pages.flatMap(texts);
    for (let i = 1; i <= 60; i++) expect(all.filter((t) => t === `Produto ${i}`)).toHaveLength(1);
    expect(all).toContain("TOTAL GERAL");
    expect(all).toContain(money(6000));
    expect(texts(pages[0])).toContain("CPF / CNPJ: 123.456.789-00");
    expect(texts(pages[0])).toContain("Cliente: Maria");
    expect(texts(pages[pages.length - 1])).toContain("—");
  });

  it.each([
    [
      "every part",
      {
        address: "Rua das Flores",
        addressNumber: "120",
        complement: "Sala 2",
        province: "Boa Vista",
        city: "Recife",
        state: "PE",
        postalCode: "50050000",
      },
      "Rua das Flores, 120, Sala 2 · Boa Vista · Recife/PE · CEP 50050-000",
    ],
    [
      "street and city only",
      { address: "Rua das Flores", addressNumber: " ", city: "Recife", postalCode: "" },
      "Rua das Flores · Recife",
    ],
    ["the state and a typed code", { state: "PE", postalCode: "50.050" }, "PE · CEP 50.050"],
    ["nothing", {}, null],
  ])(
    "the header prints the store's address with %s, each part only when filled",
    (_, parts, line) => {
      const with_address = {
        ...input(1),
        profile: store_profile({ name: "Casa das Motos", ...parts }, "Loja"),
      };
      const page = texts(layout_a4(with_address, measure)[0]);
      // The letterhead: the name, then the address line when there is one, then the title.
      expect(page.slice(0, page.indexOf("PEDIDO"))).toEqual(
        line ? ["Casa das Motos", line] : ["Casa das Motos"],
      );
    },
  );

  it("keeps the totals together on a new page when less than 25 mm remain", () => {
    for (let count = 1; count < 60; count++) {
      const pages = layout_a4(input(count), measure);
      const page = pages.find((p) => p.some((op) => op.t === "rect" && op.h === 12));
      expect(page, `count ${count}`).toBeDefined();
      const box = page!.find((op) => op.t === "rect" && op.h === 12) as { y: number };
      expect(box.y + 12).toBeLessThanOrEqual(297 - 12 - 14);
      expect(texts(page!)).toContain("TOTAL GERAL");
      expect(texts(page!)).toContain("Desconto geral: " + money(0));
    }
  });

  it("places a logo at the corner and moves the text column", () => {
    const withLogo = {
      ...input(1),
      logoAspect: 2,
      profile: { ...input(1).profile, logo: "data:image/png;base64,iVBORw0KGgo=" },
    };
    const page = layout_a4(withLogo, measure)[0];
    expect(page[0]).toEqual({
      t: "image",
      x: 12,
      y: 12,
      w: 32,
      h: 16,
      src: "data:image/png;base64,iVBORw0KGgo=",
    });
    const name = page.find((op) => op.t === "text" && op.text === "Casa das Motos");
    expect(name).toMatchObject({ x: 12 + 32 + 6, y: 17, size: 15, bold: true });
    const unsafe = { ...withLogo, profile: { ...withLogo.profile, logo: "javascript:alert(1)" } };
    expect(layout_a4(unsafe, measure)[0].some((op) => op.t === "image")).toBe(false);
  });

  it("writes a PDF of A4 pages with the embedded fonts", () => {
    const read = (name: string) =>
      readFileSync(resolve(import.meta.dirname, "../../../public/fonts", name)).toString("base64");
    const fonts = { regular: read("DejaVuSans.ttf"), bold: read("DejaVuSans-Bold.ttf") };
    const real = font_measure(fonts);
    expect(real("WWW", 10, false)).toBeGreaterThan(real("iii", 10, false));
    const pages = layout_a4(input(60), real);
    const bytes = draw_pdf(pages, fonts);
    const text = new TextDecoder("latin1").decode(bytes);
    expect(text.startsWith("%PDF-")).toBe(true);
    expect(text.match(/\/Type \/Page\b/g)?.length).toBe(pages.length);
    expect(text.match(/\/MediaBox \[0 0 595\.2[78]\d* 841\.8[89]\d*\]/g)?.length).toBe(
      pages.length,
    );
    expect(text).toContain("VEXULCommercial");
  }, 30000);

  it("reports a font that cannot be fetched and tries again next time", async () => {
    forget_fonts_for_tests();
    let calls = 0;
    const failing = (async () => {
      calls += 1;
      return new Response(null, { status: 404 });
    }) as typeof fetch;
    await expect(load_fonts(failing)).rejects.toBe(FONT_FAILED_TEXT);
    const working = (async () => {
      calls += 1;
      return new Response(new Uint8Array([1, 2, 3]));
    }) as typeof fetch;
    await expect(load_fonts(working)).resolves.toEqual({ regular: "AQID", bold: "AQID" });
    await load_fonts(failing);
    expect(calls).toBe(4);
    forget_fonts_for_tests();
  });
});

describe("WhatsApp", () => {
  const sale = view_from_sale_row({
    id: "s",
    occurred_at: "2026-05-01T13:30:00Z",
    customer: "Maria",
    total_cents: 2500,
    sale_items: [
      { quantity: 1.5, unit_price_cents: 1000, discount_cents: 0, products: { name: "Corrente" } },
    ],
  });

  it("fills the default sale template", () => {
    const message = whatsapp_message(
      sale,
      DEFAULT_TEMPLATES.sale,
      { name: "Casa", legal_name: "" },
      false,
    );
    expect(message).toBe(
      [
        "Olá, Maria !",
        "Segue o resumo da sua venda.",
        "",
        "Itens",
        "1,5 x Corrente — R$ 10,00 (R$ 15,00)",
        "",
        "Valor Total",
        "R$ 25,00",
        "",
        "01/05/2026",
        "Casa",
        "Obrigado pela Preferencia",
      ]
        .join("\n")
        .replace(/\u00a0/g, " ")
        .replace(/R\$ /g, "R$\u00a0"),
    );
  });

  it("replaces in one pass and inserts values as they are", () => {
    const tricky = { ...sale, customer: "{TOTAL} $& $1" };
    expect(whatsapp_message(tricky, "A {cliente} B {outro} {numero}.", null, false)).toBe(
      "A {TOTAL} $& $1 B {outro} .",
    );
    expect(fill_template("{loja}{LOJA}", { loja: "x", LOJA: "y" })).toBe("xy");
    expect(whatsapp_message(sale, "Sem marcador", null, false)).toBe("Sem marcador");
    expect(whatsapp_message(sale, "{cliente}: {TOTAL}", null, true)).toBe("Maria: ");
    expect(() => whatsapp_message({ ...sale, customer: "" }, "  {cliente} ", null, true)).toThrow(
      EMPTY_MESSAGE_TEXT,
    );
    const bad = { ...sale, items: [{ ...sale.items[0], price: 0.5 }] };
    expect(() => whatsapp_message(bad, "{TOTAL}", null, false)).toThrow(ITEM_INVALID_TEXT);
  });

  it("builds the link from the phone digits", () => {
    expect(whatsapp_url("(81) 99999-1234", "Olá & até")).toBe(
      "https://wa.me/5581999991234?text=Ol%C3%A1%20%26%20at%C3%A9",
    );
    expect(whatsapp_url("55 81 99999-1234", "x")).toBe("https://wa.me/5581999991234?text=x");
    expect(whatsapp_url("8133334444", "x")).toBe("https://wa.me/558133334444?text=x");
    expect(() => whatsapp_url("999991234", "x")).toThrow(PHONE_INVALID_TEXT);
    expect(() => whatsapp_url("12345678901234", "x")).toThrow(PHONE_INVALID_TEXT);
  });

  it("takes the store's templates, else the kept ones, else the defaults", () => {
    localStorage.clear();
    const store = "st";
    const all = { sale: "s", order: "o", quote: "q", ready: "r" };
    expect(choose_templates({ revision: 1, document: all }, localStorage, store)).toEqual(all);
    expect(JSON.parse(localStorage.getItem(templates_key(store)) ?? "{}")).toEqual(all);
    localStorage.setItem(templates_key(store), JSON.stringify({ sale: "kept" }));
    expect(choose_templates({ revision: 0, document: null }, localStorage, store)).toEqual({
      ...DEFAULT_TEMPLATES,
      sale: "kept",
    });
    localStorage.clear();
    expect(choose_templates(null, localStorage, store)).toEqual(DEFAULT_TEMPLATES);
  });
});
