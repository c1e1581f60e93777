// The editor's buttons: the receipt choice of rapid mode, saving as an order or a quote, the
// discard and the finalising of each mode, with the keys that do the same.
import type { EditorMode } from "./model";

function finalise_label(mode: EditorMode) {
  return mode === "rapid"
    ? "F8 — FINALIZAR VENDA"
    : mode === "sale"
      ? "F1 — FINALIZAR VENDA"
      : mode === "order"
        ? "F2 — FINALIZAR COMO VENDA"
        : mode === "edit"
          ? "Confirmar edição e pagamento"
          : "Aprovar e converter em venda";
}

function save_label(mode: EditorMode, orderPending: boolean) {
  return mode === "sale"
    ? "F11 — SALVAR COMO PEDIDO"
    : mode === "order"
      ? orderPending
        ? "Verificar resultado do pedido"
        : "F1 — SALVAR PEDIDO"
      : mode === "quote"
        ? orderPending
          ? "Verificar resultado do orçamento"
          : "Salvar orçamento"
        : null;
}

export function EditorActions(props: {
  mode: EditorMode;
  entity: string | null;
  orderPending: boolean;
  printReceipt: boolean;
  saveDisabled: boolean;
  discardDisabled: boolean;
  finaliseDisabled: boolean;
  onPrintReceipt: (on: boolean) => void;
  onSave: () => void;
  onDiscard: () => void;
  onFinalise: () => void;
}) {
  const { mode } = props;
  const save = save_label(mode, props.orderPending);
  const discard =
    mode === "sale" || mode === "order" ? "ESC — DESCARTAR RASCUNHO" : "Descartar rascunho";
  return (
    <div className="pdv-actions">
      {mode === "rapid" ? (
        <label className="kit-check">
          <input
            type="checkbox"
            checked={props.printReceipt}
            onChange={(event) => props.onPrintReceipt(event.target.checked)}
          />
          <span>Imprimir comprovante</span>
        </label>
      ) : null}
      {save ? (
        <button
          type="button"
          className="kit-button"
          disabled={props.saveDisabled}
          onClick={props.onSave}
        >
          {save}
        </button>
      ) : null}
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={props.discardDisabled}
        onClick={props.onDiscard}
      >
        {discard}
      </button>
      {mode !== "quote" || props.entity ? (
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={props.finaliseDisabled}
          onClick={props.onFinalise}
        >
          {finalise_label(mode)}
        </button>
      ) : null}
    </div>
  );
}
