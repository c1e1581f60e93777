// The document's figures: item count, subtotal, the item discounts already in it, the total
// discount (in reais or percent, an administrator's) and the total.
import type { Ref } from "react";
import { format_money_cents } from "../../kit/money";
import type { EditorAction, EditorDocument } from "./document";
import { format_quantity } from "./editor_helpers";
import { LineMoney } from "./line_money";
import type { EditorMode, Totals as Figures } from "./model";

export function Totals({
  doc,
  sums,
  total,
  mode,
  disabled,
  discountField,
  dispatch,
  onValidity,
}: {
  doc: EditorDocument;
  sums: Figures;
  total: number;
  mode: EditorMode;
  disabled: boolean;
  discountField: Ref<HTMLInputElement>;
  dispatch: (action: EditorAction) => void;
  onValidity: (valid: boolean) => void;
}) {
  const money = doc.totalDiscountMode === "money";
  return (
    <dl className="pdv-summary">
      <div>
        <dt>Quantidade de itens</dt>
        <dd>{format_quantity(sums.itemCount)}</dd>
      </div>
      <div>
        <dt>Subtotal</dt>
        <dd>{format_money_cents(sums.documentSubtotal ?? 0)}</dd>
      </div>
      <div>
        <dt>Desconto nos itens (já incluído)</dt>
        <dd>{format_money_cents(sums.itemDiscounts)}</dd>
      </div>
      <div>
        <dt>Desconto total</dt>
        <dd>
          <span className="pdv-discount-mode" role="group" aria-label="Tipo de desconto total">
            {(["money", "percent"] as const).map((m) => (
              <button
                key={m}
                type="button"
                aria-pressed={doc.totalDiscountMode === m}
                disabled={disabled}
                onClick={() => dispatch({ type: "discount mode", mode: m })}
              >
                {m === "money" ? "R$" : "%"}
              </button>
            ))}
          </span>
          <LineMoney
            label="Desconto total"
            inputRef={discountField}
            cents={money ? doc.totalDiscountCents : doc.totalDiscountPercent}
            max={money ? (sums.documentSubtotal ?? 0) : 10000}
            percent={!money}
            disabled={disabled}
            onValidity={onValidity}
            onCommit={(value) => dispatch({ type: "discount committed", value })}
          />
        </dd>
      </div>
      {sums.total === null && doc.lines.length > 0 ? (
        <p className="kit-failure" role="alert">
          Revise o desconto total após alterar os itens.
        </p>
      ) : null}
      <div className="pdv-total">
        <dt>
          {mode === "order"
            ? "Total do pedido"
            : mode === "quote"
              ? "Total do orçamento"
              : "Total da venda"}
        </dt>
        <dd data-testid="pdv-total">{format_money_cents(total)}</dd>
      </div>
    </dl>
  );
}
