// The store markup block of both product forms: whether the price follows the store markup, the
// markup, and the price it gives for the cost, or why it gives none.
import { CheckboxField, format_money_cents } from "../../kit";
import { markup_percent, store_markup_price, type ProductDocument } from "./model";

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

// What ticking or clearing "Aplicar markup padrão da loja" changes in the form: cleared, the price
// stays as it is; ticked, the price becomes the markup's, and nothing changes where the cost gives
// none (the block says why).
export function store_markup_choice(
  checked: boolean,
  cost_cents: number,
  markup_basis_points: number,
): Partial<ProductDocument> | null {
  if (!checked) return { use_store_markup: false };
  const { price } = markup_result(cost_cents, markup_basis_points);
  return price === null ? null : { use_store_markup: true, price_cents: price };
}

// The price a form under the store markup must take now, or null where it follows no markup,
// holds that price already or its cost gives none.
export function followed_price(form: ProductDocument, markup_basis_points: number): number | null {
  if (form.use_store_markup !== true) return null;
  const { price } = markup_result(form.cost_cents, markup_basis_points);
  return price !== null && price !== form.price_cents ? price : null;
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

// "Aplicar markup padrão da loja" and the block under it, as both product forms show them.
export function StoreMarkupFields({
  form,
  automatic,
  locked,
  markup_basis_points,
  set,
}: {
  form: ProductDocument;
  automatic: boolean;
  locked: boolean;
  markup_basis_points: number;
  set: (changes: Partial<ProductDocument>) => void;
}) {
  return (
    <>
      <CheckboxField
        label="Aplicar markup padrão da loja"
        checked={automatic}
        disabled={locked}
        onChange={(checked) => {
          const changes = store_markup_choice(checked, form.cost_cents, markup_basis_points);
          if (changes) set(changes);
        }}
      />
      <MarkupBlock
        automatic={automatic}
        cost_cents={form.cost_cents}
        markup_basis_points={markup_basis_points}
      />
    </>
  );
}
