// The product entry: the product field (a scanner's reading ends with Enter), the quantity and
// "Adicionar" (rapid mode reads a code instead), and the list of the products found, 50 a page.
import type { RefObject } from "react";
import { format_money_cents } from "../../kit/money";
import { details_line } from "./editor_helpers";
import { PAGE_SIZE, type ProductLookup } from "./use_product_lookup";

export function ProductEntry({
  lookup,
  rapid,
  disabled,
  productField,
  quantityField,
}: {
  lookup: ProductLookup;
  rapid: boolean;
  disabled: boolean;
  productField: RefObject<HTMLInputElement | null>;
  quantityField: RefObject<HTMLInputElement | null>;
}) {
  const { results, highlight, listPage } = lookup;
  const visible = results
    ? results.slice(listPage * PAGE_SIZE, listPage * PAGE_SIZE + PAGE_SIZE)
    : [];
  return (
    <>
      <div className="pdv-entry">
        <label className="kit-field pdv-product-field">
          <span>Produto</span>
          <input
            ref={productField}
            autoFocus
            autoComplete="off"
            placeholder="Digite o nome ou código do produto..."
            value={lookup.search}
            disabled={disabled}
            aria-controls="pdv-results"
            onChange={(event) => lookup.typed(event.target.value)}
            onKeyDown={lookup.search_keys}
          />
        </label>
        {rapid ? (
          <button
            type="button"
            className="kit-button"
            disabled={disabled}
            onClick={lookup.read_code}
          >
            F1 · Ler código
          </button>
        ) : (
          <>
            <label className="kit-field pdv-quantity-field">
              <span>Qtd.</span>
              <input
                ref={quantityField}
                inputMode="decimal"
                value={lookup.quantityText}
                disabled={disabled}
                onChange={(event) => lookup.setQuantityText(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") {
                    event.preventDefault();
                    void lookup.add_line();
                  }
                }}
              />
            </label>
            <button
              type="button"
              className="kit-button"
              disabled={disabled}
              onClick={() => void lookup.add_line()}
            >
              Adicionar
            </button>
          </>
        )}
      </div>
      {results ? (
        <ul
          id="pdv-results"
          className="pdv-results"
          role="listbox"
          aria-label="Produtos encontrados"
        >
          {visible.map((p, i) => {
            const index = listPage * PAGE_SIZE + i;
            return (
              <li
                key={p.id}
                role="option"
                aria-selected={highlight === index}
                className={highlight === index ? "pdv-result pdv-result-on" : "pdv-result"}
                ref={(el) => {
                  if (el && highlight === index) el.scrollIntoView?.({ block: "nearest" });
                }}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => lookup.clicked(p)}
              >
                <strong>{p.name}</strong>
                <small className={!p.noStockControl && (p.stock ?? 1) <= 0 ? "pdv-low" : undefined}>
                  {details_line(p)}
                </small>
                <span>{format_money_cents(p.priceCents)}</span>
              </li>
            );
          })}
          {results.length > PAGE_SIZE ? (
            <li className="pdv-results-pager">
              <button
                type="button"
                disabled={listPage === 0}
                onClick={() => lookup.turn_page(listPage - 1)}
              >
                Resultados anteriores
              </button>
              <span>{`${listPage * PAGE_SIZE + 1}–${Math.min((listPage + 1) * PAGE_SIZE, results.length)} de ${results.length}`}</span>
              <button
                type="button"
                disabled={(listPage + 1) * PAGE_SIZE >= results.length}
                onClick={() => lookup.turn_page(listPage + 1)}
              >
                Mais resultados
              </button>
            </li>
          ) : null}
        </ul>
      ) : null}
    </>
  );
}
