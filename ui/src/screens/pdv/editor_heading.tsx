// The editor's heading: its title (outside a PDV window, whose header holds it), the cash
// indicator, the seller the document is credited to, the way back of a quote and the draft's
// state.
import { CashIndicator } from "../../domain/cash/cash_indicator";
import type { DraftState } from "./editor_core";
import type { EditorMode } from "./model";
import type { Seller } from "./use_side_reads";

export const TITLES: Record<EditorMode, [string, string]> = {
  rapid: ["PDV Rápido", "PDV Rápido"],
  sale: ["Nova Venda", "Nova Venda"],
  order: ["Novo Pedido", "Abrir Pedido"],
  edit: ["Editar venda concluída", "Editar venda concluída"],
  quote: ["Novo orçamento", "Abrir orçamento"],
};

const DRAFT_TEXT: Partial<Record<NonNullable<DraftState>, string>> = {
  restored: "Rascunho restaurado",
  dirty: "Salvando…",
  error: "Falha ao salvar rascunho",
};

export function EditorHeading(props: {
  mode: EditorMode;
  title: string;
  showTitle: boolean;
  store: string;
  sellerId: string | null;
  sellers: Seller[] | null;
  disabled: boolean;
  draftState: DraftState;
  onSeller: (id: string | null) => void;
  onBack: () => void;
}) {
  const { mode, sellerId, sellers } = props;
  const draftText = props.draftState ? DRAFT_TEXT[props.draftState] : undefined;
  return (
    <header className="pdv-heading">
      {props.showTitle ? <h2>{props.title}</h2> : null}
      {mode !== "quote" ? <CashIndicator store={props.store} /> : null}
      <label className="pdv-seller">
        <span>Vendedor</span>
        <select
          value={sellerId ?? ""}
          disabled={props.disabled}
          onChange={(event) => props.onSeller(event.target.value || null)}
        >
          <option value="">Sem vendedor vinculado</option>
          {(sellers ?? [])
            .filter((s) => s.active || s.id === sellerId)
            .map((s) => (
              <option key={s.id} value={s.id} disabled={!s.active}>
                {s.active ? s.name : `${s.name} (inativo)`}
              </option>
            ))}
          {sellerId && sellers && !sellers.some((s) => s.id === sellerId) ? (
            <option value={sellerId}>{`Vendedor vinculado · ${sellerId}`}</option>
          ) : null}
        </select>
      </label>
      {mode === "quote" ? (
        <button type="button" className="kit-button kit-button-quiet" onClick={props.onBack}>
          Voltar para Vendas
        </button>
      ) : null}
      {draftText ? (
        <span className="pdv-draft-status" role="status">
          {draftText}
        </span>
      ) : null}
    </header>
  );
}
