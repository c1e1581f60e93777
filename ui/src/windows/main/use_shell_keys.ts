// The main window's own function keys, in Início and Vendas while no page is open: F2, F3 and F4
// open the PDV window, F5 a new quote.
import { useEffect, type RefObject } from "react";
import type { NavigateFunction } from "react-router";
import { write_navigation_request, type PdvWindowMode } from "../../session/navigation";
import type { SectionKey } from "../../session/sections";

export function useShellKeys(
  section: SectionKey,
  latest: RefObject<{ page: string; openPdvWindow: (mode: PdvWindowMode) => void }>,
  actions: { newQuote: () => void; navigate: NavigateFunction },
): void {
  useEffect(() => {
    if (section !== "inicio" && section !== "vendas") return;
    const on_key = (event: KeyboardEvent) => {
      if (latest.current.page !== "") return;
      const modes: Record<string, PdvWindowMode> = { F2: "rapid", F3: "sale", F4: "order" };
      const mode = modes[event.key];
      if (mode) {
        event.preventDefault();
        latest.current.openPdvWindow(mode);
      } else if (event.key === "F5") {
        event.preventDefault();
        if (section === "vendas") {
          actions.newQuote();
        } else {
          write_navigation_request("Novo Orçamento");
          actions.navigate("/vendas");
        }
      }
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
    // The actions hold state setters and the router's navigate, which stay the same.
  }, [section, actions.navigate]); // eslint-disable-line react-hooks/exhaustive-deps
}
