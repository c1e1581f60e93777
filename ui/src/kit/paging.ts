export const ROWS_PER_PAGE = 30;

export interface Pagination<T> {
  page: number;
  page_count: number;
  rows: T[];
  /** Number (1-based) of the first visible row; 0 without rows. */
  first: number;
  /** Number (1-based) of the last visible row; 0 without rows. */
  last: number;
  total: number;
}

// The shared paging rule of the list screens: the page is clamped into 1..page_count.
export function paginate_rows<T>(
  rows: readonly T[],
  page: number,
  per_page = ROWS_PER_PAGE,
): Pagination<T> {
  const total = rows.length;
  const page_count = Math.max(1, Math.ceil(total / per_page));
  const wanted = Number.isFinite(page) ? Math.trunc(page) : 1;
  const current = Math.min(Math.max(wanted, 1), page_count);
  const start = (current - 1) * per_page;
  const last = Math.min(current * per_page, total);
  return {
    page: current,
    page_count,
    rows: rows.slice(start, last),
    first: total === 0 ? 0 : start + 1,
    last,
    total,
  };
}
