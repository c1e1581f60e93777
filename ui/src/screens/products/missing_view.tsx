// "Produtos em Falta": the active, stock-controlled products at or under their minimum (or every
// one, or the empty ones), a suggested purchase per row the operator may change, the order's cost,
// and the purchase list handed to the preview, the spreadsheet and the PDF.
import { useMemo, useState } from "react";
import { failure_text, format_money_cents, invoke_command } from "../../kit";
import { purchase_pdf_bytes, purchase_workbook } from "../../domain/catalog_export/purchase_list";
import {
  workbook_in_worker,
  type BuildWorkbook,
} from "../../domain/catalog_export/export_file_request";
import { ALL_SUPPLIERS, type PurchaseListRow } from "../../domain/purchase/rows";
import {
  by_name,
  directory_entries,
  directory_names,
  missing_candidates,
  order_total,
  purchase_quantity,
  purchase_rows,
  row_total_cents,
  suggested_purchase_quantity,
  type DirectoryEntry,
  type MissingRow,
  type ProductRow,
  type StockFilter,
} from "./model";

type MissingSort = "name" | "name_desc" | "stock" | "stock_desc";

export interface MissingViewProps {
  store: string;
  rows: readonly ProductRow[];
  directories: readonly DirectoryEntry[];
  loading: boolean;
  failure: unknown;
  admin: boolean;
  save_file: (name: string, bytes: Uint8Array) => Promise<boolean>;
  build_workbook?: BuildWorkbook;
}

export function MissingView({
  store,
  rows,
  directories,
  loading,
  failure,
  admin,
  save_file,
  build_workbook = workbook_in_worker,
}: MissingViewProps) {
  const [search, setSearch] = useState("");
  const [supplier, setSupplier] = useState("");
  const [stock, setStock] = useState<StockFilter>("low");
  const [sort, setSort] = useState<MissingSort>("name");
  const [quantities, setQuantities] = useState<Record<string, number>>({});
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");

  const suppliers = useMemo(
    () => by_name(directory_entries(directories, "supplier:")).filter((s) => !s.deleted),
    [directories],
  );
  const brands = useMemo(() => directory_names(directories, "brand:"), [directories]);
  const shown: MissingRow[] = useMemo(() => {
    const found = missing_candidates(rows, { search, supplier, stock });
    const name = (row: ProductRow) => String(row.name ?? "");
    found.sort((a, b) => {
      if (sort === "stock" || sort === "stock_desc") {
        const order = (a.stock_quantity ?? 0) - (b.stock_quantity ?? 0);
        return sort === "stock" ? order : -order;
      }
      const order = name(a).localeCompare(name(b), "pt-BR");
      return sort === "name" ? order : -order;
    });
    return found.map((product) => {
      const quantity = quantities[product.id] ?? suggested_purchase_quantity(product);
      return { product, quantity, total_cents: row_total_cents(quantity, product.cost_cents ?? 0) };
    });
  }, [rows, search, supplier, stock, sort, quantities]);

  if (!admin) return <p>A lista de reposição com custos exige acesso de administrador.</p>;

  const { total, row_error } = order_total(shown);
  const total_error = row_error
    ? "Valor do pedido excede o limite."
    : total === null
      ? "Total acima do limite."
      : "";
  const list: PurchaseListRow[] = purchase_rows(shown, brands);
  const label = suppliers.find((s) => s.id === supplier)?.name ?? ALL_SUPPLIERS;
  const outputs_disabled = busy || list.length === 0 || total_error !== "";

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setMessage("");
    try {
      await work();
    } catch (error) {
      setMessage(failure_text(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="products-missing">
      <h2>Produtos em Falta</h2>
      <p>Prepare a lista de compra para seu fornecedor.</p>
      {loading ? <p role="status">Carregando produtos…</p> : null}
      {failure ? <p role="alert">{failure_text(failure)}</p> : null}
      <div className="products-missing-filters">
        <input
          type="search"
          aria-label="Pesquisar produto, código ou código de barras"
          placeholder="Pesquisar produto, código ou código de barras"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select
          aria-label="Fornecedor"
          value={supplier}
          onChange={(event) => setSupplier(event.target.value)}
        >
          <option value="">{ALL_SUPPLIERS}</option>
          {suppliers.map((s) => (
            <option key={s.id} value={s.id}>
              {s.name}
            </option>
          ))}
        </select>
        <select
          aria-label="Estoque"
          value={stock}
          onChange={(event) => setStock(event.target.value as StockFilter)}
        >
          <option value="low">Estoque baixo ou zero</option>
          <option value="empty">Sem estoque</option>
          <option value="all">Todos os produtos</option>
        </select>
      </div>
      {shown.length === 0 ? (
        <p className="kit-empty">Nenhum produto encontrado para estes filtros.</p>
      ) : (
        <table className="kit-table products-missing-table">
          <colgroup>
            {[12, 40, 10, 8, 10, 10, 10].map((width, i) => (
              <col key={i} style={{ width: `${width}%` }} />
            ))}
          </colgroup>
          <thead>
            <tr>
              <th scope="col">Cod. Fornec.</th>
              <th scope="col">
                <button
                  type="button"
                  onClick={() => setSort(sort === "name" ? "name_desc" : "name")}
                >
                  Produto
                </button>
              </th>
              <th scope="col">Marca</th>
              <th scope="col">
                <button
                  type="button"
                  onClick={() => setSort(sort === "stock" ? "stock_desc" : "stock")}
                >
                  Qtd. estoque
                </button>
              </th>
              <th scope="col">Compra sugerida</th>
              <th scope="col">Valor custo</th>
              <th scope="col">Valor total</th>
            </tr>
          </thead>
          <tbody>
            {shown.map(({ product, quantity, total_cents }) => (
              <tr key={product.id}>
                <td>{product.supplier_code || "—"}</td>
                <td>{product.name}</td>
                <td>{brands.get(String(product.brand_id ?? "")) || "—"}</td>
                <td>
                  {(product.stock_quantity ?? 0).toLocaleString("pt-BR", {
                    maximumFractionDigits: 3,
                  })}
                </td>
                <td>
                  <QuantityInput
                    label={`Compra sugerida de ${product.name}`}
                    value={quantity}
                    onChange={(value) => setQuantities({ ...quantities, [product.id]: value })}
                  />
                </td>
                <td>{format_money_cents(product.cost_cents ?? 0)}</td>
                <td>
                  {total_cents === null ? "Acima do limite" : format_money_cents(total_cents)}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <p>Total do pedido: {total === null ? "—" : format_money_cents(total)}</p>
      {total_error ? <p role="alert">{total_error}</p> : null}
      <p>
        {shown.length} produtos encontrados · {list.length} para comprar
      </p>
      <div className="products-missing-actions">
        <button
          type="button"
          disabled={outputs_disabled}
          onClick={() =>
            void run(async () => {
              await invoke_command("purchase_preview_open", { store, rows: list, supplier: label });
            })
          }
        >
          Imprimir
        </button>
        <button
          type="button"
          disabled={outputs_disabled}
          onClick={() =>
            void run(async () => {
              await save_file(
                "lista-de-compra.xlsx",
                await build_workbook(purchase_workbook(list)),
              );
            })
          }
        >
          Exportar Excel
        </button>
        <button
          type="button"
          disabled={outputs_disabled}
          onClick={() =>
            void run(async () => {
              await save_file("lista-de-compra.pdf", purchase_pdf_bytes(list, label));
            })
          }
        >
          Gerar PDF
        </button>
      </div>
      {message ? <p role="alert">{message}</p> : null}
    </section>
  );
}

// The typed text is taken only when it reads as a quantity within the limits; otherwise the
// previous value stays once the field is left.
function QuantityInput({
  label,
  value,
  onChange,
}: {
  label: string;
  value: number;
  onChange: (v: number) => void;
}) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      aria-label={label}
      inputMode="decimal"
      value={text ?? String(value).replace(".", ",")}
      onChange={(event) => {
        setText(event.target.value);
        const read = purchase_quantity(event.target.value);
        if (read !== null) onChange(read);
      }}
      onBlur={() => setText(null)}
    />
  );
}
