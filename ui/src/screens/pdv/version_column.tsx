import { format_money_cents } from "../../kit/money";
import { format_quantity } from "./editor_helpers";

// One side of the comparison: each line as name, quantity × price, then the notes.
export function VersionColumn({
  title,
  document,
}: {
  title: string;
  document: Record<string, unknown>;
}) {
  const items = Array.isArray(document.items)
    ? (document.items as Array<Record<string, unknown>>)
    : [];
  return (
    <div className="pdv-version">
      <h3>{title}</h3>
      <ul>
        {items.map((item, i) => (
          <li key={String(item.id ?? i)}>
            {`${String(item.name ?? "")}: ${format_quantity(Number(item.quantity_milliunits) / 1000)} × ${format_money_cents(Number(item.unit_price_cents) || 0)}`}
          </li>
        ))}
      </ul>
      <p>{typeof document.notes === "string" ? document.notes : ""}</p>
    </div>
  );
}
