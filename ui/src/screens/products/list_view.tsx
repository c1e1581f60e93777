// "Lista de Produtos": the catalogue searched, sorted and paged 30 at a time, one row selected
// and the page following it, with the row actions of an administrator.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { format_money_cents, paginate_rows, Pager, ROWS_PER_PAGE } from "../../kit";
import {
  DEFAULT_SORT,
  directory_names,
  listed,
  next_sort,
  page_of,
  visible_rows,
  type DirectoryEntry,
  type ProductRow,
  type Sort,
  type SortKey,
} from "./model";

const COLUMNS: readonly [SortKey, string][] = [
  ["supplier_code", "Cód. Forn."],
  ["name", "Produto"],
  ["storage_location", "Local"],
  ["price", "Preço"],
  ["stock", "Estoque"],
  ["brand", "Marca"],
  ["supplier", "Fornecedor"],
];

export interface ListViewProps {
  store: string;
  rows: readonly ProductRow[];
  directories: readonly DirectoryEntry[];
  admin: boolean;
  busy: boolean;
  onEdit: (row: ProductRow) => void;
  onClone: (row: ProductRow) => void;
  onDelete: (row: ProductRow) => void;
}

function on_control(target: EventTarget | null): boolean {
  return (
    target instanceof Element &&
    target.closest("button, a, input, select, textarea, label, [role='button']") !== null
  );
}

export function ListView({
  store,
  rows,
  directories,
  admin,
  busy,
  onEdit,
  onClone,
  onDelete,
}: ListViewProps) {
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<Sort>(DEFAULT_SORT);
  const [page, setPage] = useState(1);
  const [selected, setSelected] = useState<string | null>(null);
  const region = useRef<HTMLDivElement>(null);

  const names = useMemo(
    () => ({
      brands: directory_names(directories, "brand:"),
      suppliers: directory_names(directories, "supplier:"),
    }),
    [directories],
  );
  const shown = useMemo(() => visible_rows(rows, search, sort, names), [rows, search, sort, names]);
  const paged = paginate_rows(shown, page, ROWS_PER_PAGE);

  // Another establishment or a new search: page 1, nothing selected.
  useEffect(() => {
    setPage(1);
    setSelected(null);
  }, [store, search]);
  // The selection stays among the rows shown, else the first row is selected.
  useEffect(() => {
    if (shown.length === 0) return setSelected(null);
    if (!shown.some((row) => row.id === selected)) {
      setSelected(shown[0].id);
      setPage(1);
    }
  }, [shown, selected]);

  const select = (id: string) => {
    setSelected(id);
    setPage(page_of(shown, id, ROWS_PER_PAGE));
  };
  const can_act = admin && !busy;

  const on_key = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (on_control(event.target) && event.target !== region.current) return;
    if (event.repeat && event.key === "Enter") return;
    const at = shown.findIndex((row) => row.id === selected);
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const next =
        event.key === "ArrowDown" ? Math.min(at + 1, shown.length - 1) : Math.max(at - 1, 0);
      if (shown[next]) select(shown[next].id);
    } else if (event.key === "Enter" && at >= 0 && can_act) {
      event.preventDefault();
      onEdit(shown[at]);
    }
  };

  const marker = (key: SortKey) => (sort.key !== key ? "↕" : sort.descending ? "↓" : "↑");
  const brand_of = (row: ProductRow) => names.brands.get(String(row.brand_id ?? "")) || "—";
  const supplier_of = (row: ProductRow) =>
    names.suppliers.get(String(row.supplier_id ?? "")) || "—";

  return (
    <section className="products-list">
      <div className="products-list-tools">
        <p>Produtos: {rows.filter(listed).length}</p>
        <input
          type="search"
          aria-label="Pesquisar por nome, código ou código de barras..."
          placeholder="Pesquisar por nome, código ou código de barras..."
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== "ArrowDown") return;
            event.preventDefault();
            region.current?.focus();
            if (selected === null && shown[0]) select(shown[0].id);
          }}
        />
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={search === ""}
          onClick={() => setSearch("")}
        >
          Limpar pesquisa
        </button>
        <p>{rows.filter((row) => row.deleted !== true).length} produtos cadastrados</p>
      </div>
      <div
        ref={region}
        role="region"
        tabIndex={0}
        aria-label="Lista de produtos"
        aria-description="Use as setas para selecionar e Enter para editar o produto."
        onKeyDown={on_key}
      >
        {shown.length === 0 ? (
          <p className="kit-empty">Nenhum produto encontrado.</p>
        ) : (
          <table className="kit-table">
            <thead>
              <tr>
                {COLUMNS.map(([key, header]) => (
                  <th key={key} scope="col">
                    <button
                      type="button"
                      className="products-sort"
                      onClick={() => {
                        const next = next_sort(sort, key);
                        setSort(next);
                        const ordered = visible_rows(rows, search, next, names);
                        setPage(page_of(ordered, selected, ROWS_PER_PAGE));
                      }}
                    >
                      {header} {marker(key)}
                    </button>
                  </th>
                ))}
                <th scope="col">Ações</th>
              </tr>
            </thead>
            <tbody>
              {paged.rows.map((row) => (
                <tr
                  key={row.id}
                  aria-selected={row.id === selected}
                  className={row.id === selected ? "kit-row-selected" : undefined}
                  onClick={() => select(row.id)}
                  onDoubleClick={(event) => {
                    if (can_act && !on_control(event.target)) onEdit(row);
                  }}
                >
                  <td>{row.supplier_code || "—"}</td>
                  <td>{row.name}</td>
                  <td>{row.storage_location || "—"}</td>
                  <td>{format_money_cents(row.price_cents ?? 0)}</td>
                  <td>
                    {row.no_stock_control === true
                      ? "Estoque não controlado"
                      : (row.stock_quantity ?? 0).toLocaleString("pt-BR", {
                          maximumFractionDigits: 3,
                        })}
                  </td>
                  <td>{brand_of(row)}</td>
                  <td>{supplier_of(row)}</td>
                  <td className="products-actions">
                    <button
                      type="button"
                      aria-label={`Editar ${row.name}`}
                      disabled={!can_act}
                      onClick={() => onEdit(row)}
                    >
                      Editar
                    </button>
                    <button
                      type="button"
                      aria-label={`Clonar ${row.name}`}
                      disabled={!can_act}
                      onClick={() => onClone(row)}
                    >
                      Clonar produto
                    </button>
                    <button
                      type="button"
                      aria-label={`Excluir ${row.name}`}
                      disabled={!can_act}
                      onClick={() => onDelete(row)}
                    >
                      Excluir
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
      <Pager
        pagination={paged}
        label="Páginas de produtos"
        summary={`Página ${paged.page} de ${paged.page_count} · 30 produtos por página`}
        onPage={(next) => {
          const target = paginate_rows(shown, next, ROWS_PER_PAGE);
          setPage(target.page);
          if (target.rows[0]) setSelected(target.rows[0].id);
        }}
      />
    </section>
  );
}
