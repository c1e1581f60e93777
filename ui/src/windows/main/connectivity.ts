// Whether the window is online, and the header's line that says so for the page shown.
import { useEffect, useState } from "react";
import { PDV_PAGES, PRODUCT_PAGES, type SectionKey } from "../../session/sections";

export function useOnline() {
  const [online, setOnline] = useState(() => navigator.onLine);
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);
  return online;
}

export function connectivity_label(online: boolean, section: SectionKey, page: string): string {
  if (!online) return "Modo offline · dados locais";
  const working =
    (section === "produtos" && (PRODUCT_PAGES as readonly string[]).includes(page)) ||
    (section === "vendas" &&
      ((PDV_PAGES as readonly string[]).includes(page) ||
        page === "" ||
        page === "Histórico de Vendas")) ||
    section === "caixa";
  return working ? "Conectado à internet" : "Conectado à internet · visualização";
}
