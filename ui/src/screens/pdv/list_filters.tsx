// The filter row the sales page's lists share: a text search and a date range, followed by the
// list's own selects.
import type { ReactNode } from "react";

export interface TextAndDates {
  text: string;
  from: string;
  to: string;
}

export function ListFilters({
  filter,
  searchLabel,
  onChange,
  children,
}: {
  filter: TextAndDates;
  searchLabel: string;
  onChange: (change: Partial<TextAndDates>) => void;
  children?: ReactNode;
}) {
  return (
    <div className="sales-filters">
      <input
        type="search"
        aria-label={searchLabel}
        placeholder={searchLabel}
        value={filter.text}
        onChange={(event) => onChange({ text: event.target.value })}
      />
      <input
        type="date"
        aria-label="Data inicial"
        value={filter.from}
        onChange={(event) => onChange({ from: event.target.value })}
      />
      <input
        type="date"
        aria-label="Data final"
        value={filter.to}
        onChange={(event) => onChange({ to: event.target.value })}
      />
      {children}
    </div>
  );
}
