// What the editor reads beside its document: the sellers a sale may be credited to, whether the
// store's settings can be read, and the cashier's choice of printing the receipt (kept per store
// and operator; until made, the printer settings' automatic printing decides).
import { useEffect, useRef, useState } from "react";
import { failure_text } from "../../kit/failure";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../shell/session";
import { print_choice_key, read_print_choice } from "./editor_helpers";

export interface Seller {
  id: string;
  name: string;
  active: boolean;
}

export function useSellers(store: string, rapid: boolean) {
  const [sellers, setSellers] = useState<Seller[] | null>(null);
  const [sellerError, setSellerError] = useState("");
  const [configError, setConfigError] = useState("");
  useEffect(() => {
    invoke_command("seller_list", { store }).then(
      (rows) => {
        const list = Array.isArray(rows) ? rows : [];
        setSellers(
          list
            .map((r) => r as { id?: unknown; document?: { name?: unknown; active?: unknown } })
            .filter((r) => typeof r.id === "string")
            .map((r) => ({
              id: r.id as string,
              name: typeof r.document?.name === "string" ? r.document.name : (r.id as string),
              active: r.document?.active !== false,
            })),
        );
      },
      () =>
        setSellerError("Não foi possível carregar vendedores; o vínculo atual será preservado."),
    );
    if (!rapid) {
      invoke_command("ux_read", { store }).then(
        () => setConfigError(""),
        (failure) =>
          setConfigError(`Não foi possível carregar a configuração: ${failure_text(failure)}`),
      );
    }
  }, [store, rapid]);
  return { sellers, sellerError, configError };
}

export function usePrintChoice(store: string, session: SessionView) {
  const [printReceipt, setPrintReceipt] = useState(() => read_print_choice(session) !== "false");
  const printChoiceVersion = useRef(0);
  useEffect(() => {
    const version = ++printChoiceVersion.current;
    invoke_command("printer_settings", { store }).then(
      (settings) => {
        if (version !== printChoiceVersion.current) return;
        const stored = read_print_choice(session);
        if (stored !== "true" && stored !== "false") {
          setPrintReceipt(
            (settings as { automatic_sale?: boolean } | null)?.automatic_sale === true,
          );
        }
      },
      () => {
        // The stored choice stays.
      },
    );
  }, [store, session]);

  const set_print_choice = (on: boolean) => {
    printChoiceVersion.current += 1;
    setPrintReceipt(on);
    try {
      localStorage.setItem(print_choice_key(session), on ? "true" : "false");
    } catch {
      // The choice holds for this window only.
    }
  };
  return { printReceipt, set_print_choice };
}
