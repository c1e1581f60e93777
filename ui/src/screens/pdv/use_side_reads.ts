// What the editor reads beside its document: the sellers a sale may be credited to, the store's
// settings (the labels of the custom fields, read again when the settings may have changed), and
// the cashier's choice of printing the receipt (kept per store
// and operator; until made, the printer settings' automatic printing decides).
import { useCallback, useEffect, useRef, useState } from "react";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import { print_choice_key, read_print_choice } from "./editor_helpers";
import { configured_custom_fields, type CustomField } from "./model";

const RELOAD_SETTINGS = [EVENTS.outboxChanged, EVENTS.syncResult, EVENTS.settingsChanged];

export interface Seller {
  id: string;
  name: string;
  active: boolean;
}

export function useSellers(
  store: string,
  rapid: boolean,
  onFields: (fields: CustomField[]) => void,
) {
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
  }, [store]);

  const latestFields = useRef(onFields);
  latestFields.current = onFields;
  const settingsVersion = useRef(0);
  const read_settings = useCallback(() => {
    if (rapid) return;
    const version = ++settingsVersion.current;
    invoke_command("ux_read", { store, compact: true }).then(
      (answer) => {
        if (version !== settingsVersion.current) return;
        setConfigError("");
        latestFields.current(
          configured_custom_fields((answer as { settings?: unknown } | null)?.settings),
        );
      },
      (failure) => {
        if (version !== settingsVersion.current) return;
        setConfigError(`Não foi possível carregar a configuração: ${failure_text(failure)}`);
      },
    );
  }, [store, rapid]);
  useEffect(read_settings, [read_settings]);
  useWindowEvents(RELOAD_SETTINGS, read_settings);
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
