// The main window: sidebar, header and the content of the current section and page.
import { Bell, LifeBuoy, Menu, Settings } from "lucide-react";
import { Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Link, useNavigate } from "react-router";
import logo from "../../assets/vexul-logo.svg";
import { new_operation_id } from "../../kit/attempt";
import { Dialog } from "../../kit/dialog";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { FailureLine, LoadingLine } from "../../kit/lines";
import { invoke_command } from "../../native/channel";
import {
  CashScreen,
  CustomerScreen,
  FinanceScreen,
  HomeScreen,
  OpenOrders,
  OperationalScreen,
  PdvEditor,
  ProductsScreen,
  ReportsScreen,
  SalesHistory,
  SavedQuotes,
  SettingsScreen,
  SupportScreen,
} from "./screens";
import { NOT_YET_TEXT } from "./placeholder";
import { useUnreadTickets } from "../../screens/support/unread";
import { SyncStatusLine } from "../../sync/status_line";
import { UpdateBanner } from "./update_banner";
import {
  arrive_at_section,
  forget_navigation_request,
  open_section_page,
  peek_navigation_request,
  write_navigation_request,
  type PdvWindowMode,
  type ShellActions,
} from "../../session/navigation";
import {
  page_description,
  PAGE_FINANCE,
  PAGE_OPERATIONAL,
  PAGE_SUPPORT,
  PDV_PAGES,
  PRODUCT_PAGES,
  SALES_TABS,
  section_of,
  SHELL_PAGES,
  type SalesTab,
  type SectionKey,
} from "../../session/sections";
import { SessionGate } from "../../gate/session_gate";
import type { SessionView } from "../../session/session";

const PRODUCT_WORD = "VEXUL";
const NAV_SECTIONS: SectionKey[] = [
  "inicio",
  "vendas",
  "clientes",
  "produtos",
  "caixa",
  "relatorios",
  "configuracoes",
];

function useOnline() {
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

// Runs the callback on the next turn, after the page it depends on has been drawn.
function next_turn(callback: () => void) {
  setTimeout(callback, 0);
}

export function MainShell({ section }: { section: SectionKey }) {
  const navigate = useNavigate();
  const current = section_of(section);
  // The request is read while drawing and removed once the section is shown.
  const [arrival] = useState(() => arrive_at_section(section, peek_navigation_request()));
  const [page, setPage] = useState(arrival.page);
  const [tab, setTab] = useState<SalesTab>(arrival.tab);
  const [operation, setOperation] = useState(() => new_operation_id());
  const [quote, setQuote] = useState<unknown>(null);
  const [historyRefresh, setHistoryRefresh] = useState(0);
  const [sidebarOpen, setSidebarOpen] = useState(false);
  const [profileOpen, setProfileOpen] = useState(false);
  const [notificationsOpen, setNotificationsOpen] = useState(false);
  const [supportOrigin, setSupportOrigin] = useState("");
  const [focusedTicket, setFocusedTicket] = useState<string | null>(null);
  const [errorLine, setErrorLine] = useState("");
  const [search, setSearch] = useState("");
  const online = useOnline();
  const unread = useUnreadTickets();

  const openPdvWindow = useCallback((mode: PdvWindowMode) => {
    invoke_command("pdv_open", { mode, entity: null }).then(
      () => setErrorLine(""),
      (failure) => setErrorLine(failure_text(failure)),
    );
  }, []);

  const actions: ShellActions = {
    section,
    openPdvWindow,
    clearPage: () => setPage(""),
    setPage,
    selectTab: setTab,
    newOperation: () => setOperation(new_operation_id()),
    clearQuote: () => setQuote(null),
    closeSidebar: () => setSidebarOpen(false),
    navigate: (route) => navigate(route),
  };
  const open_page = (name: string, target?: SectionKey) => open_section_page(actions, name, target);
  const latest = useRef({ open_page, openPdvWindow, page });
  latest.current = { open_page, openPdvWindow, page };

  useEffect(() => {
    forget_navigation_request();
    if (arrival.newOperation) setOperation(new_operation_id());
  }, [arrival]);

  useWindowEvents([EVENTS.settingsNavigation], () => {
    setPage("");
    forget_navigation_request();
    navigate("/configuracoes");
  });

  // The shell's own function keys, in Início and Vendas while no page is open.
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
          setQuote(null);
          setOperation(new_operation_id());
          setPage("Novo Orçamento");
        } else {
          write_navigation_request("Novo Orçamento");
          navigate("/vendas");
        }
      }
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [section, navigate]);

  const open_support = (origin: string) => {
    setFocusedTicket(null);
    setSupportOrigin(origin);
    setPage(PAGE_SUPPORT);
    setSidebarOpen(false);
    next_turn(() => dispatch_window_event(EVENTS.supportFocusUnread));
  };
  const tab_label = SALES_TABS.find((t) => t.tab === tab)?.label ?? "";
  const header_origin =
    page || (section === "vendas" ? `${current.label} / ${tab_label}` : current.label);

  const title: ReactNode =
    page === PAGE_SUPPORT ? null : section === "configuracoes" &&
      page !== PAGE_OPERATIONAL &&
      page !== PAGE_FINANCE ? (
      <h1 className="shell-title">
        <Settings aria-hidden="true" size={22} /> Configurações
      </h1>
    ) : (
      <h1 className="shell-title">{page || current.label}</h1>
    );

  const content = (session: SessionView) => {
    if (page === PAGE_FINANCE) return <FinanceScreen session={session} />;
    if (page === PAGE_OPERATIONAL) return <OperationalScreen session={session} />;
    if (page === PAGE_SUPPORT)
      return (
        <SupportScreen session={session} origin={supportOrigin} focusedTicket={focusedTicket} />
      );
    if (section === "inicio") {
      return (
        <HomeScreen
          session={session}
          openPdvWindow={openPdvWindow}
          openPage={open_page}
          navigate={(route) => navigate(route)}
        />
      );
    }
    if (section === "relatorios") return <ReportsScreen session={session} page={page} />;
    if (section === "caixa")
      return <CashScreen session={session} openOnArrival={page === "Abertura de Caixa"} />;
    if (section === "configuracoes") return <SettingsScreen session={session} />;
    if (section === "clientes") return <CustomerScreen session={session} page={page} />;
    if (section === "vendas" && (PDV_PAGES as readonly string[]).includes(page)) {
      return (
        <PdvEditor
          session={session}
          mode={page === "Novo Pedido" ? "order" : page === "Novo Orçamento" ? "quote" : "sale"}
          rapid={page === "PDV Rápido"}
          showTitle={page !== "Novo Orçamento"}
          operation={operation}
          quote={quote}
          onBack={() => setPage("")}
          onSaved={(kind) => {
            setHistoryRefresh((n) => n + 1);
            setPage("");
            setTab(kind === "quote" ? "Orçamentos" : "Histórico");
          }}
        />
      );
    }
    if (section === "produtos" && (PRODUCT_PAGES as readonly string[]).includes(page)) {
      return (
        <>
          <nav className="module-bar" aria-label="Módulos de produtos">
            {current.pages.map((name) => (
              <button
                key={name}
                type="button"
                className="module-bar-item"
                aria-current={name === page ? "page" : undefined}
                onClick={() => {
                  if (name === "Novo Produto") setOperation(new_operation_id());
                  setPage(name);
                }}
              >
                {name}
              </button>
            ))}
          </nav>
          <ProductsScreen session={session} page={page} operation={operation} />
        </>
      );
    }
    if (section === "vendas" && page === "") {
      return (
        <SalesView
          session={session}
          tab={tab}
          onTab={setTab}
          refresh={historyRefresh}
          openPage={(name) => open_page(name)}
          onOpenQuote={(chosen) => {
            setQuote(chosen);
            setOperation(new_operation_id());
            setPage("Novo Orçamento");
          }}
        />
      );
    }
    if (page === "Histórico de Vendas") {
      return (
        <>
          <button type="button" className="kit-button kit-button-quiet" onClick={() => setPage("")}>
            Voltar para Vendas
          </button>
          <SalesHistory session={session} refresh={historyRefresh} />
        </>
      );
    }
    if (page) {
      return (
        <section className="page-pending">
          <button type="button" className="kit-button kit-button-quiet" onClick={() => setPage("")}>
            {`Voltar para ${current.label}`}
          </button>
          <h2>{page}</h2>
          <p>{NOT_YET_TEXT}</p>
        </section>
      );
    }
    const needle = search.toLocaleLowerCase("pt-BR");
    const cards = current.pages.filter((name) => name.toLocaleLowerCase("pt-BR").includes(needle));
    return (
      <section className="page-grid">
        <h2>{`Áreas de ${current.label}`}</h2>
        <p>Estrutura inicial do módulo.</p>
        <input
          className="page-grid-search"
          type="search"
          aria-label="Pesquisar áreas"
          placeholder="Pesquisar áreas"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        {cards.length === 0 ? (
          <p>Nenhuma área encontrada.</p>
        ) : (
          <div className="page-grid-cards">
            {cards.map((name) => (
              <button
                key={name}
                type="button"
                className="page-card"
                onClick={() => open_page(name)}
              >
                <strong>{name}</strong>
                <span>{page_description(name)}</span>
              </button>
            ))}
          </div>
        )}
      </section>
    );
  };

  const link_current = (key: SectionKey) =>
    key === section && !(SHELL_PAGES as readonly string[]).includes(page);

  return (
    <div className={sidebarOpen ? "shell shell-sidebar-open" : "shell"}>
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
                  setSidebarOpen(false);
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
              setSidebarOpen(false);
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
              setSidebarOpen(false);
            }}
          >
            Operacional
          </button>
          <button
            type="button"
            className="shell-nav-item"
            aria-current={page === PAGE_SUPPORT ? "page" : undefined}
            onClick={() => open_support("Suporte")}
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
      {sidebarOpen ? (
        <div
          className="shell-backdrop"
          aria-hidden="true"
          onClick={() => {
            setSidebarOpen(false);
            setPage("");
          }}
        />
      ) : null}
      <div className="shell-main">
        <header className="shell-header">
          <button
            type="button"
            className="kit-icon-button shell-menu-button"
            aria-label="Abrir menu"
            onClick={() => setSidebarOpen(true)}
          >
            <Menu aria-hidden="true" size={20} />
          </button>
          {title}
          <div className="shell-header-right">
            <span className="shell-connectivity">{connectivity_label(online, section, page)}</span>
            <button
              type="button"
              className="kit-icon-button shell-notifications"
              aria-label="Notificações"
              onClick={() => setNotificationsOpen(true)}
            >
              <Bell aria-hidden="true" size={20} />
              {unread.length > 0 ? (
                <span
                  className="shell-badge"
                  aria-label={`${unread.length} chamados com nova resposta`}
                >
                  {unread.length}
                </span>
              ) : null}
            </button>
            {unread.length > 0 ? (
              <span
                className="shell-unread-mark"
                role="img"
                aria-label="Resposta de suporte não lida"
              />
            ) : null}
            <button
              type="button"
              className="kit-icon-button"
              aria-label="Abrir suporte"
              onClick={() => open_support(header_origin)}
            >
              <LifeBuoy aria-hidden="true" size={20} />
            </button>
            <div className="shell-profile">
              <button
                type="button"
                className="shell-avatar shell-avatar-button"
                aria-label="Perfil do usuário"
                aria-expanded={profileOpen}
                onClick={() => setProfileOpen((open) => !open)}
              >
                {PRODUCT_WORD.charAt(0).toUpperCase() + PRODUCT_WORD.charAt(1).toLowerCase()}
              </button>
              <div className="shell-profile-menu" hidden={!profileOpen}>
                <div id="sales-account-header" />
                <button
                  type="button"
                  className="shell-nav-item"
                  onClick={() => {
                    setProfileOpen(false);
                    navigate("/configuracoes");
                  }}
                >
                  Configurações
                </button>
              </div>
            </div>
          </div>
        </header>
        <UpdateBanner />
        <SyncStatusLine />
        <FailureLine failure={errorLine} />
        <main className="shell-content">
          <SessionGate>
            {(session) => <Suspense fallback={<LoadingLine />}>{content(session)}</Suspense>}
          </SessionGate>
        </main>
      </div>
      <Dialog
        open={notificationsOpen}
        title="Notificações"
        description="Avisos do seu estabelecimento."
        onClose={() => setNotificationsOpen(false)}
      >
        {unread.map((ticket) => (
          <button
            key={ticket.key}
            type="button"
            className="kit-button kit-button-quiet shell-notification"
            onClick={() => {
              setNotificationsOpen(false);
              setSupportOrigin("Suporte");
              setFocusedTicket(ticket.key);
              setPage(PAGE_SUPPORT);
            }}
          >
            <strong>Nova resposta do Suporte VEXUL</strong>
            <span>
              {[ticket.protocol, ticket.subject].filter((part) => part !== "").join(" — ")}
            </span>
          </button>
        ))}
        {unread.length === 0 ? <p>Nenhuma notificação disponível.</p> : null}
      </Dialog>
    </div>
  );
}

function SalesView({
  session,
  tab,
  onTab,
  refresh,
  openPage,
  onOpenQuote,
}: {
  session: SessionView;
  tab: SalesTab;
  onTab: (tab: SalesTab) => void;
  refresh: number;
  openPage: (page: string) => void;
  onOpenQuote: (quote: unknown) => void;
}) {
  const actions: Array<[string, string]> = [
    ["PDV Rápido", "F2"],
    ["Nova Venda", "F3"],
    ["Novo Pedido", "F4"],
    ["Novo Orçamento", "F5"],
  ];
  return (
    <>
      <div className="sales-actions" role="toolbar" aria-label="Ações de vendas">
        {actions.map(([name, key]) => (
          <button
            key={name}
            type="button"
            className="kit-button kit-button-primary"
            onClick={() => openPage(name)}
          >
            {name} <kbd>{key}</kbd>
          </button>
        ))}
      </div>
      <div className="sales-tabs" role="tablist">
        {SALES_TABS.map((t) => (
          <button
            key={t.tab}
            type="button"
            role="tab"
            aria-selected={t.tab === tab}
            onClick={() => onTab(t.tab)}
          >
            {t.label}
          </button>
        ))}
        <span className="sales-tabs-tools">
          {tab === "Histórico" ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => dispatch_window_event(EVENTS.saleSearch)}
            >
              Buscar vendas finalizadas
            </button>
          ) : null}
          <button
            type="button"
            className="kit-button kit-button-quiet"
            onClick={() => dispatch_window_event(EVENTS.filterToggle)}
          >
            Filtros
          </button>
        </span>
      </div>
      <div role="tabpanel">
        {tab === "Histórico" ? <SalesHistory session={session} refresh={refresh} /> : null}
        {tab === "Pedidos em Aberto" ? <OpenOrders session={session} /> : null}
        {tab === "Orçamentos" ? <SavedQuotes session={session} onOpenQuote={onOpenQuote} /> : null}
      </div>
    </>
  );
}
