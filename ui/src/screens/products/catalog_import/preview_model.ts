// What the preview and confirmation steps show of a plan.
import type { ImportPlan, PlanRow } from "../../../domain/catalog_import/planner";

export const ACTION_LABELS: Record<PlanRow["action"], string> = {
  create: "Criar",
  update: "Atualizar",
  skip: "Ignorar",
  error: "Erro",
};

const ready = (row: PlanRow) => row.action === "create" || row.action === "update";

export function preview_counts(plan: ImportPlan) {
  const rows = plan.rows;
  return {
    found: rows.length,
    ready: rows.filter(ready).length,
    warned: rows.filter((r) => r.action !== "error" && r.warnings.length > 0).length,
    errors: rows.filter((r) => r.action === "error").length,
    duplicates: rows.filter(
      (r) =>
        r.action === "update" ||
        r.action === "skip" ||
        ["existente", "repetido", "SKU", "barra"].some((word) => r.reason.includes(word)),
    ).length,
    brands: plan.newRelated.brand.length,
    categories: plan.newRelated.category.length,
    suppliers: plan.newRelated.supplier.length,
  };
}

export const shown_rows = (plan: ImportPlan, errors_only: boolean) =>
  errors_only ? plan.rows.filter((r) => r.action === "error" || r.warnings.length > 0) : plan.rows;

const units = (milli: number) =>
  (milli / 1000).toLocaleString("pt-BR", { maximumFractionDigits: 3 });

// "Saldo atual → após importar": an update that keeps its stock shows the same balance twice.
export function balance_text(row: PlanRow): string {
  const after = row.action === "update" && row.stock_policy === "keep" ? row.available : row.target;
  return `${units(row.available)} → ${units(after)}`;
}

export const notes_text = (row: PlanRow) =>
  [row.reason, ...row.warnings].filter(Boolean).join(" · ");

export function confirm_texts(plan: ImportPlan): string[] {
  const ready_count = plan.rows.filter(ready).length;
  const policy = { update: "atualizar", ignore: "ignorar", review: "revisar" }[plan.policy];
  const stock =
    plan.stockPolicy === "balance"
      ? "saldo atual do arquivo, aplicado por movimentação de ajuste"
      : "saldo existente preservado";
  return [
    `${ready_count} produtos serão criados/atualizados. Linhas com erro serão separadas e existentes ignorados serão preservados.`,
    `Produtos existentes: ${policy}. Estoque: ${stock}. Marcas, categorias e fornecedores novos serão criados e vinculados após esta confirmação.`,
  ];
}
