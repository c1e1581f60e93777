// The catalog window's page script (src/app/catalog_page) against a fake native channel: the
// consultation, the offline sale's attempt and draft rules, quantities and subtotals, and the
// session watch. The page is the executable's own fixed text, loaded here as it is served.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  flush_promises,
  install_fake_native,
  remove_fake_native,
  type FakeNative,
} from "../test/fake_native";

const pageDir = resolve(import.meta.dirname, "../../../src/app/catalog_page");
const html = readFileSync(resolve(pageDir, "catalog.html"), "utf8");
const script = readFileSync(resolve(pageDir, "catalog.js"), "utf8");

const store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const operator = "22222222-2222-4222-8222-222222222222";
const draftKey = `vexul-offline-sale-attempt:${store}:${operator}`;

type Row = {
  id: string;
  name: string;
  internal_code: string;
  unit: string;
  price_cents: number;
  available_milliunits: number;
};
const coffee: Row = {
  id: "p1",
  name: "Café",
  internal_code: "C1",
  unit: "kg",
  price_cents: 1,
  available_milliunits: 500,
};
const bread: Row = {
  id: "p2",
  name: "Pão",
  internal_code: "P2",
  unit: "un",
  price_cents: 250,
  available_milliunits: 3000,
};

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const status = () => $("status").textContent;
// The formatters put a no-break space after "R$".
const text = (id: string) => ($(id).textContent ?? "").replace(/\u00a0/g, " ");

let native: FakeNative;
let session: { operator_id: string; generation: number } | null;
let products: Row[];
let receipts: Array<() => unknown>;

async function settle() {
  for (let i = 0; i < 5; i++) await flush_promises();
}

async function loadPage() {
  const parsed = new DOMParser().parseFromString(html, "text/html");
  document.body.replaceWith(document.importNode(parsed.body, true));
  new Function(script)();
  await settle();
}

function submit(id: string) {
  $<HTMLFormElement>(id).requestSubmit();
  return settle();
}

function click(element: HTMLElement) {
  element.click();
  return settle();
}

async function openEditor() {
  await click($("new-sale"));
  $<HTMLInputElement>("sale-secret").value = "codigo-do-terminal";
  await submit("sale-access");
}

const addButtons = () => [...$("sale-products").querySelectorAll("button")];
const quantityField = (row = 0) =>
  $("sale-items").querySelectorAll("input")[row] as HTMLInputElement;
async function typeQuantity(value: string, row = 0) {
  const field = quantityField(row);
  field.value = value;
  field.dispatchEvent(new Event("change"));
  await settle();
  return quantityField(row).value;
}

beforeEach(() => {
  localStorage.clear();
  session = { operator_id: operator, generation: 4 };
  products = [coffee, bread];
  receipts = [];
  native = install_fake_native({
    cloud_configuration: () => ({ url: "https://nuvem.example", key: "sb_publishable_x" }),
    installation: () => "3b0c1a7e-0000-4000-8000-000000000001",
    stores: () => [[store, "Loja Centro"]],
    local_session: () => session,
    sale_products: () => products,
    lookup: () => ({
      updated_at: null,
      products: [{ ...coffee, stock_milliunits: 1500, price_cents: 1990 }],
    }),
    create_offline_sale: () => {
      const next = receipts.shift();
      if (!next) throw "Função ainda não disponível nesta versão: create_offline_sale";
      return next();
    },
    sale_status: () => [
      { id: "v1", created_at: "2026-12-01T10:00:00.000Z", total_cents: 250, status: "pending" },
    ],
  });
});

afterEach(() => remove_fake_native());

describe("catalog page", () => {
  it("fills the store lists and the consultation table, with the age line", async () => {
    await loadPage();
    expect($<HTMLSelectElement>("saved-store").options[0].textContent).toBe("Loja Centro");
    expect($<HTMLSelectElement>("sale-store").value).toBe(store);
    $<HTMLInputElement>("secret").value = "codigo";
    $<HTMLInputElement>("term").value = "cafe";
    await submit("search");
    expect(native.calls.at(-1)).toEqual({
      command: "lookup",
      args: { store, secret: "codigo", term: "cafe" },
    });
    expect($<HTMLInputElement>("secret").value).toBe("");
    const cells = [...$("results").querySelectorAll("td")].map((td) =>
      td.textContent?.replace(/\u00a0/g, " "),
    );
    expect(cells).toEqual(["Café", "C1", "R$ 19,90", "1,5 kg"]);
    expect($("age").textContent).toBe(
      "Consulta local; última sincronização: não informada. Preços e estoque podem estar desatualizados.",
    );
    expect(status()).toBe("1 produto(s) encontrado(s).");
  });

  it("shows a refusal of any command as unavailable and writes outside text as text", async () => {
    native.handlers.lookup = () => {
      throw "Sem permissão: sales.read";
    };
    await loadPage();
    $<HTMLInputElement>("secret").value = "codigo";
    await submit("search");
    expect(status()).toBe("Operação indisponível");
    native.handlers.lookup = () => ({
      updated_at: "",
      products: [{ ...bread, name: "<b>x</b>", stock_milliunits: 0 }],
    });
    $<HTMLInputElement>("secret").value = "codigo";
    await submit("search");
    expect($("results").querySelector("b")).toBeNull();
    expect($("results").querySelector("td")?.textContent).toBe("<b>x</b>");
    // Without the framework's channel every action says so.
    remove_fake_native();
    $<HTMLInputElement>("secret").value = "codigo";
    await submit("search");
    expect(status()).toBe("Canal local indisponível");
  });

  it("adds within the local stock and checks typed quantities", async () => {
    await loadPage();
    await openEditor();
    expect(native.calls.filter((c) => c.command === "sale_products")[0].args).toEqual({
      store,
      secret: "codigo-do-terminal",
      term: "",
    });
    await click(addButtons()[0]);
    expect(quantityField().value).toBe("0.5");
    await click(addButtons()[0]);
    expect(status()).toBe("Estoque local insuficiente.");
    await click(addButtons()[1]);
    const cases: Array<[row: number, typed: string, shown: string, message: string | null]> = [
      [0, "0.1234", "0.5", "Quantidade inválida ou acima do estoque disponível."],
      [0, "0.6", "0.5", "Quantidade inválida ou acima do estoque disponível."],
      [0, "0", "0.5", "Quantidade inválida ou acima do estoque disponível."],
      [0, "0.333", "0.333", null],
      [1, "1.5", "1", "Quantidade inválida ou acima do estoque disponível."],
      [1, "3", "3", null],
    ];
    for (const [row, typed, shown, message] of cases) {
      $("status").textContent = "";
      expect(await typeQuantity(typed, row)).toBe(shown);
      expect(status()).toBe(message ?? "");
    }
    // 333 thousandths at 1 cent round to 0; three bread at 2,50 make 7,50.
    const subtotals = [...$("sale-items").querySelectorAll("tr")].map((tr) =>
      tr.children[4].textContent?.replace(/\u00a0/g, " "),
    );
    expect(subtotals).toEqual(["R$ 0,00", "R$ 7,50"]);
    expect(text("sale-total")).toBe("R$ 7,50");
  });

  it("rounds a subtotal half up in whole cents", async () => {
    products = [{ ...coffee, price_cents: 3 }];
    await loadPage();
    await openEditor();
    await click(addButtons()[0]);
    await typeQuantity("0.333");
    expect(text("sale-total")).toBe("R$ 0,01");
  });

  it("keeps the attempt while the outcome is unknown and sends the same operation again", async () => {
    await loadPage();
    await openEditor();
    await click(addButtons()[1]);
    $<HTMLSelectElement>("sale-method").value = "pix";
    receipts.push(() => ({
      committed: false,
      operation: null,
      error: "Caixa fechado",
      existing: true,
    }));
    await click($("sale-confirm"));
    const first = native.calls.filter((c) => c.command === "create_offline_sale").at(-1)!.args;
    expect(first).toMatchObject({
      store,
      operator,
      secret: "",
      method: "pix",
      lines: [{ product_id: "p2", quantity_milliunits: 1000, unit_price_cents: 250 }],
    });
    expect(status()).toBe(
      "Caixa fechado. Repita a confirmação com o mesmo identificador; não inicie outra venda antes de consultar a situação.",
    );
    expect(JSON.parse(localStorage.getItem(draftKey)!).operation).toBe(first.operation);
    // Frozen: no quantity, removal, adding or method change.
    expect(quantityField().disabled).toBe(true);
    expect(addButtons().every((button) => button.disabled)).toBe(true);
    expect($<HTMLSelectElement>("sale-method").disabled).toBe(true);
    expect($("sale-search").hidden).toBe(true);

    // A failed call leaves no receipt: the attempt and its draft stay.
    await click($("sale-confirm"));
    expect(status()).toBe(
      "Operação incerta. Repita a confirmação com o mesmo identificador; não inicie outra venda antes de consultar a situação.",
    );
    receipts.push(() => ({ committed: false, operation: null, error: null, existing: false }));
    await click($("sale-confirm"));
    const calls = native.calls
      .filter((c) => c.command === "create_offline_sale")
      .map((c) => c.args.operation);
    expect(calls).toEqual([first.operation, first.operation, first.operation]);
    expect(status()).toContain("Venda recusada. Repita");
    // Refused without `existing`: the draft is gone, the lines stay and are editable again.
    expect(localStorage.getItem(draftKey)).toBeNull();
    expect(quantityField().disabled).toBe(false);
    receipts.push(() => ({ committed: true, operation: "op-nova", error: null, existing: false }));
    await click($("sale-confirm"));
    const last = native.calls.filter((c) => c.command === "create_offline_sale").at(-1)!.args
      .operation;
    expect(last).not.toBe(first.operation);
    expect(status()).toBe("Venda op-nova registrada — PENDENTE DE SINCRONIZAÇÃO.");
    expect(localStorage.getItem(draftKey)).toBeNull();
    expect($("sale-items").children.length).toBe(0);
    expect($("sales-results").querySelectorAll("tr").length).toBe(1);
    expect($("sales-count").textContent).toBe("1 venda(s) local(is).");
  });

  it("takes a stored attempt up again with its own prices and quantities", async () => {
    const attempt = {
      operation: "op-guardada",
      method: "debit",
      items: [
        { ...bread, price_cents: 199, quantity_milliunits: 2000 },
        { ...coffee, id: "retirado", quantity_milliunits: 100 },
      ],
    };
    localStorage.setItem(draftKey, JSON.stringify(attempt));
    localStorage.setItem(`vexul-offline-sale-attempt:${store}:outro-operador`, "{}");
    await loadPage();
    await openEditor();
    expect(status()).toBe(
      "Tentativa anterior recuperada. Repita a confirmação para consultar o mesmo identificador.",
    );
    expect($<HTMLSelectElement>("sale-method").value).toBe("debit");
    const rows = [...$("sale-items").querySelectorAll("tr")].map((tr) =>
      [...tr.children]
        .slice(0, 5)
        .map((td) => (td.querySelector("input")?.value ?? td.textContent)?.replace(/\u00a0/g, " ")),
    );
    expect(rows).toEqual([
      ["Pão", "P2", "2", "R$ 1,99", "R$ 3,98"],
      ["Café", "C1", "0.1", "R$ 0,01", "R$ 0,00"],
    ]);
    receipts.push(() => ({
      committed: true,
      operation: "op-guardada",
      error: null,
      existing: true,
    }));
    await click($("sale-confirm"));
    expect(native.calls.filter((c) => c.command === "create_offline_sale")[0].args.operation).toBe(
      "op-guardada",
    );
    expect(localStorage.getItem(`vexul-offline-sale-attempt:${store}:outro-operador`)).toBe("{}");
  });

  it("drops an unreadable draft and notes a legacy one", async () => {
    localStorage.setItem(draftKey, "{quebrado");
    await loadPage();
    await openEditor();
    expect(localStorage.getItem(draftKey)).toBeNull();
    expect($("sale-products").children.length).toBe(2);
    await click($("sale-close"));
    localStorage.setItem(`vexul-offline-sale-attempt:${store}`, "legado");
    await openEditor();
    expect(status()).toBe(
      "Rascunho legado preservado: confira o histórico antes de repetir essa operação.",
    );
    expect(localStorage.getItem(`vexul-offline-sale-attempt:${store}`)).toBe("legado");
  });

  it("closes the editor when the session ends or its generation changes", async () => {
    await loadPage();
    await openEditor();
    await click(addButtons()[1]);
    session = { operator_id: operator, generation: 5 };
    native.emit("vexul-local-session-changed");
    await settle();
    expect($("sale-editor").hidden).toBe(true);
    expect($("sale-access").hidden).toBe(false);
    expect($("sale-items").children.length).toBe(0);
    // With no session a focus of the window also forgets the cloud sign-in.
    $("signin").hidden = true;
    $("bind").hidden = false;
    session = null;
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect($("signin").hidden).toBe(false);
    expect($("bind").hidden).toBe(true);
  });

  it("refreshes only after signing in, through the relay to the cloud's own origin", async () => {
    const relayed: Array<Record<string, unknown>> = [];
    native.handlers.cloud_request = ({ request }) => {
      relayed.push({ ...request });
      const path = request.path;
      if (path.startsWith("/auth/v1/token"))
        return { status: 200, headers: {}, body: '{"access_token":"jwt"}' };
      if (path === "/auth/v1/user") return { status: 200, headers: {}, body: '{"id":"u 1"}' };
      return {
        status: 200,
        headers: {},
        body: JSON.stringify([{ establishment_id: store, role: "admin" }]),
      };
    };
    native.handlers.refresh = () => null;
    await loadPage();
    await click($("update"));
    expect(status()).toBe("Entre na conta primeiro");
    $<HTMLInputElement>("email").value = "  ana@loja.com ";
    $<HTMLInputElement>("password").value = "senha";
    await submit("signin");
    expect(status()).toBe("Conta conectada.");
    expect(relayed[0]).toMatchObject({
      base_url: "https://nuvem.example",
      path: "/auth/v1/token?grant_type=password",
      method: "POST",
      body: '{"email":"ana@loja.com","password":"senha"}',
    });
    expect(relayed[1]).toMatchObject({ path: "/auth/v1/user", method: "GET", token: "jwt" });
    expect(relayed[1]).not.toHaveProperty("body");
    expect(relayed[2].path).toBe(
      "/rest/v1/user_roles?select=establishment_id,role&user_id=eq.u%201",
    );
    expect($<HTMLSelectElement>("store").options[0].textContent).toBe(`${store} (admin)`);
    await click($("update"));
    expect(native.calls.find((c) => c.command === "refresh")?.args).toEqual({
      store,
      token: "jwt",
    });
    expect(status()).toBe("Catálogo atualizado.");
  });
});
