// The customer commands the module's screens and the sale editor share: the full list (excluded
// and inactive customers included) and the save of one customer's document.
import { dispatch_window_event, EVENTS, invoke_command } from "../../kit";
import type { CustomerRecord } from "./model";

export function read_all_customers(store: string): Promise<CustomerRecord[]> {
  return invoke_command("ux_customers", { store, term: "__ALL__" }).then((rows) =>
    (Array.isArray(rows) ? rows : []).filter(
      (r): r is CustomerRecord =>
        typeof (r as CustomerRecord)?.id === "string" &&
        typeof (r as CustomerRecord)?.revision === "number",
    ),
  );
}

export function save_customer(
  store: string,
  id: string,
  operation: string,
  expected: number,
  document: Record<string, unknown>,
) {
  return invoke_command("ux_save", {
    store,
    key: `customer:${id}`,
    operation,
    expected,
    document,
  }).then(() => dispatch_window_event(EVENTS.outboxChanged));
}
