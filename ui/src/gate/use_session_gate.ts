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
import type { GateFields, GateModel, GateState } from "../session/gate_model";
import type { ProfileRole, SessionView } from "../session/session";
import {
  auth_error_text,
  candidate_store,
  whatsapp_value,
  WHATSAPP_INVALID_TEXT,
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
import { initial_gate, reduce_gate, type GateAction } from "./gate_store";
import { useGateStart } from "./use_gate_start";
import { useTerminalPreparation } from "./use_terminal_preparation";

// The gate's store: its state as drawn, and as last changed for the steps that run between draws.
function useGateStore() {
  const [store, setStore] = useState(() => initial_gate(storage_get(PENDING_EMAIL_KEY) ?? ""));
  const latest = useRef(store);
  const dispatch = useCallback((action: GateAction) => {
    latest.current = reduce_gate(latest.current, action);
    setStore(latest.current);
  }, []);
  return { store, dispatch, latest };
}

export function useSessionGate(): { model: GateModel; view: SessionView | null } {
  const queries = useQueryClient();
  const update = watch_update_status();
  const { store, dispatch, latest } = useGateStore();
  // The update status as last drawn, for the handlers.
  const update_now = useRef(update);
  update_now.current = update;
  const record = useRef<RememberedAccess | null>(null);
  const typed_password = useRef<string | null>(null);
  const signing_in = useRef(false);
  const confirmation_pending = useRef(false);
  const reload_run = useRef(0);
  const mounted = useRef(true);

  // A state the sign-in reached is newer than any reload started before it.
  const settle = (next: GateState) => {
    reload_run.current += 1;
    dispatch({ type: "settled", state: next });
  };
  const select = (id: string | null) => dispatch({ type: "store chosen", id });
  const set_field = (name: keyof GateFields, value: string) =>
    dispatch({ type: "field typed", name, value });

  const clear_queries = useCallback(() => {
    void queries.cancelQueries();
    queries.clear();
  }, [queries]);

  const enter_ready = useCallback(
    (session: LocalSessionRecord) => {
      const shown = read_session_view(session);
      if (!shown) return;
      dispatch({ type: "entered", view: shown });
      invoke_command("operational_access", { store: session.store_id }).then(
        (answer) => {
          const role = (answer as { document?: { role?: unknown } } | null)?.document?.role;
          const now = latest.current.view;
          if (!now || now.storeId !== shown.storeId || now.operatorId !== shown.operatorId) return;
          if (role !== "admin" && role !== "manager" && role !== "operator") return;
          const next = { ...now, profileRole: role as ProfileRole };
          dispatch({ type: "role read", view: next });
        },
        () => {
          // The role label falls back to the administrator flag.
        },
      );
    },
    [dispatch],
  );

  const reload = useCallback(async () => {
    const mine = ++reload_run.current;
    try {
      const session = LocalSession.parse(await invoke_command("local_session"));
      const bound = read_bound(await invoke_command("stores"));
      if (mine !== reload_run.current || !mounted.current) return;
      if (!latest.current.selected && bound[0]) select(bound[0][0]);
      if (session) {
        enter_ready(session);
      } else {
        dispatch({ type: "signed out" });
      }
    } catch {
      if (mine !== reload_run.current || !mounted.current) return;
      dispatch({ type: "failed", error: "Não foi possível verificar a sessão nativa." });
      dispatch({ type: "settled", state: "access-error" });
    }
  }, [enter_ready]);

  // Start: the remembered access and the session, then the reloads on every change.
  useGateStart({
    reload,
    mounted,
    signing_in,
    took_remembered(found) {
      dispatch({ type: "remembered read", found: found !== null });
      const pending = storage_get(PENDING_EMAIL_KEY);
      if (found && pending) {
        set_field("email", pending);
        set_field("password", "");
        dispatch({ type: "remember chosen", on: false });
        record.current = null;
      } else if (found) {
        record.current = found;
        set_field("email", found.email);
        set_field("password", found.password);
        if (found.store) select(found.store);
        dispatch({ type: "remember chosen", on: true });
      }
    },
    auth_unavailable: () => dispatch({ type: "told", notice: AUTH_UNAVAILABLE_TEXT }),
  });

  useWindowEvents([EVENTS.localSessionChanged], () => void reload());

  const blocked_text = (): string | null => {
    const status = update_now.current;
    if (!status.blocked) return null;
    return status.version ? BLOCKED_WITH_VERSION : BLOCKED_CHECKING;
  };

  const diagnostic = (stage: string, code: string) => {
    invoke_command("auth_diagnostic", { stage, code }).catch(() => {});
  };

  const remember_access = async (keep: boolean, store: string, local_code?: string) => {
    const email = latest.current.fields.email;
    const held = record.current;
    const same =
      held !== null && lower_trim(held.email) === lower_trim(email) && held.store === store;
    const next: RememberedAccess | null = latest.current.remember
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
      dispatch({ type: "remembered", remembered: next !== null });
    } catch {
      dispatch({ type: "told", notice: NOT_REMEMBERED_TEXT });
    } finally {
      typed_password.current = null;
    }
  };

  const prepare_offline = async (store: string, token: string) => {
    const secret = typed_password.current ?? latest.current.fields.password;
    if (!secret) return;
    try {
      await invoke_command("enroll_operator_offline", {
        store,
        secret,
        login: latest.current.fields.email.trim(),
        token,
      });
    } catch {
      dispatch({ type: "told", notice: OFFLINE_LATER_TEXT });
    }
  };

  const offline_sign_in = async (login: string, secret: string) => {
    const refused = blocked_text();
    if (refused) return dispatch({ type: "failed", error: refused });
    dispatch({ type: "busy", busy: true });
    dispatch({ type: "failed", error: "" });
    try {
      const bound = read_bound(await invoke_command("stores"));
      const store = latest.current.selected ?? bound[0]?.[0];
      if (!store) throw new Error("no store");
      const opened = await open_offline(store, login.trim(), secret, record.current);
      if (!opened) {
        dispatch({ type: "failed", error: OFFLINE_REFUSED_TEXT });
        return;
      }
      const session = LocalSession.parse(await invoke_command("local_session"));
      if (!session) throw new Error("no session");
      enter_ready(session);
      await remember_access(true, session.store_id, secret);
      dispatch_window_event(EVENTS.localSessionChanged);
    } catch {
      dispatch({ type: "failed", error: "Não foi possível liberar o acesso offline." });
    } finally {
      dispatch({ type: "busy", busy: false });
    }
  };

  const online_sign_in = async () => {
    let stage: Stage = "signin";
    try {
      await invoke_command("close_local_session");
      clear_queries();
      dispatch({ type: "session closed" });
      dispatch_window_event(EVENTS.localSessionChanged);
      const { client } = await cloud();
      const email = latest.current.fields.email.trim();
      const password = latest.current.fields.password;
      const signed = await client.auth.signInWithPassword({ email, password });
      if (signed.error) {
        dispatch({
          type: "failed",
          error: is_retryable(signed.error) ? UNREACHABLE_TEXT : auth_error_text(signed.error.code),
        });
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
      dispatch({ type: "stores found", choices: found });
      if (found.length === 0) {
        set_field("password", "");
        settle("no-store");
        return;
      }
      const candidate = candidate_store(found, bound, latest.current.selected);
      if (!candidate) {
        if (found.length > 1) {
          diagnostic("binding", "missing_binding");
          dispatch({ type: "told", notice: "Login confirmado. Selecione a loja para continuar." });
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
      dispatch({ type: "failed", error: text.startsWith("cloud_") ? CLOUD_FAILED_TEXT : text });
    }
  };

  const sign_up = async () => {
    const { fullName, email, password, whatsapp } = latest.current.fields;
    const name = fullName.trim();
    if (!name) return dispatch({ type: "failed", error: "Informe seu nome completo." });
    const phone = whatsapp_value(whatsapp);
    if (!phone) return dispatch({ type: "whatsapp checked", error: WHATSAPP_INVALID_TEXT });
    dispatch({ type: "whatsapp checked", error: "" });
    const verdict = await sign_up_account(name, email, password, phone);
    if ("error" in verdict) return dispatch({ type: "failed", error: verdict.error });
    if (verdict.kind === "unknown") {
      dispatch({ type: "failed", error: verdict.message });
    } else if (verdict.kind === "pending") {
      storage_set(PENDING_EMAIL_KEY, email.trim());
      confirmation_pending.current = true;
      record.current = null;
      dispatch({ type: "remember chosen", on: false });
      dispatch({ type: "confirmation", open: true });
    } else {
      dispatch({ type: "mode chosen", mode: "signin" });
      dispatch({ type: "told", notice: "Conta autenticada. Continue o acesso à sua loja." });
    }
    set_field("password", "");
  };

  const submit = () => {
    const refused = blocked_text();
    if (refused) return dispatch({ type: "failed", error: refused });
    if (store.mode === "signin" && !navigator.onLine) {
      void offline_sign_in(latest.current.fields.email, latest.current.fields.password);
      return;
    }
    if (signing_in.current || confirmation_pending.current) return;
    signing_in.current = true;
    dispatch({ type: "busy", busy: true });
    dispatch({ type: "failed", error: "" });
    dispatch({ type: "told", notice: "" });
    const work = store.mode === "signup" ? sign_up() : online_sign_in();
    void work
      .catch((failure) =>
        dispatch({ type: "failed", error: failure_text(failure, "Não foi possível continuar.") }),
      )
      .finally(() => {
        signing_in.current = false;
        dispatch({ type: "busy", busy: false });
      });
  };

  // "Acessar minha loja": binds this terminal to the chosen store.
  const prepare_run = useRef(0);
  const prepare_terminal = useCallback(
    async (store: string) => {
      const mine = ++prepare_run.current;
      dispatch({ type: "preparing", preparing: true });
      dispatch({ type: "busy", busy: true });
      dispatch({ type: "failed", error: "" });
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
          dispatch({ type: "failed", error: failure_text(failure, "Não foi possível continuar.") });
      } finally {
        if (mine === prepare_run.current) {
          dispatch({ type: "preparing", preparing: false });
          dispatch({ type: "busy", busy: false });
        }
      }
    },
    [enter_ready],
  );

  // On showing the screen with a chosen store, and on every other choice.
  useTerminalPreparation(store.state, store.selected, store.choices, prepare_terminal);

  const sign_out = () => {
    typed_password.current = null;
    dispatch({ type: "busy", busy: true });
    void (async () => {
      try {
        await invoke_command("close_local_session");
      } catch {
        dispatch({ type: "busy", busy: false });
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
      dispatch({ type: "signed out" });
      dispatch({ type: "mode chosen", mode: "signin" });
      set_field("password", "");
      dispatch({ type: "busy", busy: false });
    })();
  };

  const recover = () => {
    if (store.busy) return;
    dispatch({ type: "busy", busy: true });
    dispatch({ type: "failed", error: "" });
    dispatch({ type: "told", notice: "" });
    void (async () => {
      try {
        const outcome = await request_recovery(latest.current.fields.email.trim());
        if ("notice" in outcome) dispatch({ type: "told", notice: outcome.notice });
        else dispatch({ type: "failed", error: outcome.error });
      } finally {
        dispatch({ type: "busy", busy: false });
      }
    })();
  };

  const register_store = () => {
    const name = latest.current.fields.storeName.trim().slice(0, 120);
    if (store.busy || !latest.current.fields.storeName.trim()) return;
    dispatch({ type: "busy", busy: true });
    dispatch({ type: "failed", error: "" });
    void (async () => {
      try {
        if (!name) throw new Error("Informe o nome do estabelecimento.");
        const { client } = await cloud();
        const { store_id, store } = await register_owned_store(client, name);
        const only = [{ id: store_id, name: String(store.name ?? name), admin: true }];
        dispatch({ type: "stores found", choices: only });
        select(store_id);
        settle("prepare-terminal");
        set_field("storeName", "");
      } catch (failure) {
        dispatch({
          type: "failed",
          error: failure_text(failure, "Não foi possível cadastrar o estabelecimento."),
        });
      } finally {
        dispatch({ type: "busy", busy: false });
      }
    })();
  };

  const { view, ...shown } = store;
  const model: GateModel = {
    ...shown,
    update,
    setField: set_field,
    setMode(next) {
      dispatch({ type: "mode chosen", mode: next });
      dispatch({ type: "failed", error: "" });
      dispatch({ type: "told", notice: "" });
      set_field("password", "");
    },
    setRemember(on) {
      dispatch({ type: "remember chosen", on });
      if (on) return;
      record.current = null;
      invoke_command("remember_access_write", { document: null }).then(
        () => dispatch({ type: "remembered", remembered: false }),
        () =>
          dispatch({
            type: "told",
            notice: "Não foi possível esquecer o acesso. tente novamente.",
          }),
      );
    },
    submit,
    recover,
    registerStore: register_store,
    selectStore: select,
    signOut: sign_out,
    dismissConfirmation() {
      confirmation_pending.current = false;
      dispatch({ type: "confirmation", open: false });
      dispatch({ type: "mode chosen", mode: "signin" });
      set_field("password", "");
      dispatch({ type: "failed", error: "" });
      dispatch({ type: "told", notice: "" });
    },
  };
  return { model, view };
}
