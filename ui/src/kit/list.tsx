import type { ReactNode } from "react";
import type { Pagination } from "./paging";

export interface Column<T> {
  key: string;
  header: string;
  cell: (row: T) => ReactNode;
  className?: string;
}

export interface DataTableProps<T> {
  columns: readonly Column<T>[];
  rows: readonly T[];
  rowKey: (row: T) => string;
  empty?: ReactNode;
  caption?: string;
  selectedKey?: string | null;
  onSelect?: (row: T) => void;
  /** A double click on a row, outside its buttons and fields. */
  onActivate?: (row: T) => void;
}

// A double click that lands on a control of the row belongs to that control.
function on_control(target: EventTarget | null): boolean {
  return (
    target instanceof Element &&
    target.closest("button, a, input, select, textarea, label, [role='button']") !== null
  );
}

// Every cell is rendered as text or as React elements: outside text never becomes markup.
export function DataTable<T>({
  columns,
  rows,
  rowKey,
  empty,
  caption,
  selectedKey,
  onSelect,
  onActivate,
}: DataTableProps<T>) {
  if (rows.length === 0 && empty !== undefined) {
    return <div className="kit-empty">{empty}</div>;
  }
  return (
    <div className="kit-table-wrap">
      <table className="kit-table">
        {caption ? <caption>{caption}</caption> : null}
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column.key} scope="col" className={column.className}>
                {column.header}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const key = rowKey(row);
            return (
              <tr
                key={key}
                aria-selected={selectedKey === undefined ? undefined : selectedKey === key}
                className={selectedKey === key ? "kit-row-selected" : undefined}
                onClick={onSelect ? () => onSelect(row) : undefined}
                onDoubleClick={
                  onActivate
                    ? (event) => {
                        if (!on_control(event.target)) onActivate(row);
                      }
                    : undefined
                }
              >
                {columns.map((column) => (
                  <td key={column.key} className={column.className}>
                    {column.cell(row)}
                  </td>
                ))}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export interface PagerProps {
  pagination: Pick<Pagination<unknown>, "page" | "page_count">;
  onPage: (page: number) => void;
  previousLabel?: string;
  nextLabel?: string;
  /** The line between the buttons; defaults to "Página {p} de {n}". */
  summary?: ReactNode;
  label?: string;
}

export function Pager({
  pagination,
  onPage,
  previousLabel = "Anterior",
  nextLabel = "Próxima",
  summary,
  label,
}: PagerProps) {
  const { page, page_count } = pagination;
  return (
    <nav className="kit-pager" aria-label={label}>
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={page <= 1}
        onClick={() => onPage(page - 1)}
      >
        {previousLabel}
      </button>
      <span className="kit-pager-summary">{summary ?? `Página ${page} de ${page_count}`}</span>
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={page >= page_count}
        onClick={() => onPage(page + 1)}
      >
        {nextLabel}
      </button>
    </nav>
  );
}
