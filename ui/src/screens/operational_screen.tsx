// The Operacional screen: the shop's people. Operator accounts (their profile and permission keys),
// the sellers sales are credited to, their goals, and the commissions of completed sales with
// their release and payment. Local saves queue for the sync run; creating an account, resetting
// its password and paying a commission need the cloud. Every operator may set a personal code for
// signing in on this terminal without internet.
import { useQueryClient } from "@tanstack/react-query";
import { useMemo, useState, type ReactNode } from "react";
import {
  BusyButton,
  CheckboxField,
  command_key,
  DataTable,
  dispatch_window_event,
  EVENTS,
  FailureLine,
  failure_text,
  format_date_time,
  format_money_cents,
  invoke_command,
  LoadingLine,
  NoticeLine,
  SelectField,
  shop_day,
  TextField,
  useCommandQuery,
  useWindowEvents,
  type Column,
} from "../kit";
import type { SessionView } from "../shell/session";
import { request_sync, type SyncResultDetail } from "../sync/scheduler";
import { AccountRefusal, account_action, pay_commission } from "./operational/actions";
import {
  ADMIN_ONLY_KEYS,
  commission_row,
  format_percent,
  goal_progress,
  has_permission,
  overlaps,
  PAYMENT_METHODS,
  PERIOD_PRESETS,
  PERMISSIONS,
  performance_rows,
  preset_period,
  PROFILE_LABELS,
  role_defaults,
  sales_in_scope,
  type OperationalRecord,
  type Period,
  type PeriodPreset,
  type SaleView,
} from "./operational/model";
import "./operational/operational.css";

type Area = "home" | "users" | "sellers";
type SellerTab = "Cadastro" | "Relatórios" | "Metas" | "Comissões" | "Pagamentos";
const SELLER_TABS: readonly SellerTab[] = [
  "Cadastro",
  "Relatórios",
  "Metas",
  "Comissões",
  "Pagamentos",
];
type StatusFilter = "all" | "active" | "inactive";

interface OperationalRead {
  records: OperationalRecord[];
  access: OperationalRecord | null;
  pending: number;
  conflicts: number;
  last_sync: string | null;
  company: string;
  sales: SaleView[];
}

function read_answer(answer: unknown): OperationalRead {
  const a = (answer ?? {}) as Record<string, unknown>;
  const list = <T,>(value: unknown) => (Array.isArray(value) ? (value as T[]) : []);
  return {
    records: list<OperationalRecord>(a.records).filter(
      (r) => r && typeof r.id === "string" && r.document && typeof r.document === "object",
    ),
    access: (a.access as OperationalRecord | null) ?? null,
    pending: typeof a.pending === "number" ? a.pending : 0,
    conflicts: typeof a.conflicts === "number" ? a.conflicts : 0,
    last_sync: typeof a.last_sync === "string" ? a.last_sync : null,
    company: typeof a.company === "string" ? a.company : "",
    sales: list<SaleView>(a.sales),
  };
}

const HEADINGS: Record<Area, [string, string]> = {
  home: ["Operacional", "Zaduza de usuários e vendedores."],
  users: ["Usuários", "Login, senhas e permissões."],
  sellers: ["Vendedores", "Cadastros, vendas e desempenho."],
};

const text_of = (value: unknown) => (typeof value === "string" ? value : "");
const record_time = (value: unknown) =>
  typeof value === "string" && value ? format_date_time(value) : "Data não registrada";
const synced = (record: OperationalRecord) =>
  record.sync_status == null || record.sync_status === "synced";
const now_text = () => new Date().toISOString();

// The editor of one record at a time.
interface Editor {
  kind: "user" | "seller" | "goal" | "payment";
  record: OperationalRecord;
  form: Record<string, unknown>;
  operation: string;
  isNew: boolean;
  balance?: number;
}

function matches_status(record: OperationalRecord, filter: StatusFilter) {
  if (filter === "all") return true;
  return (record.document.active === true) === (filter === "active");
}

function contains(values: unknown[], search: string) {
  const wanted = search.trim().toLowerCase();
  if (!wanted) return true;
  return values.some((v) => typeof v === "string" && v.toLowerCase().includes(wanted));
}

function current_month(now: Date): Period {
  return preset_period("Mês atual", now, { from: "", to: "" });
}

export default function OperationalScreen({
  session,
  view = "home",
}: {
  session: SessionView;
  view?: Area;
}) {
  const store = session.storeId;
  const queries = useQueryClient();
  const read = useCommandQuery("operational_read", { store });
  const [area, setArea] = useState<Area>(view);
  const [tab, setTab] = useState<SellerTab>("Cadastro");
  const [search, setSearch] = useState("");
  const [statusFilter, setStatusFilter] = useState<StatusFilter>("all");
  const [sellerFilter, setSellerFilter] = useState<string>("");
  const [preset, setPreset] = useState<PeriodPreset>("Mês atual");
  const [period, setPeriod] = useState<Period>(() => current_month(new Date()));
  const [editor, setEditor] = useState<Editor | null>(null);
  const [retry, setRetry] = useState(false);
  const [password, setPassword] = useState("");
  const [personalCode, setPersonalCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [syncLine, setSyncLine] = useState("");

  const data = useMemo(() => (read.data ? read_answer(read.data) : null), [read.data]);

  const reload = () =>
    queries.invalidateQueries({ queryKey: command_key("operational_read", { store }) });
  useWindowEvents([EVENTS.syncResult], (event) => {
    const detail = ((event as CustomEvent).detail ?? {}) as SyncResultDetail;
    setSyncLine(
      detail.error ?? (detail.offline ? "Sem conexão: os dados permanecem neste terminal." : ""),
    );
    void reload();
  });

  // Busy on, the error cleared, the action, a fresh read, busy off.
  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (failure) {
      setError(failure_text(failure, "Não foi possível concluir a operação."));
    } finally {
      await reload();
      setBusy(false);
    }
  };

  const close_editor = () => {
    setEditor(null);
    setRetry(false);
    setPassword("");
  };

  const records = data?.records ?? [];
  const access = data?.access ?? null;
  const sellers = records.filter((r) => r.kind === "seller");
  const seller_name = (id: unknown) =>
    text_of(sellers.find((s) => s.id === id)?.document.name) || text_of(id);

  const open_editor = (
    kind: Editor["kind"],
    record: OperationalRecord | null,
    extra?: Partial<Editor>,
  ) => {
    const now = now_text();
    let form: Record<string, unknown>;
    let target: OperationalRecord;
    if (record) {
      form = {
        ...record.document,
        created_at: record.document.created_at ?? now,
        updated_at: now,
      };
      target = record;
    } else {
      const defaults: Record<string, Record<string, unknown>> = {
        seller: { code: "", name: "", phone: "", email: "", commission_bps: 0, active: true },
        goal: {
          seller_id: sellerFilter || "",
          from: period.from,
          to: period.to,
          target_cents: 0,
        },
        user: {
          name: "",
          login: "",
          role: "operator",
          active: true,
          permissions: role_defaults("operator"),
          legacy: false,
        },
      };
      form = { ...(defaults[kind] ?? {}), created_at: now, updated_at: now };
      target = { kind, id: crypto.randomUUID(), revision: 0, document: {} };
    }
    setEditor({
      kind,
      record: target,
      form,
      operation: crypto.randomUUID(),
      isNew: !record,
      ...extra,
    });
    setRetry(false);
    setPassword("");
    setError("");
  };

  const save_record = (
    kind: string,
    record: OperationalRecord,
    document: unknown,
    operation: string,
  ) =>
    invoke_command("operational_save", {
      store,
      kind,
      id: record.id,
      expected: record.revision,
      operation,
      document,
    }).then(() => {
      dispatch_window_event(EVENTS.outboxChanged);
      void request_sync();
    });

  const save_editor = () =>
    act(async () => {
      if (!editor) return;
      const { kind, record, form, operation } = editor;
      if (kind === "payment") {
        setRetry(true);
        await pay_commission(store, record.id, form, operation);
        close_editor();
        return;
      }
      if (kind === "user" && editor.isNew) {
        setRetry(true);
        try {
          await account_action(
            store,
            {
              action: "create",
              name: text_of(form.name),
              email: text_of(form.login),
              role: text_of(form.role),
              active: form.active === true,
              permissions: form.permissions as Record<string, boolean>,
              password,
            },
            operation,
          );
        } catch (failure) {
          if (failure instanceof AccountRefusal) {
            if (failure.recovered) {
              const intent = failure.recovered.intent;
              setEditor({
                ...editor,
                operation: failure.recovered.operation,
                form: {
                  ...form,
                  name: intent.name,
                  login: intent.email,
                  role: intent.role,
                  active: intent.active,
                  permissions: intent.permissions ?? role_defaults(intent.role),
                },
              });
            } else if (!failure.repeat) {
              setRetry(false);
            }
          }
          throw failure;
        }
        close_editor();
        return;
      }
      await save_record(kind, record, form, operation);
      close_editor();
    });

  const reset_password = () =>
    act(async () => {
      if (!editor) return;
      await account_action(
        store,
        { action: "reset", id: editor.record.id, password },
        editor.operation,
      );
      setPassword("");
    });

  const save_code = () =>
    act(async () => {
      const secret = personalCode;
      await invoke_command("enroll_operator_offline", { store, secret });
      setPersonalCode("");
    });

  const release = (sale: SaleView, amount: number) =>
    act(() =>
      save_record(
        "release",
        { kind: "release", id: sale.id, revision: 0, document: {} },
        { seller_id: sale.seller_id, amount_cents: amount },
        crypto.randomUUID(),
      ),
    );

  const [heading, subtitle] = HEADINGS[area];
  const loaded = data !== null;

  return (
    <section className="operational" aria-labelledby="operational-title">
      <header className="operational-header">
        <div>
          <h2 id="operational-title">{heading}</h2>
          <p>{subtitle}</p>
        </div>
        <div className="operational-actions">
          {area !== "home" ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={busy}
              onClick={() => {
                close_editor();
                setArea("home");
              }}
            >
              Voltar
            </button>
          ) : null}
          <button
            type="button"
            className="kit-button"
            disabled={busy}
            onClick={() => void reload()}
          >
            Atualizar
          </button>
          <button
            type="button"
            className="kit-button"
            disabled={busy}
            onClick={() => void request_sync(true)}
          >
            Sincronizar pendências
          </button>
        </div>
      </header>
      <FailureLine failure={error} />
      <NoticeLine text={syncLine} />
      {read.error ? <FailureLine failure={read.error} /> : null}

      {area === "home" ? (
        <div className="operational-cards">
          <Card
            title="USUÁRIOS"
            line="Login, senhas e permissões."
            action="Gerenciar Usuários →"
            onOpen={() => setArea("users")}
          />
          <Card
            title="VENDEDORES"
            line="Cadastros, vendas e desempenho."
            action="Gerenciar Vendedores →"
            onOpen={() => setArea("sellers")}
          />
        </div>
      ) : !loaded ? (
        <LoadingLine text="Carregando dados locais…" />
      ) : (
        <>
          {data.conflicts > 0 ? (
            <p role="alert" className="kit-failure">
              {`${data.conflicts} operação(ões) precisa(m) de revisão. Os dados estão salvos; consulte Sincronização.`}
            </p>
          ) : null}
          <details className="operational-diagnostic">
            <summary>Diagnóstico técnico</summary>
            <p>Dados disponíveis neste terminal · Consolidação entre todos os PCs não garantida.</p>
            <p>
              {`Última sincronização do catálogo: ${data.last_sync ?? ""} · ${data.pending} alteração(ões) operacional(is) pendente(s) · ${data.conflicts} conflito(s)/erro(s).`}
            </p>
            <p>
              Contas gerenciadas: permissões offline por até 24h após validação online. Revogações
              de outros terminais chegam ao reconectar. O acesso legado do terminal mantém sua
              política existente.
            </p>
          </details>
          {area === "users" ? (
            <UsersArea
              records={records}
              access={access}
              busy={busy}
              retry={retry}
              search={search}
              setSearch={setSearch}
              statusFilter={statusFilter}
              setStatusFilter={setStatusFilter}
              personalCode={personalCode}
              setPersonalCode={setPersonalCode}
              onSaveCode={() => void save_code()}
              onNew={() => open_editor("user", null)}
              onEdit={(r) => open_editor("user", r)}
            />
          ) : (
            <SellersArea
              records={records}
              sales={data.sales}
              access={access}
              busy={busy}
              retry={retry}
              tab={tab}
              setTab={(next) => {
                setTab(next);
                close_editor();
              }}
              search={search}
              setSearch={setSearch}
              statusFilter={statusFilter}
              setStatusFilter={setStatusFilter}
              sellerFilter={sellerFilter}
              setSellerFilter={setSellerFilter}
              preset={preset}
              setPreset={(next) => {
                setPreset(next);
                setPeriod((current) => preset_period(next, new Date(), current));
              }}
              period={period}
              setPeriod={(next) => {
                setPreset("Personalizado");
                setPeriod(next);
              }}
              sellerName={seller_name}
              onNewSeller={() => open_editor("seller", null)}
              onEditSeller={(r) => open_editor("seller", r)}
              onNewGoal={() => open_editor("goal", null)}
              onEditGoal={(r) => open_editor("goal", r)}
              onRelease={(sale, amount) => void release(sale, amount)}
              onPay={(sale, balance) =>
                setEditor({
                  kind: "payment",
                  record: { kind: "payment", id: crypto.randomUUID(), revision: 0, document: {} },
                  form: {
                    seller_id: sale.seller_id,
                    sale_id: sale.id,
                    amount_cents: balance,
                    date: shop_day(new Date()),
                    method: "pix",
                    notes: "",
                  },
                  operation: crypto.randomUUID(),
                  isNew: true,
                  balance,
                })
              }
            />
          )}
          {editor ? (
            <RecordEditor
              editor={editor}
              setEditor={setEditor}
              sellers={sellers}
              sellerName={seller_name}
              busy={busy}
              retry={retry}
              password={password}
              setPassword={setPassword}
              onSave={() => void save_editor()}
              onCancel={close_editor}
              onReset={() => void reset_password()}
            />
          ) : null}
        </>
      )}
    </section>
  );
}

function Card({
  title,
  line,
  action,
  onOpen,
}: {
  title: string;
  line: string;
  action: string;
  onOpen: () => void;
}) {
  return (
    <article className="operational-card">
      <h3>{title}</h3>
      <p>{line}</p>
      <button type="button" className="kit-button kit-button-primary" onClick={onOpen}>
        {action}
      </button>
    </article>
  );
}

function StatusSelect({
  value,
  onChange,
}: {
  value: StatusFilter;
  onChange: (v: StatusFilter) => void;
}) {
  return (
    <SelectField
      label="Status"
      value={value}
      onChange={(v) => onChange(v as StatusFilter)}
      choices={[
        { value: "all", label: "Todos" },
        { value: "active", label: "Ativos" },
        { value: "inactive", label: "Inativos" },
      ]}
    />
  );
}

function UsersArea(props: {
  records: OperationalRecord[];
  access: OperationalRecord | null;
  busy: boolean;
  retry: boolean;
  search: string;
  setSearch: (v: string) => void;
  statusFilter: StatusFilter;
  setStatusFilter: (v: StatusFilter) => void;
  personalCode: string;
  setPersonalCode: (v: string) => void;
  onSaveCode: () => void;
  onNew: () => void;
  onEdit: (r: OperationalRecord) => void;
}) {
  const manages = has_permission(props.access, "users.manage");
  const users = props.records.filter(
    (r) =>
      r.kind === "user" &&
      matches_status(r, props.statusFilter) &&
      contains([r.document.name, r.document.code, r.document.login], props.search),
  );
  const columns: Column<OperationalRecord>[] = [
    {
      key: "name",
      header: "Nome / login",
      cell: (r) => (
        <>
          <strong>{text_of(r.document.name)}</strong>
          <br />
          {text_of(r.document.login)}
        </>
      ),
    },
    { key: "role", header: "Perfil", cell: (r) => PROFILE_LABELS[text_of(r.document.role)] ?? "" },
    {
      key: "status",
      header: "Status",
      cell: (r) => (r.document.active === true ? "Ativo" : "Inativo"),
    },
    {
      key: "time",
      header: "Criação / atualização",
      cell: (r) => `${record_time(r.document.created_at)} / ${record_time(r.document.updated_at)}`,
    },
    {
      key: "actions",
      header: "Ações",
      cell: (r) => (
        <button
          type="button"
          className="kit-button"
          disabled={props.busy}
          onClick={() => props.onEdit(r)}
        >
          Editar / permissões
        </button>
      ),
    },
  ];
  return (
    <>
      <section className="operational-box" aria-labelledby="offline-access-title">
        <h3 id="offline-access-title">Seu acesso offline</h3>
        <p>
          Cadastre um código pessoal para usar seu login neste terminal. Senha de login é gerenciada
          pelo Supabase; códigos locais usam Argon2 e não são sincronizados.
        </p>
        <input
          type="password"
          aria-label="Código pessoal"
          placeholder="Código pessoal (8 a 128 caracteres)"
          maxLength={128}
          value={props.personalCode}
          onChange={(e) => props.setPersonalCode(e.target.value)}
        />
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={props.busy || [...props.personalCode].length < 8}
          onClick={props.onSaveCode}
        >
          Salvar meu código
        </button>
      </section>
      {manages ? (
        <>
          <div className="operational-filters">
            <TextField
              label="Pesquisar nome ou login"
              value={props.search}
              onChange={props.setSearch}
            />
            <StatusSelect value={props.statusFilter} onChange={props.setStatusFilter} />
            <button
              type="button"
              className="kit-button kit-button-primary"
              disabled={props.busy || props.retry}
              onClick={props.onNew}
            >
              Novo usuário
            </button>
          </div>
          <DataTable columns={columns} rows={users} rowKey={(r) => r.id} />
        </>
      ) : (
        <p>
          Você pode configurar seu próprio código offline. Gerenciamento de outras contas exige
          permissão administrativa.
        </p>
      )}
    </>
  );
}

interface SellersAreaProps {
  records: OperationalRecord[];
  sales: SaleView[];
  access: OperationalRecord | null;
  busy: boolean;
  retry: boolean;
  tab: SellerTab;
  setTab: (t: SellerTab) => void;
  search: string;
  setSearch: (v: string) => void;
  statusFilter: StatusFilter;
  setStatusFilter: (v: StatusFilter) => void;
  sellerFilter: string;
  setSellerFilter: (v: string) => void;
  preset: PeriodPreset;
  setPreset: (p: PeriodPreset) => void;
  period: Period;
  setPeriod: (p: Period) => void;
  sellerName: (id: unknown) => string;
  onNewSeller: () => void;
  onEditSeller: (r: OperationalRecord) => void;
  onNewGoal: () => void;
  onEditGoal: (r: OperationalRecord) => void;
  onRelease: (sale: SaleView, amount: number) => void;
  onPay: (sale: SaleView, balance: number) => void;
}

function SellersArea(props: SellersAreaProps) {
  if (!has_permission(props.access, "sellers.manage")) {
    return (
      <p role="alert" className="kit-failure">
        Sem permissão para gerenciar vendedores e seus relatórios.
      </p>
    );
  }
  const sellers = props.records.filter((r) => r.kind === "seller");
  const chosen = props.sellerFilter || null;
  return (
    <>
      <div role="tablist" aria-label="Áreas de vendedores" className="operational-tabs">
        {SELLER_TABS.map((t) => (
          <button
            key={t}
            type="button"
            role="tab"
            aria-selected={props.tab === t}
            className={props.tab === t ? "kit-button kit-button-primary" : "kit-button"}
            onClick={() => props.setTab(t)}
          >
            {t}
          </button>
        ))}
      </div>
      {props.tab === "Cadastro" ? (
        <SellerList {...props} sellers={sellers} />
      ) : (
        <>
          <div className="operational-filters">
            <SelectField
              label="Vendedor"
              value={props.sellerFilter}
              onChange={props.setSellerFilter}
              choices={[
                { value: "", label: "Todos os vendedores" },
                ...sellers.map((s) => ({
                  value: s.id,
                  label: `${text_of(s.document.name)}${s.document.active === true ? "" : " (inativo)"}`,
                })),
              ]}
            />
            <SelectField
              label="Período"
              value={props.preset}
              onChange={(v) => props.setPreset(v as PeriodPreset)}
              choices={PERIOD_PRESETS.map((p) => ({ value: p, label: p }))}
            />
            <TextField
              label="De"
              type="date"
              value={props.period.from}
              max={props.period.to}
              onChange={(v) => props.setPeriod({ ...props.period, from: v })}
            />
            <TextField
              label="Até"
              type="date"
              value={props.period.to}
              min={props.period.from}
              onChange={(v) => props.setPeriod({ ...props.period, to: v })}
            />
          </div>
          {props.tab === "Relatórios" ? (
            <SellerReport
              sellers={sellers}
              sales={props.sales}
              period={props.period}
              chosen={chosen}
            />
          ) : props.tab === "Metas" ? (
            <Goals {...props} sellers={sellers} chosen={chosen} />
          ) : props.tab === "Comissões" ? (
            <Commissions {...props} chosen={chosen} />
          ) : (
            <Payments {...props} chosen={chosen} />
          )}
        </>
      )}
    </>
  );
}

function SellerList(props: SellersAreaProps & { sellers: OperationalRecord[] }) {
  const rows = props.sellers.filter(
    (s) =>
      matches_status(s, props.statusFilter) &&
      contains([s.document.name, s.document.code], props.search),
  );
  const columns: Column<OperationalRecord>[] = [
    { key: "code", header: "Código", cell: (s) => text_of(s.document.code) },
    { key: "name", header: "Nome", cell: (s) => text_of(s.document.name) },
    {
      key: "contact",
      header: "Telefone / e-mail",
      cell: (s) =>
        [text_of(s.document.phone), text_of(s.document.email)].filter(Boolean).join(" / "),
    },
    {
      key: "rate",
      header: "Comissão",
      cell: (s) =>
        format_percent(
          typeof s.document.commission_bps === "number" ? s.document.commission_bps / 100 : 0,
        ),
    },
    {
      key: "status",
      header: "Status / cadastro",
      cell: (s) =>
        `${s.document.active === true ? "Ativo" : "Inativo"} · ${record_time(s.document.created_at)}`,
    },
    {
      key: "actions",
      header: "Ações",
      cell: (s) => (
        <button
          type="button"
          className="kit-button"
          disabled={props.busy}
          onClick={() => props.onEditSeller(s)}
        >
          Editar / inativar
        </button>
      ),
    },
  ];
  return (
    <>
      <div className="operational-filters">
        <TextField
          label="Pesquisar nome ou código"
          value={props.search}
          onChange={props.setSearch}
        />
        <StatusSelect value={props.statusFilter} onChange={props.setStatusFilter} />
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={props.busy || props.retry}
          onClick={props.onNewSeller}
        >
          Novo vendedor
        </button>
      </div>
      <DataTable columns={columns} rows={rows} rowKey={(s) => s.id} />
      <p className="operational-note">
        Vendedores não possuem login. A inativação preserva vendas e comissões anteriores.
      </p>
    </>
  );
}

function SellerReport({
  sellers,
  sales,
  period,
  chosen,
}: {
  sellers: OperationalRecord[];
  sales: SaleView[];
  period: Period;
  chosen: string | null;
}) {
  const rows = performance_rows(sellers, sales, period, chosen);
  const columns: Column<(typeof rows)[number]>[] = [
    { key: "seller", header: "Vendedor", cell: (r) => text_of(r.seller.document.name) },
    { key: "count", header: "Vendas", cell: (r) => String(r.count) },
    { key: "net", header: "Total líquido", cell: (r) => format_money_cents(r.net) },
    { key: "ticket", header: "Ticket médio", cell: (r) => format_money_cents(r.ticket) },
    {
      key: "commission",
      header: "Comissão estimada",
      cell: (r) => format_money_cents(r.commission),
    },
  ];
  return (
    <>
      <div className="operational-filters">
        {/* The report's PDF and print come with the shared report pages. */}
        <button type="button" className="kit-button" disabled>
          Baixar PDF
        </button>
        <button type="button" className="kit-button" disabled>
          Imprimir
        </button>
      </div>
      <DataTable columns={columns} rows={rows} rowKey={(r) => r.seller.id} />
    </>
  );
}

function Goals(props: SellersAreaProps & { sellers: OperationalRecord[]; chosen: string | null }) {
  const goals = props.records.filter(
    (g) =>
      g.kind === "goal" &&
      (props.chosen === null || g.document.seller_id === props.chosen) &&
      overlaps({ from: text_of(g.document.from), to: text_of(g.document.to) }, props.period),
  );
  const columns: Column<OperationalRecord>[] = [
    {
      key: "seller",
      header: "Vendedor / período",
      cell: (g) =>
        `${props.sellerName(g.document.seller_id)} ${text_of(g.document.from)} a ${text_of(g.document.to)}`,
    },
    {
      key: "target",
      header: "Meta",
      cell: (g) => format_money_cents(goal_progress(g, props.sellers, props.sales).target),
    },
    {
      key: "realised",
      header: "Realizado",
      cell: (g) => format_money_cents(goal_progress(g, props.sellers, props.sales).realised),
    },
    {
      key: "attainment",
      header: "Atingimento",
      cell: (g) => format_percent(goal_progress(g, props.sellers, props.sales).attainment),
    },
    {
      key: "remaining",
      header: "Restante",
      cell: (g) => format_money_cents(goal_progress(g, props.sellers, props.sales).remaining),
    },
    {
      key: "actions",
      header: "Ações",
      cell: (g) => (
        <button
          type="button"
          className="kit-button"
          disabled={props.busy}
          onClick={() => props.onEditGoal(g)}
        >
          Editar
        </button>
      ),
    },
  ];
  return (
    <>
      <div className="operational-filters">
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={props.busy || props.retry}
          onClick={props.onNewGoal}
        >
          Nova meta
        </button>
      </div>
      <DataTable columns={columns} rows={goals} rowKey={(g) => g.id} />
      <p className="operational-note">
        O realizado usa o período completo da meta. Cancelamentos e devoluções registradas são
        excluídos.
      </p>
    </>
  );
}

function Commissions(props: SellersAreaProps & { chosen: string | null }) {
  const rows = sales_in_scope(props.sales, props.period, props.chosen).map((sale) =>
    commission_row(sale, props.records),
  );
  const columns: Column<(typeof rows)[number]>[] = [
    {
      key: "sale",
      header: "Venda / vendedor",
      cell: (r) => (
        <>
          {r.sale.id}
          <br />
          {text_of(r.sale.seller_name) || props.sellerName(r.sale.seller_id)}
          <br />
          {`${r.sale.sync_status === "synced" ? "Confirmada no servidor" : "Concluída no terminal"} · ${text_of(r.sale.status)} / ${text_of(r.sale.sync_status)}${r.sale.sync_error ? ` ${r.sale.sync_error}` : ""}`}
        </>
      ),
    },
    {
      key: "rate",
      header: "Percentual",
      cell: (r) => format_percent((r.sale.seller_commission_bps ?? 0) / 100),
    },
    {
      key: "estimated",
      header: "Estimada",
      cell: (r) => (
        <>
          {format_money_cents(r.estimated)}
          {r.cancelled && r.cancelledAmount ? (
            <>
              <br />
              {`Cancelada: ${format_money_cents(r.cancelledAmount)}`}
            </>
          ) : null}
        </>
      ),
    },
    {
      key: "released",
      header: "Liberada",
      cell: (r) => (
        <>
          {format_money_cents(r.released)}
          {r.release && !synced(r.release) ? (
            <>
              <br />
              Liberação aguardando confirmação
            </>
          ) : null}
        </>
      ),
    },
    { key: "paid", header: "Paga", cell: (r) => format_money_cents(r.paid) },
    {
      key: "balance",
      header: "Saldo / estorno a recuperar",
      cell: (r) => (
        <>
          {format_money_cents(r.balance)}
          {r.toRecover > 0 ? (
            <>
              <br />
              {`Recuperar: ${format_money_cents(r.toRecover)}`}
            </>
          ) : null}
        </>
      ),
    },
    {
      key: "actions",
      header: "Ações",
      cell: (r) => (
        <div className="operational-row-actions">
          {r.mayRelease ? (
            <button
              type="button"
              className="kit-button"
              disabled={props.busy}
              onClick={() => props.onRelease(r.sale, r.estimated)}
            >
              Liberar
            </button>
          ) : null}
          {r.balance > 0 && !r.unconfirmedPayment ? (
            <button
              type="button"
              className="kit-button"
              disabled={props.busy || props.retry}
              onClick={() => props.onPay(r.sale, r.balance)}
            >
              Registrar pagamento
            </button>
          ) : null}
          {r.reason ? <span>{r.reason}</span> : null}
          {!r.cancelled &&
          (r.sale.sync_status === "pending" || r.sale.sync_status === "syncing") ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={props.busy}
              onClick={() => void request_sync(true)}
            >
              Reenviar pendências
            </button>
          ) : null}
        </div>
      ),
    },
  ];
  return (
    <>
      <p className="operational-note">
        Base: total líquido concluído × percentual congelado na venda. Pendentes são estimativas;
        pagamentos não movimentam Caixa.
      </p>
      <DataTable columns={columns} rows={rows} rowKey={(r) => r.sale.id} />
    </>
  );
}

function Payments(props: SellersAreaProps & { chosen: string | null }) {
  const payments = props.records.filter(
    (p) =>
      p.kind === "payment" &&
      (props.chosen === null || p.document.seller_id === props.chosen) &&
      text_of(p.document.date) >= props.period.from &&
      text_of(p.document.date) <= props.period.to,
  );
  const method_label = (m: unknown) =>
    PAYMENT_METHODS.find(([key]) => key === m)?.[1] ?? text_of(m);
  const columns: Column<OperationalRecord>[] = [
    {
      key: "seller",
      header: "Vendedor / comissão",
      cell: (p) => (
        <>
          {props.sellerName(p.document.seller_id)}
          <br />
          {text_of(p.document.sale_id)}
        </>
      ),
    },
    {
      key: "amount",
      header: "Valor",
      cell: (p) =>
        format_money_cents(
          typeof p.document.amount_cents === "number" ? p.document.amount_cents : 0,
        ),
    },
    { key: "date", header: "Data", cell: (p) => text_of(p.document.date) },
    { key: "method", header: "Forma", cell: (p) => method_label(p.document.method) },
    {
      key: "notes",
      header: "Observação / status",
      cell: (p) => (
        <>
          {text_of(p.document.notes)}
          <br />
          {`${synced(p) ? "Confirmado no servidor" : "Aguardando confirmação / revisão"} · ${p.id}${p.sync_error ? ` · ${p.sync_error}` : ""}`}
        </>
      ),
    },
  ];
  return (
    <>
      <p className="operational-note">
        Registro próprio de pagamentos de comissão. Sem saída automática no Caixa. A validação
        online impede pagamentos acima do saldo entre terminais.
      </p>
      <DataTable columns={columns} rows={payments} rowKey={(p) => p.id} />
      <p className="operational-note">
        Registre pagamentos pela aba Comissões, após liberar o valor da venda.
      </p>
    </>
  );
}

const EDITOR_TITLES: Record<Editor["kind"], string> = {
  user: "Editar usuário",
  seller: "Cadastro de vendedor",
  goal: "Meta comercial",
  payment: "Registrar pagamento de comissão",
};

// Reais typed with two decimals, kept as cents (rounded).
function cents_of(text: string): number {
  const value = Number(text.replace(",", "."));
  return Number.isFinite(value) ? Math.round(value * 100) : 0;
}
const reais_of = (cents: unknown) => (typeof cents === "number" ? (cents / 100).toFixed(2) : "");

function RecordEditor({
  editor,
  setEditor,
  sellers,
  sellerName,
  busy,
  retry,
  password,
  setPassword,
  onSave,
  onCancel,
  onReset,
}: {
  editor: Editor;
  setEditor: (e: Editor) => void;
  sellers: OperationalRecord[];
  sellerName: (id: unknown) => string;
  busy: boolean;
  retry: boolean;
  password: string;
  setPassword: (v: string) => void;
  onSave: () => void;
  onCancel: () => void;
  onReset: () => void;
}) {
  const { kind, form } = editor;
  const locked = busy || retry;
  const set = (name: string, value: unknown) =>
    setEditor({ ...editor, form: { ...form, [name]: value } });
  const newUser = kind === "user" && editor.isNew;
  const title = newUser ? "Novo usuário" : EDITOR_TITLES[kind];
  const role = text_of(form.role);
  const permissions = (form.permissions ?? {}) as Record<string, boolean>;
  let fields: ReactNode = null;
  if (kind === "user" || kind === "seller") {
    fields = (
      <>
        <TextField
          label="Nome completo"
          value={text_of(form.name)}
          onChange={(v) => set("name", v)}
          required
          maxLength={180}
          readOnly={kind === "user" && !editor.isNew && form.legacy === true}
          disabled={locked}
        />
        {kind === "user" ? (
          <>
            <TextField
              label="Login (e-mail)"
              type="email"
              value={text_of(form.login)}
              onChange={(v) => set("login", v)}
              required
              readOnly={!editor.isNew}
              disabled={locked}
            />
            <SelectField
              label="Perfil"
              value={role}
              disabled={locked}
              onChange={(v) =>
                setEditor({ ...editor, form: { ...form, role: v, permissions: role_defaults(v) } })
              }
              choices={Object.entries(PROFILE_LABELS).map(([value, label]) => ({ value, label }))}
            />
            {editor.isNew ? (
              <TextField
                label="Senha inicial"
                type="password"
                value={password}
                onChange={setPassword}
                required
                minLength={12}
                maxLength={128}
                disabled={locked}
              />
            ) : (
              <div className="operational-reset">
                <TextField
                  label="Nova senha (somente contas criadas nesta loja)"
                  type="password"
                  value={password}
                  onChange={setPassword}
                  minLength={12}
                  maxLength={128}
                  disabled={locked}
                />
                <button
                  type="button"
                  className="kit-button"
                  disabled={busy || [...password].length < 12}
                  onClick={onReset}
                >
                  Redefinir senha online
                </button>
              </div>
            )}
          </>
        ) : (
          <>
            <TextField
              label="Código"
              value={text_of(form.code)}
              onChange={(v) => set("code", v)}
              required
              maxLength={40}
              disabled={locked}
            />
            <TextField
              label="Telefone"
              value={text_of(form.phone)}
              onChange={(v) => set("phone", v)}
              maxLength={40}
              disabled={locked}
            />
            <TextField
              label="E-mail opcional"
              type="email"
              value={text_of(form.email)}
              onChange={(v) => set("email", v)}
              disabled={locked}
            />
            <TextField
              label="Comissão (%)"
              type="number"
              min={0}
              max={100}
              step={0.01}
              value={
                typeof form.commission_bps === "number" ? String(form.commission_bps / 100) : ""
              }
              onChange={(v) => set("commission_bps", Math.round(Number(v) * 100))}
              disabled={locked}
            />
          </>
        )}
        <SelectField
          label="Status"
          value={form.active === true ? "active" : "inactive"}
          onChange={(v) => set("active", v === "active")}
          disabled={locked}
          choices={[
            { value: "active", label: "Ativo" },
            ...(newUser ? [] : [{ value: "inactive", label: "Inativo" }]),
          ]}
        />
        {kind === "user" && !editor.isNew ? (
          <fieldset className="operational-permissions">
            <legend>Permissões por funcionalidade</legend>
            {PERMISSIONS.map(([key, label]) => (
              <CheckboxField
                key={key}
                label={label}
                checked={permissions[key] === true}
                disabled={
                  locked ||
                  (role !== "admin" && (ADMIN_ONLY_KEYS as readonly string[]).includes(key))
                }
                onChange={(on) => set("permissions", { ...permissions, [key]: on })}
              />
            ))}
          </fieldset>
        ) : null}
      </>
    );
  } else if (kind === "goal") {
    fields = (
      <>
        <SelectField
          label="Vendedor"
          value={text_of(form.seller_id)}
          onChange={(v) => set("seller_id", v)}
          disabled={locked}
          choices={[
            { value: "", label: "Selecione" },
            ...sellers.map((s) => ({ value: s.id, label: text_of(s.document.name) })),
          ]}
        />
        <TextField
          label="De"
          type="date"
          value={text_of(form.from)}
          onChange={(v) => set("from", v)}
          required
          disabled={locked}
        />
        <TextField
          label="Até"
          type="date"
          value={text_of(form.to)}
          onChange={(v) => set("to", v)}
          required
          disabled={locked}
        />
        <TextField
          label="Meta (R$)"
          type="number"
          min={0.01}
          step={0.01}
          value={reais_of(form.target_cents)}
          onChange={(v) => set("target_cents", cents_of(v))}
          disabled={locked}
        />
      </>
    );
  } else {
    fields = (
      <>
        <p>
          {`Vendedor: ${sellerName(form.seller_id)} · Venda: ${text_of(form.sale_id)} · Saldo: ${format_money_cents(editor.balance ?? 0)}. Sem movimentação automática do Caixa.`}
        </p>
        <TextField
          label="Valor (R$)"
          type="number"
          min={0.01}
          max={(editor.balance ?? 0) / 100}
          step={0.01}
          value={reais_of(form.amount_cents)}
          onChange={(v) => set("amount_cents", cents_of(v))}
          required
          disabled={locked}
        />
        <TextField
          label="Data"
          type="date"
          value={text_of(form.date)}
          onChange={(v) => set("date", v)}
          required
          disabled={locked}
        />
        <SelectField
          label="Forma"
          value={text_of(form.method)}
          onChange={(v) => set("method", v)}
          disabled={locked}
          choices={PAYMENT_METHODS.map(([value, label]) => ({ value, label }))}
        />
        <TextField
          label="Observação"
          value={text_of(form.notes)}
          onChange={(v) => set("notes", v)}
          maxLength={500}
          disabled={locked}
        />
      </>
    );
  }
  return (
    <section className="operational-editor" aria-labelledby="operational-editor-title">
      <h3 id="operational-editor-title">{title}</h3>
      {fields}
      {retry ? (
        <p className="operational-note">
          A tentativa mantém os mesmos dados e identificador. Use Salvar para conferir uma resposta
          incerta antes de iniciar outro cadastro ou pagamento.
        </p>
      ) : null}
      <div className="operational-actions">
        <BusyButton
          className="kit-button kit-button-primary"
          busy={busy}
          busyLabel="Salvando…"
          onClick={onSave}
        >
          Salvar
        </BusyButton>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          disabled={retry}
          onClick={onCancel}
        >
          Cancelar
        </button>
      </div>
    </section>
  );
}
