// What every report produces and every export reads: a title, the column names, the rows of cell
// texts (a line break inside a cell is kept), the totals and the notes.
import type { ReportFilter, SalesFigures } from "./figures";
import type { Snapshot } from "./snapshot";

export interface ReportTable {
  title: string;
  headers: string[];
  rows: string[][];
  totals: string[];
  notes: string[];
  // Rows shown and printed in bold (the "Financeiro" cost, profit and margin).
  emphasised?: boolean[];
  // The customer of each row, for the customer reports' reactivation.
  customer_ids?: (string | null)[];
}

export const COMMON_NOTES = [
  "Faturamento bruto: itens antes dos descontos; líquido: total das vendas concluídas, com descontos. Cancelamentos excluídos do faturamento.",
  "Pendentes entram uma única vez. Vendas excluídas, com erro ou conflito não entram nos indicadores financeiros; permanecem nas tabelas para revisão.",
  "Custo estimado usa cadastro atual, pois não há custo histórico congelado. Custos ausentes contribuem com zero apenas no cálculo; o cadastro mantém a distinção entre custo desconhecido e zero informado.",
  "Filtro de produto seleciona vendas que contêm o produto; totais de vendas/pagamentos representam essas vendas completas.",
  "Dados disponíveis neste terminal: incluem réplicas recebidas; não comprovam consolidação de todos os PCs.",
];

// What a report is computed from: the snapshot, the filter and the figures of that filter.
export interface ReportInput {
  snapshot: Snapshot;
  filter: ReportFilter;
  figures: SalesFigures;
}

export function table(
  title: string,
  headers: string[],
  rows: string[][],
  extra: Partial<Omit<ReportTable, "title" | "headers" | "rows">> = {},
): ReportTable {
  return {
    title,
    headers,
    rows,
    totals: extra.totals ?? [],
    notes: [...COMMON_NOTES, ...(extra.notes ?? [])],
    emphasised: extra.emphasised,
    customer_ids: extra.customer_ids,
  };
}
