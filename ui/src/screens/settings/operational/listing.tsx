// What the lists of the Operacional screen share: the texts of a record, the status filter and
// the text search.
import { format_date_time, SelectField } from "../../../kit";
import type { OperationalRecord } from "./model";

export type StatusFilter = "all" | "active" | "inactive";

export const text_of = (value: unknown) => (typeof value === "string" ? value : "");
export const record_time = (value: unknown) =>
  typeof value === "string" && value ? format_date_time(value) : "Data não registrada";
export const synced = (record: OperationalRecord) =>
  record.sync_status == null || record.sync_status === "synced";

export function matches_status(record: OperationalRecord, filter: StatusFilter) {
  if (filter === "all") return true;
  return (record.document.active === true) === (filter === "active");
}

export function contains(values: unknown[], search: string) {
  const wanted = search.trim().toLowerCase();
  if (!wanted) return true;
  return values.some((v) => typeof v === "string" && v.toLowerCase().includes(wanted));
}

export function StatusSelect({
  value,
  onChange,
}: {
  value: StatusFilter;
  onChange: (v: StatusFilter) => void;
}) {
  return (
    <SelectField
      label="Status"
      value={value}
      onChange={(v) => onChange(v as StatusFilter)}
      choices={[
        { value: "all", label: "Todos" },
        { value: "active", label: "Ativos" },
        { value: "inactive", label: "Inativos" },
      ]}
    />
  );
}
