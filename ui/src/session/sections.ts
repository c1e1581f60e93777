// The main window's sections, their routes and pages.
export type SectionKey =
  "inicio" | "vendas" | "clientes" | "produtos" | "caixa" | "relatorios" | "configuracoes";

export interface Section {
  key: SectionKey;
  label: string;
  route: string;
  pages: readonly string[];
}

export const SECTIONS: readonly Section[] = [
  { key: "inicio", label: "Início", route: "/", pages: [] },
  {
    key: "vendas",
    label: "Vendas",
    route: "/vendas",
    pages: [
      "Histórico de Vendas",
      "Nova Venda",
      "PDV Rápido",
      "Novo Pedido",
      "Pedidos em Aberto",
      "Novo Orçamento",
      "Orçamentos Salvos",
    ],
  },
  {
    key: "clientes",
    label: "Clientes",
    route: "/clientes",
    pages: [
      "Lista de Clientes",
      "Cadastro de Clientes",
      "Histórico de Compras",
      "Contas a Receber",
      "Crediário",
    ],
  },
  {
    key: "produtos",
    label: "Produtos",
    route: "/produtos",
    pages: [
      "Lista de Produtos",
      "Novo Produto",
      "Categorias",
      "Fornecedores",
      "Marcas",
      "Produtos em Falta",
    ],
  },
  {
    key: "caixa",
    label: "Caixa",
    route: "/caixa",
    pages: ["Abertura de Caixa", "Movimentações", "Sangrias", "Suprimentos", "Fechamento de Caixa"],
  },
  {
    key: "relatorios",
    label: "Relatórios",
    route: "/relatorios",
    pages: [
      "Vendas por Período",
      "Produtos Mais Vendidos",
      "Lucro Estimado",
      "Relatório de Estoque",
      "Relatório Financeiro",
      "Movimentações de Caixa",
    ],
  },
  {
    key: "configuracoes",
    label: "Configurações",
    route: "/configuracoes",
    pages: [
      "Dados do Estabelecimento",
      "Usuários e Permissões",
      "Formas de Pagamento",
      "Impressoras",
      "Backup e Restauração",
      "Sincronização",
      "Configurações de Estoque",
      "Preferências Gerais",
    ],
  },
];

export const SUPPORT_LABEL = "Suporte";

export function section_of(key: SectionKey): Section {
  return SECTIONS.find((section) => section.key === key)!;
}

/** Pages reachable from every section. */
export const PAGE_FINANCE = "Financeiro";
export const PAGE_OPERATIONAL = "Operacional";
export const PAGE_SUPPORT = "Suporte";
export const SHELL_PAGES = [PAGE_FINANCE, PAGE_OPERATIONAL, PAGE_SUPPORT] as const;

export const PDV_PAGES = ["Nova Venda", "Novo Pedido", "PDV Rápido", "Novo Orçamento"] as const;
export const WINDOW_PDV_PAGES = ["Nova Venda", "Novo Pedido", "PDV Rápido"] as const;
export const PRODUCT_PAGES = [
  "Lista de Produtos",
  "Novo Produto",
  "Editar Produto",
  "Categorias",
  "Fornecedores",
  "Marcas",
  "Produtos em Falta",
] as const;

const DESCRIPTIONS: Record<string, string> = {
  "Abertura de Caixa": "Informe o saldo inicial",
  Movimentações: "Consulte as entradas e saídas",
  Sangrias: "Registre uma retirada",
  Suprimentos: "Registre uma entrada",
  "Fechamento de Caixa": "Confira e encerre o caixa",
  "Contas a Pagar": "Acompanhe seus pagamentos",
  "Contas a Receber": "Acompanhe seus recebimentos",
  "Vendas por Período": "Consulte vendas no intervalo",
  "Produtos Mais Vendidos": "Compare os produtos vendidos",
  "Lucro Estimado": "Consulte a margem estimada",
  "Relatório de Estoque": "Confira os saldos de produtos",
  "Relatório Financeiro": "Acompanhe os resultados",
  "Movimentações de Caixa": "Consulte entradas e saídas do caixa",
};

export function page_description(page: string): string {
  return DESCRIPTIONS[page] ?? "Abrir esta área";
}

export type SalesTab = "Histórico" | "Pedidos em Aberto" | "Orçamentos";
export const SALES_TABS: ReadonlyArray<{ tab: SalesTab; label: string }> = [
  { tab: "Histórico", label: "Concluídas" },
  { tab: "Pedidos em Aberto", label: "Pedidos em Aberto" },
  { tab: "Orçamentos", label: "Orçamentos" },
];

export const NAVIGATION_KEY = "vexul-navigation";
