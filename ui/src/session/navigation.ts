import { NAVIGATION_KEY, section_of, type SalesTab, type SectionKey } from "./sections";

export type PdvWindowMode = "rapid" | "sale" | "order";

// What opening a page may do to the shell; the shell implements it, tests record it.
export interface ShellActions {
  section: SectionKey;
  openPdvWindow(mode: PdvWindowMode): void;
  clearPage(): void;
  setPage(page: string): void;
  selectTab(tab: SalesTab): void;
  newOperation(): void;
  clearQuote(): void;
  closeSidebar(): void;
  navigate(route: string): void;
}

const WINDOW_MODES: Record<string, PdvWindowMode> = {
  "Nova Venda": "sale",
  "Novo Pedido": "order",
  "PDV Rápido": "rapid",
};
const NEW_DOCUMENT_PAGES = new Set(["Nova Venda", "Novo Pedido", "PDV Rápido", "Novo Orçamento"]);

export function open_section_page(
  actions: ShellActions,
  page: string,
  section: SectionKey = actions.section,
) {
  const mode = WINDOW_MODES[page];
  if (mode) {
    actions.openPdvWindow(mode);
    actions.closeSidebar();
    return;
  }
  if (section === actions.section && page === "Orçamentos Salvos") {
    actions.clearPage();
    actions.selectTab("Orçamentos");
    return;
  }
  if (section === actions.section && page === "Pedidos em Aberto") {
    actions.clearPage();
    actions.selectTab("Pedidos em Aberto");
    return;
  }
  if (NEW_DOCUMENT_PAGES.has(page)) {
    actions.newOperation();
    actions.clearQuote();
  }
  if (section !== actions.section) {
    write_navigation_request(page);
    actions.navigate(section_of(section).route || section_of("configuracoes").route);
  }
  actions.setPage(page);
  actions.closeSidebar();
}

export function write_navigation_request(page: string) {
  try {
    sessionStorage.setItem(NAVIGATION_KEY, page);
  } catch {
    // Without session storage the section simply opens on its own view.
  }
}

export function peek_navigation_request(): string | null {
  try {
    return sessionStorage.getItem(NAVIGATION_KEY);
  } catch {
    return null;
  }
}

export function forget_navigation_request() {
  try {
    sessionStorage.removeItem(NAVIGATION_KEY);
  } catch {
    // Nothing to forget without session storage.
  }
}

export interface Arrival {
  page: string;
  tab: SalesTab;
  newOperation: boolean;
}

// What a section shows when the shell mounts for it, from the request the previous one left.
export function arrive_at_section(section: SectionKey, request: string | null): Arrival {
  if (request) {
    const new_operation = request in WINDOW_MODES;
    if (request === "Pedidos em Aberto")
      return { page: "", tab: "Pedidos em Aberto", newOperation: new_operation };
    return { page: request, tab: "Histórico", newOperation: new_operation };
  }
  return {
    page: section === "produtos" ? "Lista de Produtos" : "",
    tab: "Histórico",
    newOperation: false,
  };
}
