// The Operacional screen: the shop's people. Operator accounts (their profile and permission keys),
// the sellers sales are credited to, their goals, and the commissions of completed sales with
// their release and payment. Local saves queue for the sync run; creating an account, resetting
// its password and paying a commission need the cloud. Every operator may set a personal code for
// signing in on this terminal without internet.
import { useQueryClient } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import {
  command_key,
  dispatch_window_event,
  EVENTS,
  FailureLine,
  failure_text,
  invoke_command,
  LoadingLine,
  NoticeLine,
  shop_day,
  useCommandQuery,
  useWindowEvents,
} from "../../../kit";
import type { SessionView } from "../../../session/session";
import { request_sync, type SyncResultDetail } from "../../../sync/scheduler";
import { AccountRefusal, account_action, pay_commission } from "./actions";
import { text_of, type StatusFilter } from "./listing";
import {
  preset_period,
  role_defaults,
  type OperationalRecord,
  type Period,
  type PeriodPreset,
  type SaleView,
} from "./model";
import { RecordEditor, type Editor } from "./record_editor";
import { SellersArea } from "./sellers_area";
import type { SellerTab } from "./sellers_props";
import { UsersArea } from "./users_area";
import "./operational.css";

type Area = "home" | "users" | "sellers";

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

const now_text = () => new Date().toISOString();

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
              store={store}
              company={data.company || session.storeName}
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
