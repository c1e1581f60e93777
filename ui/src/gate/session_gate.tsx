// Stands in front of every operational screen: the screens are drawn only with an unlocked local
// session on this terminal. Until then it shows its own screens: the loading line, the sign-in and
// sign-up form, the store registration, "Acessar minha loja" or an error line. It signs in online
// with the cloud account (then opens or binds the local session) or, without network, offline
// against the access the native half prepared; and it refuses every sign-in while an update must
// be installed first.
import { useQueryClient } from "@tanstack/react-query";
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { z } from "../zod_setup";
import { acquire_online_token, cloud, is_retryable, on_auth_change } from "../cloud/client";
import { portal_page } from "../cloud/settings";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../kit/events";
import { failure_text } from "../kit/failure";
import { FailureLine, LoadingLine, NoticeLine } from "../kit/lines";
import { invoke_command } from "../native/channel";
import { watch_update_status } from "../updates/update_status";
import type { FormMode, GateFields, GateModel, GateState } from "../session/gate_model";
import type { ProfileRole, SessionView } from "../session/session";
import {
  auth_error_text,
  candidate_store,
  classify_sign_up,
  looks_like_email,
  role_label,
  whatsapp_value,
  WHATSAPP_INVALID_TEXT,
  type StoreChoice,
} from "../session/sign_in";

// The sign-in screens are their own chunk, loaded only by a window that shows them.
const SignInScreen = lazy(() => import("../screens/sign_in/screen"));

export const TERMINAL_NAME = "VEXUL Zaduza Duzivuzed";
export const PENDING_EMAIL_KEY = "vexul-pending-registration-email";
export const OFFLINE_REFUSED_TEXT =
  "Não foi possível confirmar o acesso sem internet com esta conta. Entre online para atualizar a autorização.";

const LocalSession = z
  .object({
    store_id: z.string(),
    store_name: z.string(),
    operator_id: z.string(),
    admin: z.boolean(),
    generation: z.number().optional(),
  })
  .nullable();
type LocalSessionRecord = NonNullable<z.infer<typeof LocalSession>>;

export function read_session_view(answer: unknown): SessionView | null {
  const parsed = LocalSession.parse(answer);
  if (!parsed) return null;
  return {
    storeId: parsed.store_id,
    storeName: parsed.store_name,
    operatorId: parsed.operator_id,
    admin: parsed.admin,
    profileRole: parsed.admin ? "admin" : "operator",
  };
}

export interface RememberedAccess {
  email: string;
  password: string;
  offlineSecret: string;
  store: string;
}

function read_remembered(answer: unknown): RememberedAccess | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    email: text(a.email),
    password: text(a.password),
    offlineSecret: text(a.offlineSecret),
    store: text(a.store),
  };
}

// The bound stores: pairs of establishment id and name.
function read_bound(answer: unknown): Array<[string, string]> {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((entry) => {
    if (Array.isArray(entry) && typeof entry[0] === "string") {
      return [[entry[0], String(entry[1] ?? "")] as [string, string]];
    }
    if (entry && typeof entry === "object") {
      const e = entry as Record<string, unknown>;
      const id = e.establishment_id ?? e.id;
      if (typeof id === "string") return [[id, String(e.name ?? "")] as [string, string]];
    }
    return [];
  });
}

const UUID_TEXT = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// Ids reach a table filter only as checked UUIDs; the client encodes them.
function checked_id(id: unknown, failure: string): string {
  if (typeof id !== "string" || !UUID_TEXT.test(id)) throw new Error(failure);
  return id;
}

function lower_trim(text: string): string {
  return text.trim().toLowerCase();
}

function storage_get(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}
function storage_set(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A lost hint only empties the e-mail field next time.
  }
}
function storage_remove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // As above.
  }
}

// Two random UUID texts joined: the local access code `connect` may set for the store.
export function new_terminal_secret(): string {
  return crypto.randomUUID() + crypto.randomUUID();
}

type Stage = "signin" | "session" | "roles" | "binding";

const BLOCKED_WITH_VERSION = "Atualize o VEXUL antes de entrar. Use Atualize agora no aviso acima.";
const BLOCKED_CHECKING = "Aguarde a verificação de atualização antes de entrar.";
const ROLES_TEXT =
  "Não foi possível carregar as permissões da conta. Consulte o log da homologação.";
const STORE_TEXT = "Não foi possível carregar o estabelecimento. Consulte o log da homologação.";
const CLOUD_FAILED_TEXT =
  "A conexão com o serviço de autenticação falhou. A causa foi registrada no log da homologação.";
const UNREACHABLE_TEXT =
  "A autenticação não conseguiu alcançar o serviço. A causa está no log da homologação.";
const NOT_REMEMBERED_TEXT = "Acesso liberado. não foi possível lembrar o acesso neste windows.";
const OFFLINE_LATER_TEXT =
  "Acesso online liberado. O acesso sem internet será preparado após validar a conta; os dados foram preservados.";
const AUTH_UNAVAILABLE_TEXT =
  "Acesso online indisponível. Confira a configuração do Supabase deste instalador. O acesso offline permanece disponível.";

function useSessionGate(): { model: GateModel; view: SessionView | null } {
  const queries = useQueryClient();
  const update = watch_update_status();
  const [state, setState] = useState<GateState>("loading");
  const [mode, setModeState] = useState<FormMode>("signin");
  const [fields, setFields] = useState<GateFields>(() => ({
    email: storage_get(PENDING_EMAIL_KEY) ?? "",
    password: "",
    fullName: "",
    whatsapp: "",
    storeName: "",
  }));
  const [whatsappError, setWhatsappError] = useState("");
  const [remember, setRememberState] = useState(false);
  const [rememberedReadDone, setRememberedReadDone] = useState(false);
  const [remembered, setRemembered] = useState(false);
  const [busy, setBusy] = useState(false);
  const [preparing, setPreparing] = useState(false);
  const [confirmationOpen, setConfirmationOpen] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [choices, setChoices] = useState<StoreChoice[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [view, setView] = useState<SessionView | null>(null);

  // What the handlers read without waiting for a new draw.
  const live = useRef({ fields, remember, selected, update, state, choices, view });
  live.current = { fields, remember, selected, update, state, choices, view };
  const record = useRef<RememberedAccess | null>(null);
  const typed_password = useRef<string | null>(null);
  const signing_in = useRef(false);
  const confirmation_pending = useRef(false);
  const reload_run = useRef(0);
  const mounted = useRef(true);

  // A state the sign-in reached is newer than any reload started before it.
  const settle = (next: GateState) => {
    reload_run.current += 1;
    setState(next);
  };
  const select = (id: string | null) => {
    live.current.selected = id;
    setSelected(id);
  };
  const set_field = (name: keyof GateFields, value: string) => {
    live.current.fields = { ...live.current.fields, [name]: value };
    setFields(live.current.fields);
  };

  const clear_queries = useCallback(() => {
    void queries.cancelQueries();
    queries.clear();
  }, [queries]);

  const enter_ready = useCallback((session: LocalSessionRecord) => {
    const shown = read_session_view(session);
    if (!shown) return;
    live.current.view = shown;
    setView(shown);
    setState("ready");
    invoke_command("operational_access", { store: session.store_id }).then(
      (answer) => {
        const role = (answer as { document?: { role?: unknown } } | null)?.document?.role;
        const now = live.current.view;
        if (!now || now.storeId !== shown.storeId || now.operatorId !== shown.operatorId) return;
        if (role !== "admin" && role !== "manager" && role !== "operator") return;
        const next = { ...now, profileRole: role as ProfileRole };
        live.current.view = next;
        setView(next);
      },
      () => {
        // The role label falls back to the administrator flag.
      },
    );
  }, []);

  const reload = useCallback(async () => {
    const mine = ++reload_run.current;
    try {
      const session = LocalSession.parse(await invoke_command("local_session"));
      const bound = read_bound(await invoke_command("stores"));
      if (mine !== reload_run.current || !mounted.current) return;
      if (!live.current.selected && bound[0]) select(bound[0][0]);
      if (session) {
        enter_ready(session);
      } else {
        live.current.view = null;
        setView(null);
        setState("signed-out");
      }
    } catch {
      if (mine !== reload_run.current || !mounted.current) return;
      setError("Não foi possível verificar a sessão nativa.");
      setState("access-error");
    }
  }, [enter_ready]);

  // Start: the remembered access and the session, then the reloads on every change.
  useEffect(() => {
    mounted.current = true;
    invoke_command("remember_access_read").then(
      (answer) => {
        if (!mounted.current) return;
        const found = read_remembered(answer);
        setRememberedReadDone(true);
        setRemembered(found !== null);
        const pending = storage_get(PENDING_EMAIL_KEY);
        if (found && pending) {
          set_field("email", pending);
          set_field("password", "");
          setRememberState(false);
          record.current = null;
        } else if (found) {
          record.current = found;
          set_field("email", found.email);
          set_field("password", found.password);
          if (found.store) select(found.store);
          setRememberState(true);
        }
      },
      () => {
        // The read stays not completed.
      },
    );
    void reload();
    let stop: (() => void) | null = null;
    let ended = false;
    // A change made by the gate's own sign-in is not reloaded: that sign-in decides the state
    // it ends in, and a reload landing after it would send "Acessar minha loja" back to the form.
    on_auth_change(
      (event) => {
        if (event === "SIGNED_IN" || event === "SIGNED_OUT" || event === "USER_UPDATED") {
          void reload();
        }
      },
      () => !signing_in.current,
    ).then(
      (unsubscribe) => {
        if (ended) unsubscribe();
        else stop = unsubscribe;
      },
      () => {
        if (!ended) setNotice(AUTH_UNAVAILABLE_TEXT);
      },
    );
    return () => {
      ended = true;
      mounted.current = false;
      stop?.();
    };
  }, [reload]);

  useWindowEvents([EVENTS.localSessionChanged], () => void reload());

  const blocked_text = (): string | null => {
    const status = live.current.update;
    if (!status.blocked) return null;
    return status.version ? BLOCKED_WITH_VERSION : BLOCKED_CHECKING;
  };

  const diagnostic = (stage: string, code: string) => {
    invoke_command("auth_diagnostic", { stage, code }).catch(() => {});
  };

  const remember_access = async (keep: boolean, store: string, local_code?: string) => {
    const email = live.current.fields.email;
    const held = record.current;
    const same =
      held !== null && lower_trim(held.email) === lower_trim(email) && held.store === store;
    const next: RememberedAccess | null = live.current.remember
      ? {
          email,
          password: keep ? (same ? held.password : "") : (typed_password.current ?? ""),
          offlineSecret: local_code ?? (same ? held.offlineSecret : ""),
          store,
        }
      : null;
    try {
      await invoke_command("remember_access_write", { document: next });
      record.current = next;
      setRemembered(next !== null);
    } catch {
      setNotice(NOT_REMEMBERED_TEXT);
    } finally {
      typed_password.current = null;
    }
  };

  const prepare_offline = async (store: string, token: string) => {
    const secret = typed_password.current ?? live.current.fields.password;
    if (!secret) return;
    try {
      await invoke_command("enroll_operator_offline", {
        store,
        secret,
        login: live.current.fields.email.trim(),
        token,
      });
    } catch {
      setNotice(OFFLINE_LATER_TEXT);
    }
  };

  const offline_sign_in = async (login: string, secret: string) => {
    const refused = blocked_text();
    if (refused) return setError(refused);
    setBusy(true);
    setError("");
    try {
      const bound = read_bound(await invoke_command("stores"));
      const store = live.current.selected ?? bound[0]?.[0];
      if (!store) throw new Error("no store");
      const trimmed = login.trim();
      let opened = false;
      try {
        opened = trimmed
          ? (await invoke_command("open_operator_offline", { store, login: trimmed, secret })) !==
            null
          : (await invoke_command("verify_offline_access", { store, secret })) === true;
      } catch {
        // The remembered record of the same account and store may still hold the local code.
        const held = record.current;
        if (
          held &&
          lower_trim(held.email) === trimmed.toLowerCase() &&
          held.store === store &&
          held.offlineSecret &&
          held.password === secret
        ) {
          opened =
            (await invoke_command("verify_offline_access", {
              store,
              secret: held.offlineSecret,
            })) === true;
        }
      }
      if (!opened) {
        setError(OFFLINE_REFUSED_TEXT);
        return;
      }
      const session = LocalSession.parse(await invoke_command("local_session"));
      if (!session) throw new Error("no session");
      enter_ready(session);
      await remember_access(true, session.store_id, secret);
      dispatch_window_event(EVENTS.localSessionChanged);
    } catch {
      setError("Não foi possível liberar o acesso offline.");
    } finally {
      setBusy(false);
    }
  };

  const online_sign_in = async () => {
    let stage: Stage = "signin";
    try {
      await invoke_command("close_local_session");
      clear_queries();
      live.current.view = null;
      setView(null);
      dispatch_window_event(EVENTS.localSessionChanged);
      const { client } = await cloud();
      const email = live.current.fields.email.trim();
      const password = live.current.fields.password;
      const signed = await client.auth.signInWithPassword({ email, password });
      if (signed.error) {
        setError(
          is_retryable(signed.error) ? UNREACHABLE_TEXT : auth_error_text(signed.error.code),
        );
        diagnostic("signin", "rejected");
        return;
      }
      storage_remove(PENDING_EMAIL_KEY);
      typed_password.current = password;
      stage = "session";
      const { data } = await client.auth.getSession();
      const session = data.session;
      if (!session) throw new Error("Sessão online indisponível.");
      stage = "roles";
      const bound = read_bound(await invoke_command("stores")).map(([id]) => id);
      const user_id = checked_id(session.user.id, ROLES_TEXT);
      const roles = await client
        .from("user_roles")
        .select("establishment_id,role")
        .eq("user_id", user_id);
      if (roles.error || !Array.isArray(roles.data)) throw new Error(ROLES_TEXT);
      const found = await Promise.all(
        (roles.data as Array<{ establishment_id: unknown; role: unknown }>).map(async (row) => {
          const id = checked_id(row.establishment_id, STORE_TEXT);
          const store = await client.from("establishments").select("name").eq("id", id).single();
          if (store.error || !store.data) throw new Error(STORE_TEXT);
          return {
            id,
            name: String((store.data as { name?: unknown }).name ?? ""),
            admin: row.role === "admin",
          };
        }),
      );
      live.current.choices = found;
      setChoices(found);
      if (found.length === 0) {
        set_field("password", "");
        settle("no-store");
        return;
      }
      const candidate = candidate_store(found, bound, live.current.selected);
      if (!candidate) {
        if (found.length > 1) {
          diagnostic("binding", "missing_binding");
          setNotice("Login confirmado. Selecione a loja para continuar.");
        }
        select(found[0]!.id);
        set_field("password", "");
        settle("prepare-terminal");
        return;
      }
      stage = "binding";
      const opened = LocalSession.parse(
        await invoke_command("open_local_session", {
          store: candidate,
          token: session.access_token,
        }),
      );
      const again = LocalSession.parse(await invoke_command("local_session"));
      if (
        !opened ||
        !again ||
        again.generation !== opened.generation ||
        again.store_id !== opened.store_id ||
        again.operator_id !== opened.operator_id
      ) {
        throw new Error("Acesso cancelado; entre novamente.");
      }
      select(opened.store_id);
      enter_ready(opened);
      await prepare_offline(opened.store_id, session.access_token);
      await remember_access(false, opened.store_id);
      dispatch_window_event(EVENTS.localSessionChanged);
    } catch (failure) {
      diagnostic(stage, "unexpected");
      const text = failure_text(failure, "Não foi possível continuar.");
      setError(text.startsWith("cloud_") ? CLOUD_FAILED_TEXT : text);
    }
  };

  const sign_up = async () => {
    const { fullName, email, password, whatsapp } = live.current.fields;
    const name = fullName.trim();
    if (!name) return setError("Informe seu nome completo.");
    const phone = whatsapp_value(whatsapp);
    if (!phone) return setWhatsappError(WHATSAPP_INVALID_TEXT);
    setWhatsappError("");
    const requested_at = Date.now();
    const { client } = await cloud();
    const answer = await client.auth.signUp({
      email: email.trim(),
      password,
      options: {
        emailRedirectTo: portal_page("/confirmacao"),
        data: { full_name: name, vexul_whatsapp: phone, vexul_registration_version: 1 },
      },
    });
    if (answer.error) return setError(auth_error_text(answer.error.code));
    const verdict = classify_sign_up(
      answer.data.user,
      answer.data.session,
      email,
      requested_at,
      Date.now(),
    );
    if (verdict.kind === "unknown") {
      setError(verdict.message);
    } else if (verdict.kind === "pending") {
      storage_set(PENDING_EMAIL_KEY, email.trim());
      confirmation_pending.current = true;
      record.current = null;
      setRememberState(false);
      setConfirmationOpen(true);
    } else {
      setModeState("signin");
      setNotice("Conta autenticada. Continue o acesso à sua loja.");
    }
    set_field("password", "");
  };

  const submit = () => {
    const refused = blocked_text();
    if (refused) return setError(refused);
    if (mode === "signin" && !navigator.onLine) {
      void offline_sign_in(live.current.fields.email, live.current.fields.password);
      return;
    }
    if (signing_in.current || confirmation_pending.current) return;
    signing_in.current = true;
    setBusy(true);
    setError("");
    setNotice("");
    const work = mode === "signup" ? sign_up() : online_sign_in();
    void work
      .catch((failure) => setError(failure_text(failure, "Não foi possível continuar.")))
      .finally(() => {
        signing_in.current = false;
        setBusy(false);
      });
  };

  // "Acessar minha loja": binds this terminal to the chosen store.
  const prepare_run = useRef(0);
  const prepare_terminal = useCallback(
    async (store: string) => {
      const mine = ++prepare_run.current;
      setPreparing(true);
      setBusy(true);
      setError("");
      try {
        const { token } = await acquire_online_token();
        const secret = new_terminal_secret();
        const set_code = await invoke_command("connect", {
          store,
          name: TERMINAL_NAME,
          token,
          secret,
        });
        const session = LocalSession.parse(await invoke_command("local_session"));
        if (!session || session.store_id !== store) {
          throw new Error("Terminal preparado; entre novamente.");
        }
        select(session.store_id);
        enter_ready(session);
        await prepare_offline(session.store_id, token);
        await remember_access(false, session.store_id, set_code === true ? secret : undefined);
        dispatch_window_event(EVENTS.localSessionChanged);
      } catch (failure) {
        if (mine === prepare_run.current)
          setError(failure_text(failure, "Não foi possível continuar."));
      } finally {
        if (mine === prepare_run.current) {
          setPreparing(false);
          setBusy(false);
        }
      }
    },
    [enter_ready],
  );

  // On showing the screen with a chosen store, and on every other choice.
  useEffect(() => {
    if (state !== "prepare-terminal") return;
    if (selected && choices.some((choice) => choice.id === selected))
      void prepare_terminal(selected);
    // Only a new screen or a new choice starts a preparation.
  }, [state, selected]); // eslint-disable-line react-hooks/exhaustive-deps

  const sign_out = () => {
    typed_password.current = null;
    setBusy(true);
    void (async () => {
      try {
        await invoke_command("close_local_session");
      } catch {
        setBusy(false);
        return;
      }
      dispatch_window_event(EVENTS.localSessionChanged);
      clear_queries();
      try {
        const { client } = await cloud();
        await client.auth.signOut({ scope: "local" });
      } catch {
        // The local sign-out stands.
      }
      live.current.view = null;
      setView(null);
      setState("signed-out");
      setModeState("signin");
      set_field("password", "");
      setBusy(false);
    })();
  };

  const recover = () => {
    if (busy) return;
    setBusy(true);
    setError("");
    setNotice("");
    void (async () => {
      try {
        const email = live.current.fields.email.trim();
        if (!looks_like_email(email)) {
          setError("Informe seu e-mail de cadastro para recuperar a senha.");
          return;
        }
        const { client } = await cloud();
        const { error: refused } = await client.auth.resetPasswordForEmail(email, {
          redirectTo: portal_page("/recuperar-senha"),
        });
        if (!refused) {
          setNotice(
            "Solicitação processada. Se o e-mail estiver cadastrado e o envio for autorizado, confira a caixa de entrada e o spam.",
          );
        } else if (refused.status === 429) {
          setError("Aguarde alguns instantes antes de solicitar outro link.");
        } else {
          setError("Não foi possível solicitar a recuperação. Tente novamente em instantes.");
        }
      } catch {
        setError("Não foi possível solicitar a recuperação.");
      } finally {
        setBusy(false);
      }
    })();
  };

  const register_store = () => {
    const name = live.current.fields.storeName.trim().slice(0, 120);
    if (busy || !live.current.fields.storeName.trim()) return;
    setBusy(true);
    setError("");
    void (async () => {
      try {
        if (!name) throw new Error("Informe o nome do estabelecimento.");
        const { client } = await cloud();
        const { data, error: user_error } = await client.auth.getUser();
        if (user_error || !data.user) throw new Error("Entre novamente para cadastrar sua loja.");
        if (!data.user.email_confirmed_at) {
          throw new Error("Confirme seu e-mail antes de cadastrar sua loja.");
        }
        const owner = checked_id(data.user.id, "Entre novamente para cadastrar sua loja.");
        const existing = await client
          .from("establishments")
          .select("id,name,owner_id")
          .eq("owner_id", owner)
          .limit(1)
          .maybeSingle();
        if (existing.error) {
          throw new Error(
            "Não foi possível verificar se sua loja já foi cadastrada. Tente novamente.",
          );
        }
        let store = existing.data as { id: string; name: string } | null;
        if (!store) {
          const id = crypto.randomUUID();
          const inserted = await client
            .from("establishments")
            .insert({ id, name, owner_id: owner });
          if (inserted.error) {
            throw new Error(
              "Não foi possível confirmar o cadastro da loja. Tente novamente para verificar o resultado.",
            );
          }
          store = { id, name };
        }
        const store_id = checked_id(store.id, "Não foi possível cadastrar o estabelecimento.");
        const link = await client
          .from("user_roles")
          .select("role")
          .eq("establishment_id", store_id)
          .eq("user_id", owner)
          .maybeSingle();
        if (link.error || (link.data as { role?: unknown } | null)?.role !== "admin") {
          throw new Error(
            "A loja foi localizada, mas o vínculo de administrador não pôde ser confirmado. Tente novamente ou contate o suporte; não é necessário cadastrar outra loja.",
          );
        }
        const only = [{ id: store_id, name: String(store.name ?? name), admin: true }];
        live.current.choices = only;
        setChoices(only);
        select(store_id);
        settle("prepare-terminal");
        set_field("storeName", "");
      } catch (failure) {
        setError(failure_text(failure, "Não foi possível cadastrar o estabelecimento."));
      } finally {
        setBusy(false);
      }
    })();
  };

  const model: GateModel = {
    state,
    mode,
    fields,
    whatsappError,
    remember,
    rememberedReadDone,
    remembered,
    busy,
    preparing,
    confirmationOpen,
    error,
    notice,
    choices,
    selected,
    update,
    setField: set_field,
    setMode(next) {
      setModeState(next);
      setError("");
      setNotice("");
      set_field("password", "");
    },
    setRemember(on) {
      setRememberState(on);
      live.current.remember = on;
      if (on) return;
      record.current = null;
      invoke_command("remember_access_write", { document: null }).then(
        () => setRemembered(false),
        () => setNotice("Não foi possível esquecer o acesso. tente novamente."),
      );
    },
    submit,
    recover,
    registerStore: register_store,
    selectStore: select,
    signOut: sign_out,
    dismissConfirmation() {
      confirmation_pending.current = false;
      setConfirmationOpen(false);
      setModeState("signin");
      set_field("password", "");
      setError("");
      setNotice("");
    },
  };
  return { model, view };
}

function AccountHeader({ model, view }: { model: GateModel; view: SessionView }) {
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  useEffect(() => {
    setSlot(document.getElementById("sales-account-header"));
  }, []);
  if (!slot) return null;
  return createPortal(
    <div className="gate-account">
      <strong>{role_label(view.profileRole, view.admin)}</strong>
      <span>{view.storeName}</span>
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={model.busy}
        onClick={model.signOut}
      >
        Sair da conta
      </button>
    </div>,
    slot,
  );
}

export function SessionGate({
  children,
  header = true,
}: {
  children: (session: SessionView) => ReactNode;
  header?: boolean;
}) {
  const { model, view } = useSessionGate();
  if (model.state === "loading") return <LoadingLine text="Verificando acesso…" />;
  if (model.state === "access-error") return <FailureLine failure={model.error} />;
  if (model.state === "ready" && view) {
    return (
      <>
        {header ? <AccountHeader model={model} view={view} /> : null}
        <FailureLine failure={model.error} />
        <NoticeLine text={model.notice} />
        {children(view)}
      </>
    );
  }
  return (
    <Suspense fallback={<LoadingLine text="Verificando acesso…" />}>
      <SignInScreen model={model} />
    </Suspense>
  );
}
