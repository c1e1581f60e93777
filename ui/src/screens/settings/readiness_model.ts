import { z } from "../../zod_setup";

// The readiness report as the native half answers it, and what the tile makes of it.
const item = z.object({ code: z.string(), operation: z.string(), queue: z.string() });
export const readiness_report_schema = z.object({
  blockers: z.array(item),
  identity_reviewable: z.array(z.string()),
  schema: z.number(),
  snapshot_hash: z.string(),
  terminal_id: z.string(),
  warnings: z.array(item),
});
export type ReadinessReport = z.infer<typeof readiness_report_schema>;
export type ReadinessFinding = z.infer<typeof item>;

export const REPORT_INVALID_TEXT = "Resposta de prontidão inválida";

const SENTENCES: Record<string, string> = {
  PENDING_OR_UNPROVEN_OPERATION: "Operação ainda não enviada à nuvem.",
  PROTECTED_OR_UNVERIFIED_OPERATIONAL_INTENT:
    "Alteração de usuário ou vendedor ainda não enviada ou não verificada.",
  SALE_REVIEW_REQUIRED: "Venda que precisa de revisão antes de sincronizar.",
  CASH_OPEN_OR_REVIEW: "Caixa aberto ou em revisão.",
  REJECTED_MARKUP_REPLACED_BY_DEFAULTS_ONLY_REQUEST:
    "Margem recusada pela nuvem e substituída por um pedido só com os padrões.",
  UNSENT_TEXT_NOTE_INVALID_KEY: "Comentário recusado pela nuvem; continua salvo neste computador.",
  HISTORICAL_PROFILE_SATISFIED_BY_LATER_REAL_ACK:
    "Perfil antigo da loja já coberto por uma confirmação posterior da nuvem.",
  UNSENT_SUPPORT_MESSAGE: "Mensagem de suporte que não foi enviada.",
  LOCAL_ONLY_A4_FORMAT: "Margem do formato A4, guardada só neste computador.",
  CANCELLED_PAYABLE_LOCAL_AUDIT:
    "Conta a pagar criada e cancelada neste computador, sem pagamento.",
  LOCAL_CLOSING_AUDIT_NOT_REMOTE_SETTLEMENT_RECEIPT:
    "Fechamento de cartões conferido neste computador; não é um recibo da nuvem.",
  PROTECTED_NAME_INTENT_RETAINED_NOT_APPLIED:
    "Troca de nome do administrador mantida pendente e não aplicada.",
};

export function finding_sentence(code: string): string {
  return SENTENCES[code] ?? "Registro que ainda precisa de conferência.";
}

const QUEUES: Record<string, string> = {
  local_sale_outbox: "Vendas locais",
  pdv_operations: "Operações do PDV",
  cash_operations: "Operações de caixa",
  finance_outbox: "Financeiro",
  operational_outbox: "Usuários e vendedores",
  ux_outbox: "Preferências e comentários",
  product_admin_outbox: "Produtos",
  patch30_outbox: "Perfil da loja e suporte",
  card_settlement_outbox: "Fechamento de cartões",
  local_sale_sync_control: "Vendas em revisão",
  cash_sessions: "Caixas",
};

export function queue_label(queue: string): string {
  return QUEUES[queue] ?? queue;
}

export interface QueueCount {
  queue: string;
  blockers: number;
  warnings: number;
}

// Blockers and warnings per queue, queues in byte order of their names.
export function queue_counts(report: ReadinessReport): QueueCount[] {
  const counts = new Map<string, QueueCount>();
  const take = (queue: string) => {
    let entry = counts.get(queue);
    if (!entry) {
      entry = { queue, blockers: 0, warnings: 0 };
      counts.set(queue, entry);
    }
    return entry;
  };
  for (const finding of report.blockers) take(finding.queue).blockers += 1;
  for (const finding of report.warnings) take(finding.queue).warnings += 1;
  return [...counts.values()].sort((a, b) => (a.queue < b.queue ? -1 : a.queue > b.queue ? 1 : 0));
}

export function short_digest(digest: string): string {
  return digest.slice(0, 12);
}

// Whether the report holds intents an identity review may concern (only the evaluation against
// the cloud's record says which are reviewable).
export function may_hold_protected_names(report: ReadinessReport): boolean {
  return report.blockers.some((finding) => finding.queue === "operational_outbox");
}

export const CHANGED_CODE = "LOCAL_READINESS_CHANGED";
export const CHANGED_NOTICE =
  "O estado deste computador mudou desde a leitura; o relatório foi lido de novo. Confira antes de confirmar.";
export const CONFIRMED_NOTICE = "Prontidão confirmada: nada neste computador bloqueia a troca.";
export const REVIEW_RECORDED_NOTICE = "Revisão de identidade registrada.";
