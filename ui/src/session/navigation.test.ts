import { afterEach, describe, expect, it } from "vitest";
import {
  arrive_at_section,
  open_section_page,
  peek_navigation_request,
  type ShellActions,
} from "./navigation";
import { NAVIGATION_KEY, type SectionKey } from "./sections";

function recorder(section: SectionKey) {
  const log: string[] = [];
  const actions: ShellActions = {
    section,
    openPdvWindow: (mode) => log.push(`pdv:${mode}`),
    clearPage: () => log.push("clear-page"),
    setPage: (page) => log.push(`page:${page}`),
    selectTab: (tab) => log.push(`tab:${tab}`),
    newOperation: () => log.push("new-operation"),
    clearQuote: () => log.push("clear-quote"),
    closeSidebar: () => log.push("close-sidebar"),
    navigate: (route) => log.push(`go:${route}`),
  };
  return { actions, log };
}

afterEach(() => sessionStorage.clear());

describe("open_section_page", () => {
  it.each<[string, SectionKey, SectionKey | undefined, string[]]>([
    ["Nova Venda", "inicio", undefined, ["pdv:sale", "close-sidebar"]],
    ["Novo Pedido", "vendas", undefined, ["pdv:order", "close-sidebar"]],
    ["PDV Rápido", "vendas", "vendas", ["pdv:rapid", "close-sidebar"]],
    ["Orçamentos Salvos", "vendas", undefined, ["clear-page", "tab:Orçamentos"]],
    ["Pedidos em Aberto", "vendas", "vendas", ["clear-page", "tab:Pedidos em Aberto"]],
    [
      "Novo Orçamento",
      "vendas",
      undefined,
      ["new-operation", "clear-quote", "page:Novo Orçamento", "close-sidebar"],
    ],
    ["Sangrias", "caixa", undefined, ["page:Sangrias", "close-sidebar"]],
    [
      "Pedidos em Aberto",
      "inicio",
      "vendas",
      ["go:/vendas", "page:Pedidos em Aberto", "close-sidebar"],
    ],
    [
      "Abertura de Caixa",
      "inicio",
      "caixa",
      ["go:/caixa", "page:Abertura de Caixa", "close-sidebar"],
    ],
  ])("%s from %s to %s", (page, from, to, expected) => {
    const { actions, log } = recorder(from);
    open_section_page(actions, page, to);
    expect(log).toEqual(expected);
  });

  it("leaves the page name for the arriving section only when the section changes", () => {
    open_section_page(recorder("vendas").actions, "Sangrias");
    expect(peek_navigation_request()).toBeNull();
    open_section_page(recorder("inicio").actions, "Produtos em Falta", "produtos");
    expect(sessionStorage.getItem(NAVIGATION_KEY)).toBe("Produtos em Falta");
  });
});

describe("arrive_at_section", () => {
  it.each<[SectionKey, string | null, ReturnType<typeof arrive_at_section>]>([
    ["produtos", null, { page: "Lista de Produtos", tab: "Histórico", newOperation: false }],
    ["vendas", null, { page: "", tab: "Histórico", newOperation: false }],
    ["vendas", "Pedidos em Aberto", { page: "", tab: "Pedidos em Aberto", newOperation: false }],
    ["vendas", "Novo Orçamento", { page: "Novo Orçamento", tab: "Histórico", newOperation: false }],
    ["vendas", "Nova Venda", { page: "Nova Venda", tab: "Histórico", newOperation: true }],
    [
      "produtos",
      "Produtos em Falta",
      { page: "Produtos em Falta", tab: "Histórico", newOperation: false },
    ],
  ])("%s with request %j", (section, request, expected) => {
    expect(arrive_at_section(section, request)).toEqual(expected);
  });
});
