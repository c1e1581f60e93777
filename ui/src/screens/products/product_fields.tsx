// The fields of the main window's product form ("Novo produto", "Editar produto"): the document
// the form holds, its choices of category, supplier and brand, the store markup price and the
// images. The form's owner keeps the document; this only draws and changes it.
import { useEffect } from "react";
import { CheckboxField, MoneyField, SelectField, TextField } from "../../kit";
import { UNITS } from "../../domain/catalog_import/product_document";
import { ImagesBlock, type DrawImage, type EncodeImage } from "./images";
import { followed_price, StoreMarkupFields } from "./markup_block";
import {
  MONEY_LIMIT,
  by_name,
  select_choices,
  type DirectoryChoice,
  type ProductDocument,
} from "./model";

export interface FormChoices {
  categories: DirectoryChoice[];
  suppliers: DirectoryChoice[];
  brands: DirectoryChoice[];
}

export interface ProductFieldsProps {
  form: ProductDocument;
  /** Takes the change as a function of the form as it is when applied, so that an effect run
   * after a render never lays that render's form over what was typed since. */
  onChange: (next: (form: ProductDocument) => ProductDocument) => void;
  creating: boolean;
  markup_basis_points: number;
  choices: FormChoices;
  /** While a save runs or an attempt is kept: nothing can be changed. */
  locked: boolean;
  onMoneyValidity?: (valid: boolean) => void;
  draw?: DrawImage;
  encode?: EncodeImage;
}

export function ProductFields({
  form,
  onChange,
  creating,
  markup_basis_points,
  choices,
  locked,
  onMoneyValidity,
  draw,
  encode,
}: ProductFieldsProps) {
  const set = (changes: Partial<ProductDocument>) =>
    onChange((current) => ({ ...current, ...changes }));
  const automatic = form.use_store_markup === true;
  const uncontrolled = form.no_stock_control === true;

  // Under the store markup the price follows the cost and the markup, but not while an attempt
  // is kept: the attempt sends what it was made with.
  useEffect(() => {
    if (locked || followed_price(form, markup_basis_points) === null) return;
    onChange((current) => {
      const price_cents = followed_price(current, markup_basis_points);
      return price_cents === null ? current : { ...current, price_cents };
    });
  }, [locked, form, markup_basis_points, onChange]);

  return (
    <div className="products-form-grid">
      <TextField
        label="Produto"
        value={form.name}
        maxLength={180}
        disabled={locked}
        onChange={(name) => set({ name })}
      />
      <TextField
        label="Código de barras"
        value={form.barcode}
        maxLength={80}
        disabled={locked}
        onChange={(barcode) => set({ barcode })}
      />
      <TextField
        label="Local Estoque"
        placeholder="Prateleira / gaveta"
        value={form.storage_location}
        maxLength={120}
        disabled={locked}
        onChange={(storage_location) => set({ storage_location })}
      />
      <SelectField
        label="Categoria"
        value={form.category_id ?? ""}
        disabled={locked}
        choices={select_choices(choices.categories, form.category_id, "Não informada")}
        onChange={(value) => set({ category_id: value || null })}
      />
      <SelectField
        label="Fornecedor"
        value={form.supplier_id ?? ""}
        disabled={locked}
        choices={select_choices(
          by_name(choices.suppliers),
          form.supplier_id,
          "Não informado",
          " (excluído)",
        )}
        onChange={(value) => set({ supplier_id: value || null })}
      />
      <TextField
        label="Cod.Fornc."
        value={form.supplier_code}
        maxLength={80}
        disabled={locked}
        onChange={(supplier_code) => set({ supplier_code })}
      />
      <SelectField
        label="Marca"
        value={form.brand_id ?? ""}
        disabled={locked}
        choices={select_choices(by_name(choices.brands), form.brand_id, "Não informada")}
        onChange={(value) => set({ brand_id: value || null })}
      />
      <SelectField
        label="Unidade"
        value={form.unit}
        disabled={locked}
        choices={UNITS.map((unit) => ({ value: unit, label: unit }))}
        onChange={(unit) => set({ unit })}
      />
      <MoneyField
        label="Custo (R$)"
        cents={form.cost_cents}
        max={MONEY_LIMIT}
        disabled={locked}
        onValidity={onMoneyValidity}
        onCommit={(cost_cents) => set({ cost_cents })}
      />
      <MoneyField
        label="Preço (R$)"
        cents={form.price_cents}
        max={MONEY_LIMIT}
        disabled={locked || automatic}
        onValidity={onMoneyValidity}
        onCommit={(price_cents) => set({ price_cents })}
      />
      <StoreMarkupFields
        form={form}
        automatic={automatic}
        locked={locked}
        markup_basis_points={markup_basis_points}
        set={set}
      />
      <CheckboxField
        label=" Não controlar estoque deste produto"
        checked={uncontrolled}
        disabled={locked}
        onChange={(no_stock_control) => set({ no_stock_control })}
      />
      <TextField
        label={creating ? "Estoque inicial" : "Estoque atual — ajuste manual"}
        type="number"
        step={0.001}
        min={creating ? 0 : undefined}
        value={String(form.stock_quantity)}
        disabled={locked || uncontrolled}
        hint={uncontrolled ? "Estoque não controlado" : undefined}
        onChange={(text) => set({ stock_quantity: text === "" ? 0 : Number(text) })}
      />
      <TextField
        label="Estoque mínimo"
        type="number"
        step={0.001}
        min={0}
        value={String(form.minimum_quantity)}
        disabled={locked || uncontrolled}
        onChange={(text) => set({ minimum_quantity: text === "" ? 0 : Number(text) })}
      />
      <label className="kit-field products-notes">
        <span>Observações</span>
        <textarea
          value={form.notes}
          maxLength={1000}
          disabled={locked}
          onChange={(event) => set({ notes: event.target.value })}
        />
      </label>
      <ImagesBlock
        images={form.images ?? []}
        disabled={locked}
        draw={draw}
        encode={encode}
        onChange={(images) => set({ images })}
      />
    </div>
  );
}
