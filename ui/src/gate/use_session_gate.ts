// The session gate's state and actions: the sign-in online with the cloud account (then the local
// session opened or bound) or offline against the access the native half prepared, the sign-up,
// the recovery, the store registration and the sign-out. Every sign-in is refused while an update
// must be installed first.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useRef, useState } from "react";
import { acquire_online_token, cloud, is_retryable } from "../cloud/client";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../kit/events";
import { failure_text } from "../kit/failure";
import { invoke_command } from "../native/channel";
import { watch_update_status } from "../updates/update_status";
import type { FormMode, GateFields, GateModel, GateState } from "../session/gate_model";
import type { ProfileRole, SessionView } from "../session/session";
import {
  auth_error_text,
  candidate_store,
  whatsapp_value,
  WHATSAPP_INVALID_TEXT,
  type StoreChoice,
} from "../session/sign_in";
import {
  AUTH_UNAVAILABLE_TEXT,
  BLOCKED_CHECKING,
  BLOCKED_WITH_VERSION,
  CLOUD_FAILED_TEXT,
  LocalSession,
  lower_trim,
  new_terminal_secret,
  NOT_REMEMBERED_TEXT,
  OFFLINE_LATER_TEXT,
  OFFLINE_REFUSED_TEXT,
  PENDING_EMAIL_KEY,
  read_bound,
  read_session_view,
  storage_get,
  storage_remove,
  storage_set,
  TERMINAL_NAME,
  UNREACHABLE_TEXT,
  type LocalSessionRecord,
  type RememberedAccess,
  type Stage,
} from "./access_records";
import {
  read_store_choices,
  register_owned_store,
  request_recovery,
  sign_up_account,
} from "./cloud_steps";
import { open_bound_session, open_offline } from "./native_steps";
import { useGateStart } from "./use_gate_start";
import { useTerminalPreparation } from "./use_terminal_preparation";

export function useSessionGate(): { model: GateModel; view: SessionView | null } {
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
  useGateStart({
    reload,
    mounted,
    signing_in,
    took_remembered(found) {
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
    auth_unavailable: () => setNotice(AUTH_UNAVAILABLE_TEXT),
  });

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
      const opened = await open_offline(store, login.trim(), secret, record.current);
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
      const found = await read_store_choices(client, session.user.id);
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
      const opened = await open_bound_session(candidate, session.access_token);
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
    const verdict = await sign_up_account(name, email, password, phone);
    if ("error" in verdict) return setError(verdict.error);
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
  useTerminalPreparation(state, selected, choices, prepare_terminal);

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
        const outcome = await request_recovery(live.current.fields.email.trim());
        if ("notice" in outcome) setNotice(outcome.notice);
        else setError(outcome.error);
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
        const { store_id, store } = await register_owned_store(client, name);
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
