// The main window's menu: the sections, Financeiro, Operacional and Suporte, and the product's
// mark under them.
import { Link } from "react-router";
import logo from "../../assets/vexul-logo.svg";
import { dispatch_window_event, EVENTS } from "../../kit/events";
import {
  PAGE_FINANCE,
  PAGE_OPERATIONAL,
  PAGE_SUPPORT,
  section_of,
  SHELL_PAGES,
  type SectionKey,
} from "../../session/sections";

export const PRODUCT_WORD = "VEXUL";
const NAV_SECTIONS: SectionKey[] = [
  "inicio",
  "vendas",
  "clientes",
  "produtos",
  "caixa",
  "relatorios",
  "configuracoes",
];

export function ShellNav({
  section,
  page,
  setPage,
  closeSidebar,
  openSupport,
}: {
  section: SectionKey;
  page: string;
  setPage: (page: string) => void;
  closeSidebar: () => void;
  openSupport: (origin: string) => void;
}) {
  const link_current = (key: SectionKey) =>
    key === section && !(SHELL_PAGES as readonly string[]).includes(page);
  return (
    <aside className="shell-sidebar">
      <img className="shell-logo" src={logo} alt="VEXUL Zaduza Duzivuzed" />
      <nav aria-label="Menu principal" className="shell-nav">
        {NAV_SECTIONS.map((key) => {
          const target = section_of(key);
          return (
            <Link
              key={key}
              to={target.route}
              className="shell-nav-item"
              aria-current={link_current(key) ? "page" : undefined}
              onClick={() => {
                setPage("");
                closeSidebar();
              }}
            >
              {target.label}
            </Link>
          );
        })}
        <button
          type="button"
          className="shell-nav-item"
          aria-current={page === PAGE_FINANCE ? "page" : undefined}
          onClick={() => {
            setPage(PAGE_FINANCE);
            closeSidebar();
            dispatch_window_event(EVENTS.financeHome);
          }}
        >
          Financeiro
        </button>
        <button
          type="button"
          className="shell-nav-item"
          aria-current={page === PAGE_OPERATIONAL ? "page" : undefined}
          onClick={() => {
            setPage(PAGE_OPERATIONAL);
            closeSidebar();
          }}
        >
          Operacional
        </button>
        <button
          type="button"
          className="shell-nav-item"
          aria-current={page === PAGE_SUPPORT ? "page" : undefined}
          onClick={() => openSupport("Suporte")}
        >
          Suporte
        </button>
      </nav>
      <div className="shell-user">
        <span className="shell-avatar" aria-hidden="true">
          {PRODUCT_WORD.slice(0, 2).toUpperCase()}
        </span>
        <span className="shell-user-lines">
          <span>Vexul</span>
          <span>Zaduza Duzivuzed</span>
        </span>
      </div>
    </aside>
  );
}
