// The customers suggested while the cashier types a name and no customer is chosen yet (120 ms
// after the last key, at most 12), chosen with the arrows and Enter or a click.
import { useEffect, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { invoke_command } from "../../native/channel";
import type { EditorCore } from "./editor_core";

export function useCustomerSuggestions(
  core: EditorCore,
  onPicked: (record: Record<string, unknown>) => void,
) {
  const { store, rapid, dispatch } = core;
  const { customer, customerId } = core.doc;
  const [customerList, setCustomerList] = useState<Array<Record<string, unknown>> | null>(null);
  const [customerHighlight, setCustomerHighlight] = useState<number | null>(null);

  useEffect(() => {
    const term = customer.trim();
    // The word that lists every customer is never sent for what the operator typed.
    if (rapid || customerId || !term || term === "__ALL__") {
      setCustomerList(null);
      return;
    }
    let alive = true;
    const timer = setTimeout(() => {
      invoke_command("ux_customers", { store, term }).then(
        (rows) => {
          if (alive)
            setCustomerList(
              Array.isArray(rows) ? (rows as Array<Record<string, unknown>>).slice(0, 12) : null,
            );
        },
        () => {
          if (alive) setCustomerList(null);
        },
      );
    }, 120);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [customer, customerId, store, rapid]);

  const pick_customer = (record: Record<string, unknown>) => {
    onPicked(record);
    dispatch({ type: "customer picked", record });
    setCustomerList(null);
    setCustomerHighlight(null);
  };

  const customer_keys = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    const count = customerList?.length ?? 0;
    if (!count) return;
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setCustomerHighlight((h) => (h === null ? 0 : Math.min(h + 1, count - 1)));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setCustomerHighlight((h) => (h === null ? count - 1 : Math.max(h - 1, 0)));
    } else if (event.key === "Enter" && customerHighlight !== null) {
      event.preventDefault();
      pick_customer(customerList![customerHighlight]);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setCustomerList(null);
    }
  };

  return { customerList, customerHighlight, pick_customer, customer_keys };
}

export type CustomerSuggestions = ReturnType<typeof useCustomerSuggestions>;
