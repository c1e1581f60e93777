// The document's lines: each quantity, unit price and discount edited in place (a money field
// left invalid holds back finalising and closing), "Editar" opening the product's own window for
// an administrator, and "Remover produto". Rapid mode shows the photo of the product last read.
import type { RefObject } from "react";
import { failure_text } from "../../kit/failure";
import { format_money_cents } from "../../kit/money";
import { invoke_command } from "../../native/channel";
import { LineMoney } from "./line_money";
import { line_subtotal, max_price, type LineChange, type PdvLine, type SaleProduct } from "./model";

export function LinesTable(props: {
  lines: PdvLine[];
  rapid: boolean;
  disabled: boolean;
  admin: boolean;
  inWindow: boolean;
  lineQuantities: RefObject<Map<string, HTMLInputElement>>;
  onChange: (id: string, change: LineChange) => void;
  onRemove: (id: string) => void;
  onValidity: (field: string, valid: boolean) => void;
  onMessage: (text: string) => void;
  focusProduct: () => void;
}) {
  const { lines, rapid, disabled, lineQuantities } = props;
  return (
    <table className="kit-table pdv-lines">
      <thead>
        <tr>
          {!rapid ? <th scope="col">Localização</th> : null}
          <th scope="col">Produto</th>
          <th scope="col">Marca</th>
          <th scope="col">Qtd.</th>
          <th scope="col">Valor unit.</th>
          {!rapid ? <th scope="col">Desconto</th> : null}
          <th scope="col">Total</th>
          <th scope="col">Ações</th>
        </tr>
      </thead>
      <tbody>
        {lines.length === 0 ? (
          <tr>
            <td colSpan={rapid ? 6 : 8} className="kit-empty">
              Pesquise e adicione um produto cadastrado.
            </td>
          </tr>
        ) : (
          lines.map((line) => {
            const subtotal = line_subtotal(line) ?? 0;
            return (
              <tr key={line.id} data-line={line.id}>
                {!rapid ? <td>{line.product.storageLocation || "—"}</td> : null}
                <td>{line.product.name}</td>
                <td>{line.product.brand || "—"}</td>
                <td>
                  <input
                    className="pdv-line-quantity"
                    aria-label={`Quantidade de ${line.product.name}`}
                    type="number"
                    ref={(el) => {
                      if (el) lineQuantities.current.set(line.id, el);
                      else lineQuantities.current.delete(line.id);
                    }}
                    min={line.product.unit === "kg" ? 0.001 : 1}
                    step={line.product.unit === "kg" ? 0.001 : 1}
                    max={99999}
                    disabled={disabled}
                    defaultValue={line.quantity}
                    key={`${line.id}:${line.quantity}`}
                    onBlur={(event) => {
                      const q = Number(event.target.value);
                      if (q !== line.quantity) props.onChange(line.id, { quantity: q });
                    }}
                    onKeyDown={(event) => {
                      if (event.key === "Enter") {
                        event.preventDefault();
                        const q = Number((event.target as HTMLInputElement).value);
                        if (q !== line.quantity) props.onChange(line.id, { quantity: q });
                        props.focusProduct();
                      }
                    }}
                  />
                  <span className="pdv-unit">{line.product.unit}</span>
                </td>
                <td>
                  <LineMoney
                    label={`Preço de ${line.product.name}`}
                    cents={line.product.priceCents}
                    max={max_price(line.quantity)}
                    disabled={disabled}
                    onValidity={(valid) => props.onValidity(`price:${line.id}`, valid)}
                    onCommit={(cents) => props.onChange(line.id, { priceCents: cents })}
                  />
                </td>
                {!rapid ? (
                  <td>
                    <LineMoney
                      label={`Desconto de ${line.product.name}`}
                      cents={line.discountCents}
                      max={subtotal}
                      disabled={disabled || !props.admin}
                      onValidity={(valid) => props.onValidity(`discount:${line.id}`, valid)}
                      onCommit={(cents) => props.onChange(line.id, { discountCents: cents })}
                    />
                  </td>
                ) : null}
                <td>{format_money_cents(subtotal - line.discountCents)}</td>
                <td>
                  {!rapid && props.admin && props.inWindow ? (
                    <button
                      type="button"
                      className="kit-button kit-button-quiet"
                      onClick={() =>
                        invoke_command("product_admin_open", {
                          product: line.product.id,
                        }).catch((failure) => props.onMessage(failure_text(failure)))
                      }
                    >
                      Editar
                    </button>
                  ) : null}
                  <button
                    type="button"
                    className="kit-button kit-button-quiet"
                    disabled={disabled}
                    onClick={() => {
                      props.onRemove(line.id);
                      props.focusProduct();
                    }}
                  >
                    Remover produto
                  </button>
                </td>
              </tr>
            );
          })
        )}
      </tbody>
    </table>
  );
}

export function ProductPhoto({ photo }: { photo: SaleProduct | null }) {
  return (
    <aside className="pdv-photo" aria-label="Foto do produto selecionado">
      {photo?.images[0] ? (
        <img src={photo.images[0]} alt="" />
      ) : (
        <div className="pdv-photo-placeholder">
          {photo ? "IMAGEM NÃO DISPONÍVEL" : "FOTO DO PRODUTO"}
        </div>
      )}
      <strong>{photo?.name ?? "Leia ou selecione um produto"}</strong>
      {photo?.brand ? <span>{photo.brand}</span> : null}
    </aside>
  );
}
