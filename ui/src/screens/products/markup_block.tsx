// The store markup block of both product forms: whether the price follows the store markup, the
// markup, and the price it gives for the cost, or why it gives none.
import { format_money_cents } from "../../kit";
import { markup_percent, store_markup_price } from "./model";

// The price for the cost, or the message of the failed computation.
export function markup_result(
  cost_cents: number,
  markup_basis_points: number,
): { price: number | null; failure: string | null } {
  try {
    return { price: store_markup_price(cost_cents, markup_basis_points), failure: null };
  } catch (error) {
    return { price: null, failure: (error as Error).message };
  }
}

export function MarkupBlock({
  automatic,
  cost_cents,
  markup_basis_points,
}: {
  automatic: boolean;
  cost_cents: number;
  markup_basis_points: number;
}) {
  const { price, failure } = markup_result(cost_cents, markup_basis_points);
  const percent = markup_percent(markup_basis_points);
  return (
    <div className="products-markup" aria-live="polite">
      <p>
        <strong>{automatic ? "Preço automático" : "Preço manual"}</strong>
        {" · Markup da loja: "}
        {percent}%
      </p>
      {price !== null ? (
        <p>
          Custo {format_money_cents(cost_cents)} + {percent}% = {format_money_cents(price)}
        </p>
      ) : null}
      {failure ? <p role="alert">{failure}</p> : null}
    </div>
  );
}
