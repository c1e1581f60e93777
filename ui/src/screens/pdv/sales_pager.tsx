// The pager of the sales list: the previous and next pages and at most five numbered ones.
// At most five numbered pages, starting at min(max(current − 2, 1), count − 4).
export function pager_pages(page: number, count: number): number[] {
  if (count <= 5) return Array.from({ length: count }, (_, i) => i + 1);
  const first = Math.min(Math.max(page - 2, 1), count - 4);
  return [first, first + 1, first + 2, first + 3, first + 4];
}

export function SalesPager({
  page,
  count,
  onPage,
}: {
  page: number;
  count: number;
  onPage: (page: number) => void;
}) {
  return (
    <nav className="kit-pager" aria-label="Páginas de vendas">
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={page <= 1}
        onClick={() => onPage(page - 1)}
      >
        Anterior
      </button>
      {pager_pages(page, count).map((n) => (
        <button
          key={n}
          type="button"
          className="kit-button kit-button-quiet"
          aria-current={n === page ? "page" : undefined}
          onClick={() => onPage(n)}
        >
          {n}
        </button>
      ))}
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={page >= count}
        onClick={() => onPage(page + 1)}
      >
        Próxima
      </button>
    </nav>
  );
}
