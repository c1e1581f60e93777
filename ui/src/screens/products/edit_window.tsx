// The product window's editor: one product read with `product_admin_read`, changed and saved
// with `product_admin_save` under the operation of its load. A save closes the window; a failed
// save keeps the operation, so pressing again repeats the same attempt. Every request to close
// the window goes through the guard: never while saving, and a dirty form asks first.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  BusyButton,
  CheckboxField,
  ConfirmDialog,
  destroy_current_window,
  EVENTS,
  failure_text,
  invoke_command,
  MONEY_INVALID_TEXT,
  MoneyField,
  new_operation_id,
  SelectField,
  TextField,
  useWindowEvents,
} from "../../kit";
import type { SessionView } from "../../session/session";
import { UNITS } from "../../domain/catalog_import/product_document";
import { ImagesBlock, type DrawImage, type EncodeImage } from "./images";
import { followed_price, StoreMarkupFields } from "./markup_block";
import {
  by_name,
  directory_entries,
  form_document,
  MONEY_LIMIT,
  save_document,
  select_choices,
  stock_text,
  stock_text_target,
  type DirectoryChoice,
  type DirectoryEntry,
  type ProductDocument,
} from "./model";
import "./products.css";

export const BLOCKED_TEXT =
  "Uma edição deste produto precisa de revisão antes de novas alterações.";
export const WAIT_TEXT = "Aguarde o salvamento.";
export const DISCARD_TEXT =
  "Descartar as alterações não salvas deste produto? A venda/pedido permanecerá aberta.";
export const RELOAD_TEXT = "Recarregar e descartar alterações não salvas?";

interface EditView {
  revision: number;
  available_milliunits: number;
  blocked: boolean;
  markup_basis_points: number;
  categories: DirectoryChoice[];
  suppliers: DirectoryChoice[];
  brands: DirectoryChoice[];
  open_orders: { count: number; quantity_milliunits: number };
  document: unknown;
}

const number_or = (value: unknown, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;
const entries = (value: unknown): DirectoryEntry[] =>
  (Array.isArray(value) ? value : []).filter(
    (entry): entry is DirectoryEntry => typeof (entry as DirectoryEntry)?.key === "string",
  );

export function read_edit_view(answer: unknown): EditView {
  const view = (answer ?? {}) as Record<string, unknown>;
  const orders = (view.open_orders ?? {}) as Record<string, unknown>;
  const categories = (Array.isArray(view.categories) ? view.categories : [])
    .filter(
      (c): c is { id: string; name: unknown } => typeof (c as { id?: unknown })?.id === "string",
    )
    .map((c) => ({ id: c.id, name: typeof c.name === "string" ? c.name : "", deleted: false }));
  return {
    revision: number_or(view.revision, 0),
    available_milliunits: number_or(view.available_milliunits, 0),
    blocked: view.blocked === true,
    markup_basis_points: number_or(view.markup_basis_points, 0),
    categories,
    suppliers: directory_entries(entries(view.suppliers), "supplier:"),
    brands: directory_entries(entries(view.brands), "brand:"),
    open_orders: {
      count: number_or(orders.count, 0),
      quantity_milliunits: number_or(orders.quantity_milliunits, 0),
    },
    document: view.document,
  };
}

const MINIMUM_TEXT = /^\d+(?:[.,]\d{1,3})?$/;

// A typed minimum stock, or null when the text is refused (the previous value stays).
export function minimum_from_text(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  if (!MINIMUM_TEXT.test(trimmed)) return null;
  return Number(trimmed.replace(",", "."));
}

const minimum_text = (quantity: number) => String(quantity).replace(".", ",");

export type CloseGuard = () => boolean;

interface EditorProps {
  session: SessionView;
  product: string;
  registerCloseGuard: (guard: CloseGuard | null) => void;
  onSaved: () => void;
  draw?: DrawImage;
  encode?: EncodeImage;
}

interface Loaded {
  view: EditView;
  operation: string;
  form: ProductDocument;
  stock: string;
  minimum: string;
}

// Under the store markup the price follows the cost and the markup. Applied inside every state
// update, so that no later write can lay an older form over what was typed in between.
function follow_markup(loaded: Loaded): Loaded {
  const price_cents = followed_price(loaded.form, loaded.view.markup_basis_points);
  return price_cents === null ? loaded : { ...loaded, form: { ...loaded.form, price_cents } };
}

export function ProductEditor({
  session,
  product,
  registerCloseGuard,
  onSaved,
  draw,
  encode,
}: EditorProps) {
  const store = session.storeId;
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loading, setLoading] = useState(true);
  const [load_failure, setLoadFailure] = useState("");
  const [message, setMessage] = useState("");
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState<"close" | "reload" | null>(null);
  const [price_valid, setPriceValid] = useState(true);
  const [cost_valid, setCostValid] = useState(true);
  const saving_now = useRef(false);
  const generation = useRef(0);

  const read = useCallback(
    async () => read_edit_view(await invoke_command("product_admin_read", { store, product })),
    [store, product],
  );

  const load = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    setMessage("");
    try {
      const view = await read();
      if (mine !== generation.current) return;
      const form = form_document(view.document, view.available_milliunits);
      setLoaded(
        follow_markup({
          view,
          operation: new_operation_id(),
          form,
          stock: stock_text(view.available_milliunits),
          minimum: minimum_text(form.minimum_quantity),
        }),
      );
      setDirty(false);
      setLoadFailure("");
    } catch (error) {
      if (mine === generation.current) setLoadFailure(failure_text(error));
    } finally {
      if (mine === generation.current) setLoading(false);
    }
  }, [read]);

  useEffect(() => {
    void load();
  }, [load]);

  // The store markup follows the backend; the form stays as it is.
  useWindowEvents([EVENTS.outboxChanged, EVENTS.syncResult], () => {
    if (!loaded) return;
    void read()
      .then((view) =>
        setLoaded((current) =>
          current
            ? follow_markup({
                ...current,
                view: { ...current.view, markup_basis_points: view.markup_basis_points },
              })
            : current,
        ),
      )
      .catch(() => undefined);
  });

  const guard = useRef<CloseGuard>(() => true);
  guard.current = () => {
    if (saving_now.current) {
      setMessage(WAIT_TEXT);
      return false;
    }
    if (dirty) {
      setAsking("close");
      return false;
    }
    return true;
  };
  useEffect(() => {
    registerCloseGuard(() => guard.current());
    return () => registerCloseGuard(null);
  }, [registerCloseGuard]);

  // Every change starts from the state as it is now, not as this render saw it: two events
  // handled before the next render both count.
  const update = (next: (current: Loaded) => Loaded) => {
    setLoaded((current) => (current ? follow_markup(next(current)) : current));
    setDirty(true);
  };
  const change = (changes: Partial<Loaded>) => update((current) => ({ ...current, ...changes }));
  const set = (changes: Partial<ProductDocument>) =>
    update((current) => ({ ...current, form: { ...current.form, ...changes } }));

  const markup = loaded?.view.markup_basis_points ?? 0;
  const automatic = loaded?.form.use_store_markup === true;

  const save = async () => {
    if (!loaded || saving_now.current || loaded.view.blocked) return;
    let target: number;
    let document: Record<string, unknown>;
    try {
      if (!price_valid || !cost_valid) throw new Error(MONEY_INVALID_TEXT);
      target = stock_text_target(loaded.stock);
      document = save_document({ ...loaded.form, stock_quantity: target / 1000 }, false);
    } catch (error) {
      setMessage(failure_text(error));
      return;
    }
    saving_now.current = true;
    setSaving(true);
    setMessage("");
    try {
      await invoke_command("product_admin_save", {
        store,
        product,
        operation: loaded.operation,
        expected: loaded.view.revision,
        available: loaded.view.available_milliunits,
        target,
        document,
      });
      saving_now.current = false;
      setDirty(false);
      onSaved();
    } catch (error) {
      setMessage(failure_text(error));
    } finally {
      saving_now.current = false;
      setSaving(false);
    }
  };

  const reload = () => {
    if (saving_now.current) return;
    if (dirty) setAsking("reload");
    else void load();
  };

  if (!loaded) {
    if (load_failure) return <p role="alert">{load_failure}</p>;
    return loading ? <p aria-live="polite">Carregando…</p> : null;
  }

  const { view, form } = loaded;
  const locked = saving || view.blocked;
  const uncontrolled = form.no_stock_control === true;
  const orders = view.open_orders;

  return (
    <div className="product-editor">
      {view.blocked ? <p role="alert">{BLOCKED_TEXT}</p> : null}
      {load_failure ? <p role="alert">{load_failure}</p> : null}
      {orders.count > 0 ? (
        <p role="note">
          Este produto consta em {orders.count} pedido(s) em aberto, com{" "}
          {orders.quantity_milliunits / 1000} unidade(s) vinculadas. Novas entradas de mercadoria
          podem ser registradas normalmente; o cadastro não altera os pedidos.
        </p>
      ) : null}
      <p>Alterações são salvas neste terminal e enviadas automaticamente quando houver conexão.</p>
      <fieldset className="products-form-grid" disabled={locked}>
        <TextField
          label="Descrição"
          value={form.name}
          maxLength={180}
          onChange={(name) => set({ name })}
        />
        <TextField
          label="Código de barras"
          value={form.barcode}
          maxLength={80}
          onChange={(barcode) => set({ barcode })}
        />
        <TextField
          label="Localização"
          value={form.storage_location}
          maxLength={120}
          onChange={(storage_location) => set({ storage_location })}
        />
        <SelectField
          label="Categoria"
          value={form.category_id ?? ""}
          choices={select_choices(view.categories, form.category_id, "Sem categoria")}
          onChange={(value) => set({ category_id: value || null })}
        />
        <SelectField
          label="Fornecedor"
          value={form.supplier_id ?? ""}
          choices={select_choices(
            by_name(view.suppliers),
            form.supplier_id,
            "Não informado",
            " (excluído)",
          )}
          onChange={(value) => set({ supplier_id: value || null })}
        />
        <SelectField
          label="Marca"
          value={form.brand_id ?? ""}
          choices={select_choices(by_name(view.brands), form.brand_id, "Não informada")}
          onChange={(value) => set({ brand_id: value || null })}
        />
        <ImagesBlock
          images={form.images ?? []}
          disabled={locked}
          draw={draw}
          encode={encode}
          onChange={(images) => set({ images })}
        />
        <TextField
          label="Código do fornecedor"
          value={form.supplier_code}
          maxLength={80}
          onChange={(supplier_code) => set({ supplier_code })}
        />
        <SelectField
          label="Unidade"
          value={form.unit}
          choices={UNITS.map((unit) => ({ value: unit, label: unit }))}
          onChange={(unit) => set({ unit })}
        />
        <MoneyField
          label="Preço de venda"
          cents={form.price_cents}
          max={MONEY_LIMIT}
          disabled={locked || automatic}
          onValidity={setPriceValid}
          onCommit={(price_cents) => set({ price_cents })}
        />
        <MoneyField
          label="Custo"
          cents={form.cost_cents}
          max={MONEY_LIMIT}
          disabled={locked}
          onValidity={setCostValid}
          onCommit={(cost_cents) => set({ cost_cents })}
        />
        <CheckboxField
          label=" Não controlar estoque deste produto"
          checked={uncontrolled}
          disabled={locked}
          onChange={(no_stock_control) => set({ no_stock_control })}
        />
        <StoreMarkupFields
          form={form}
          automatic={automatic}
          locked={locked}
          markup_basis_points={markup}
          set={set}
        />
        <TextField
          label="Estoque disponível"
          inputMode="decimal"
          value={loaded.stock}
          disabled={locked || uncontrolled}
          hint="A diferença gera um ajuste auditado; vendas já registradas são preservadas."
          onChange={(stock) => change({ stock })}
        />
        <TextField
          label="Estoque mínimo"
          inputMode="decimal"
          value={loaded.minimum}
          disabled={locked || uncontrolled}
          onChange={(minimum) => change({ minimum })}
          onBlur={() =>
            update((current) => {
              const taken = minimum_from_text(current.minimum);
              if (taken === null)
                return { ...current, minimum: minimum_text(current.form.minimum_quantity) };
              return {
                ...current,
                minimum: minimum_text(taken),
                form: { ...current.form, minimum_quantity: taken },
              };
            })
          }
        />
        <SelectField
          label="Situação"
          value={form.status}
          choices={[
            { value: "active", label: "Ativo" },
            { value: "inactive", label: "Inativo" },
          ]}
          onChange={(status) => set({ status })}
        />
        <label className="kit-field products-notes">
          <span>Observações</span>
          <textarea
            value={form.notes}
            maxLength={1000}
            onChange={(event) => set({ notes: event.target.value })}
          />
        </label>
      </fieldset>
      {message ? <p role="alert">{message}</p> : null}
      <div className="product-editor-actions">
        <BusyButton
          busy={saving}
          busyLabel="Salvando…"
          disabled={view.blocked}
          onClick={() => void save()}
        >
          Salvar e voltar
        </BusyButton>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={saving}
          onClick={reload}
        >
          Recarregar
        </button>
      </div>
      <ConfirmDialog
        open={asking !== null}
        title={asking === "reload" ? "Recarregar" : "Descartar alterações"}
        message={asking === "reload" ? RELOAD_TEXT : DISCARD_TEXT}
        confirmLabel={asking === "reload" ? "Recarregar" : "Descartar"}
        onCancel={() => setAsking(null)}
        onConfirm={() => {
          const asked = asking;
          setAsking(null);
          if (asked === "reload") void load();
          else void destroy_current_window();
        }}
      />
    </div>
  );
}
