// The main window: sidebar, header and the content of the current section and page.
import { Settings } from "lucide-react";
import { Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router";
import { new_operation_id } from "../../kit/attempt";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { FailureLine, LoadingLine } from "../../kit/lines";
import { invoke_command } from "../../native/channel";
import {
  CashScreen,
  CustomerScreen,
  FinanceScreen,
  HomeScreen,
  OperationalScreen,
  PdvEditor,
  ProductsScreen,
  ReportsScreen,
  SalesHistory,
  SettingsScreen,
  SupportScreen,
} from "./screens";
import { NOT_YET_TEXT } from "./placeholder";
import { useUnreadTickets } from "../../screens/support/unread";
import { SyncStatusLine } from "../../sync/status_line";
import { UpdateBanner } from "./update_banner";
import { connectivity_label, useOnline } from "./connectivity";
import { NotificationsDialog } from "./notifications_dialog";
import { PageGrid } from "./page_grid";
import { SalesView } from "./sales_view";
import { ShellHeader } from "./shell_header";
import { ShellNav } from "./shell_nav";
import { useShellKeys } from "./use_shell_keys";
import {
  arrive_at_section,
  forget_navigation_request,
  open_section_page,
  peek_navigation_request,
  type PdvWindowMode,
  type ShellActions,
} from "../../session/navigation";
import {
  PAGE_FINANCE,
  PAGE_OPERATIONAL,
  PAGE_SUPPORT,
  PDV_PAGES,
  PRODUCT_PAGES,
  SALES_TABS,
  section_of,
  type SalesTab,
  type SectionKey,
} from "../../session/sections";
import { SessionGate } from "../../gate/session_gate";
import type { SessionView } from "../../session/session";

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
  useShellKeys(section, latest, {
    newQuote() {
      setQuote(null);
      setOperation(new_operation_id());
      setPage("Novo Orçamento");
    },
    navigate,
  });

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
    return (
      <PageGrid
        label={current.label}
        pages={current.pages}
        search={search}
        setSearch={setSearch}
        openPage={(name) => open_page(name)}
      />
    );
  };

  return (
    <div className={sidebarOpen ? "shell shell-sidebar-open" : "shell"}>
      <ShellNav
        section={section}
        page={page}
        setPage={setPage}
        closeSidebar={() => setSidebarOpen(false)}
        openSupport={open_support}
      />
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
        <ShellHeader
          title={title}
          connectivity={connectivity_label(online, section, page)}
          unread={unread.length}
          openSidebar={() => setSidebarOpen(true)}
          openNotifications={() => setNotificationsOpen(true)}
          openSupport={() => open_support(header_origin)}
          openSettings={() => navigate("/configuracoes")}
        />
        <UpdateBanner />
        <SyncStatusLine />
        <FailureLine failure={errorLine} />
        <main className="shell-content">
          <SessionGate>
            {(session) => <Suspense fallback={<LoadingLine />}>{content(session)}</Suspense>}
          </SessionGate>
        </main>
      </div>
      <NotificationsDialog
        open={notificationsOpen}
        unread={unread}
        onClose={() => setNotificationsOpen(false)}
        openTicket={(key) => {
          setNotificationsOpen(false);
          setSupportOrigin("Suporte");
          setFocusedTicket(key);
          setPage(PAGE_SUPPORT);
        }}
      />
    </div>
  );
}
