// The Produtos section: the product list, the product form ("Novo Produto", "Editar Produto"), the
// three directories and "Produtos em Falta", with the catalogue's import and export buttons above
// them. Every read is local; every product write goes through `product_admin_save`, one kept
// attempt at a time, so pressing again after a lost answer repeats the same operation.
import { useEffect, useMemo, useRef, useState } from "react";
import {
  BusyButton,
  ConfirmDialog,
  Dialog,
  dispatch_window_event,
  EVENTS,
  failure_text,
  invoke_command,
  new_operation_id,
} from "../../kit";
import type { SessionView } from "../../session/session";
import { CatalogTools } from "./catalog_tools";
import { DirectoriesView, type DirectoryKind } from "./directories_view";
import type { DrawImage, EncodeImage } from "./images";
import { ListView } from "./list_view";
import { MissingView } from "./missing_view";
import {
  clone_document,
  CONFLICT_OPEN,
  directory_entries,
  form_document,
  new_product_document,
  save_document,
  stock_target,
  type ProductDocument,
  type ProductRow,
} from "./model";
import { ProductFields } from "./product_fields";
import { useCatalogue } from "./use_catalogue";
import "./products.css";

const LIST = "Lista de Produtos";
const NEW = "Novo Produto";
const EDIT = "Editar Produto";
const DIRECTORIES: readonly string[] = ["Categorias", "Fornecedores", "Marcas"];

interface OpenProduct {
  id: string;
  creating: boolean;
  revision: number;
  available: number;
  form: ProductDocument;
  open_orders: { count: number; quantity_milliunits: number };
}

interface SaveAttempt {
  product: string;
  operation: string;
  expected: number;
  available: number;
  target: number;
  document: Record<string, unknown>;
}

interface ProductView {
  revision: number;
  document: unknown;
  available_milliunits: number;
  blocked: boolean;
  open_orders?: { count?: number; quantity_milliunits?: number };
}

function read_view(answer: unknown): ProductView {
  const view = (answer ?? {}) as Partial<ProductView>;
  return {
    revision: typeof view.revision === "number" ? view.revision : 0,
    document: view.document,
    available_milliunits:
      typeof view.available_milliunits === "number" ? view.available_milliunits : 0,
    blocked: view.blocked === true,
    open_orders: view.open_orders,
  };
}

export async function save_exported_file(
  store: string,
  name: string,
  bytes: Uint8Array,
): Promise<boolean> {
  const saved = await invoke_command("export_file", { store, name, bytes: Array.from(bytes) });
  return saved !== null;
}

export interface ProductsScreenProps {
  session: SessionView;
  page: string;
  operation: string;
  draw?: DrawImage;
  encode?: EncodeImage;
}

export function ProductsScreen({ session, page, operation, draw, encode }: ProductsScreenProps) {
  const store = session.storeId;
  const admin = session.admin;
  const { catalogue, failure: read_failure, loading } = useCatalogue(store);
  const [view, setView] = useState(page || LIST);
  const [open, setOpen] = useState<OpenProduct | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [closing, setClosing] = useState(false);
  const [deleting, setDeleting] = useState<ProductRow | null>(null);
  const [cloning, setCloning] = useState<ProductRow | null>(null);
  const [money_valid, setMoneyValid] = useState(true);
  const opening = useRef(false);
  const attempt = useRef<SaveAttempt | null>(null);
  const deletions = useRef(new Map<string, SaveAttempt>());
  const pending_clone = useRef<ProductDocument | null>(null);
  const [kept, setKept] = useState(false);

  const choices = useMemo(
    () => ({
      categories: directory_entries(catalogue.directories, "category:"),
      suppliers: directory_entries(catalogue.directories, "supplier:"),
      brands: directory_entries(catalogue.directories, "brand:"),
    }),
    [catalogue.directories],
  );

  const drop_attempt = () => {
    attempt.current = null;
    setKept(false);
  };
  const start_new = () => {
    const form = pending_clone.current ?? new_product_document();
    pending_clone.current = null;
    drop_attempt();
    setMessage("");
    setOpen({
      id: new_operation_id(),
      creating: true,
      revision: 0,
      available: 0,
      form,
      open_orders: { count: 0, quantity_milliunits: 0 },
    });
  };

  // The shell's page buttons choose the view; "Novo Produto" pressed again starts over.
  useEffect(() => {
    const next = page || LIST;
    setView(next);
    if (next === NEW) start_new();
    else {
      setOpen(null);
      drop_attempt();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page, operation]);
  // Another establishment starts the section over.
  useEffect(() => {
    deletions.current.clear();
  }, [store]);

  const read_product = async (id: string) =>
    read_view(await invoke_command("product_admin_read", { store, product: id }));

  const edit = async (row: ProductRow) => {
    if (!admin || busy || opening.current) return;
    opening.current = true;
    setBusy(true);
    setMessage("");
    try {
      const product = await read_product(row.id);
      if (product.blocked) throw new Error(CONFLICT_OPEN);
      drop_attempt();
      setOpen({
        id: row.id,
        creating: false,
        revision: product.revision,
        available: product.available_milliunits,
        form: form_document(product.document, product.available_milliunits),
        open_orders: {
          count: product.open_orders?.count ?? 0,
          quantity_milliunits: product.open_orders?.quantity_milliunits ?? 0,
        },
      });
      setView(EDIT);
    } catch (error) {
      setMessage(failure_text(error));
    } finally {
      opening.current = false;
      setBusy(false);
    }
  };

  const send = async (sent: SaveAttempt) => {
    await invoke_command("product_admin_save", { store, ...sent });
    dispatch_window_event(EVENTS.outboxChanged);
    dispatch_window_event(EVENTS.productChanged, { store, product: sent.product });
  };

  const save = async () => {
    if (busy || !open) return;
    if (!attempt.current) {
      try {
        if (!money_valid) throw new Error("Informe um valor válido dentro do limite.");
        attempt.current = {
          product: open.id,
          operation: new_operation_id(),
          expected: open.revision,
          available: open.available,
          target: stock_target(open.form.stock_quantity),
          document: save_document(open.form, open.creating),
        };
      } catch (error) {
        setMessage(failure_text(error));
        return;
      }
      setKept(true);
    }
    setBusy(true);
    setMessage("");
    try {
      await send(attempt.current);
      drop_attempt();
      setOpen(null);
      setView(LIST);
    } catch (error) {
      setMessage(failure_text(error));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (row: ProductRow) => {
    setDeleting(null);
    if (busy) return;
    setBusy(true);
    setMessage("");
    try {
      let sent = deletions.current.get(row.id);
      if (!sent) {
        const product = await read_product(row.id);
        const form = form_document(product.document, product.available_milliunits);
        sent = {
          product: row.id,
          operation: new_operation_id(),
          expected: product.revision,
          available: product.available_milliunits,
          target: product.available_milliunits,
          document: save_document({ ...form, status: "inactive", deleted: true }, false),
        };
        deletions.current.set(row.id, sent);
      }
      await send(sent);
      deletions.current.delete(row.id);
    } catch (error) {
      setMessage(failure_text(error));
    } finally {
      setBusy(false);
    }
  };

  const clone = (row: ProductRow) => {
    setCloning(null);
    if (!admin || busy || attempt.current) return;
    try {
      pending_clone.current = clone_document(row);
    } catch (error) {
      setMessage(failure_text(error));
      return;
    }
    setView(NEW);
    start_new();
  };

  const saving_dialog = open !== null && (view === NEW || view === EDIT);
  const locked = busy || kept;
  const orders = open?.open_orders;

  const body = () => {
    if (DIRECTORIES.includes(view))
      return (
        <DirectoriesView
          key={view}
          store={store}
          kind={view as DirectoryKind}
          directories={catalogue.directories}
          admin={admin}
        />
      );
    if (view === "Produtos em Falta")
      return (
        <MissingView
          store={store}
          rows={catalogue.products}
          directories={catalogue.directories}
          loading={loading}
          failure={read_failure}
          admin={admin}
          save_file={(name, bytes) => save_exported_file(store, name, bytes)}
        />
      );
    return (
      <ListView
        store={store}
        rows={catalogue.products}
        directories={catalogue.directories}
        admin={admin}
        busy={busy}
        onEdit={(row) => void edit(row)}
        onClone={(row) => setCloning(row)}
        onDelete={(row) => setDeleting(row)}
      />
    );
  };

  return (
    <div className="products-screen">
      <CatalogTools
        store={store}
        admin={admin}
        save_file={(name, bytes) => save_exported_file(store, name, bytes)}
      />
      {read_failure && view !== "Produtos em Falta" ? (
        <p role="alert">{failure_text(read_failure)}</p>
      ) : null}
      {message && !saving_dialog ? <p role="alert">{message}</p> : null}
      {body()}
      <Dialog
        open={saving_dialog}
        wide
        title={open?.creating ? "Novo produto" : "Editar produto"}
        description="Confira os dados e salve o produto."
        dismissible={!busy && !kept}
        onClose={() => setClosing(true)}
        footer={
          <>
            <BusyButton busy={busy} onClick={() => void save()}>
              {kept ? "Verificar resultado" : "Salvar produto"}
            </BusyButton>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={busy}
              onClick={() => {
                drop_attempt();
                setOpen(null);
                setView(LIST);
              }}
            >
              Cancelar
            </button>
          </>
        }
      >
        {open ? (
          <>
            {orders && orders.count > 0 ? (
              <p role="note">
                Produto em {orders.count} pedido(s) em aberto: {orders.quantity_milliunits / 1000}{" "}
                unidade(s) vinculadas. Entradas de mercadoria continuam disponíveis; o cadastro não
                modifica os pedidos.
              </p>
            ) : null}
            <ProductFields
              form={open.form}
              onChange={(next) =>
                setOpen((current) => (current ? { ...current, form: next(current.form) } : current))
              }
              creating={open.creating}
              markup_basis_points={catalogue.markup_basis_points}
              choices={choices}
              locked={locked}
              onMoneyValidity={setMoneyValid}
              draw={draw}
              encode={encode}
            />
            <p>
              A diferença de estoque gera movimentação auditada. o saldo remoto não é sobrescrito.
            </p>
            {message ? <p role="alert">{message}</p> : null}
          </>
        ) : null}
      </Dialog>
      <ConfirmDialog
        open={closing}
        title="Fechar"
        message="Fechar o formulário? Alterações ainda não salvas serão descartadas."
        confirmLabel="Fechar"
        onCancel={() => setClosing(false)}
        onConfirm={() => {
          setClosing(false);
          drop_attempt();
          setOpen(null);
          setView(LIST);
        }}
      />
      <ConfirmDialog
        open={deleting !== null}
        title="Excluir produto"
        message={deleting ? `EXCLUIR ${deleting.name}? O HISTÓRICO SERÁ PRESERVADO.` : undefined}
        confirmLabel="Excluir"
        onCancel={() => setDeleting(null)}
        onConfirm={() => deleting && void remove(deleting)}
      />
      <ConfirmDialog
        open={cloning !== null}
        title="Clonar produto"
        message="Deseja realmente clonar este item?"
        confirmLabel="Clonar"
        onCancel={() => setCloning(null)}
        onConfirm={() => cloning && clone(cloning)}
      />
    </div>
  );
}
