// "Dados da Loja": the store profile form, saved through the scope queue with a kept attempt, the
// line telling how the saved profile stands with the cloud, the tax-id guard and the postal-code
// lookup.
import { useCallback, useEffect, useRef, useState } from "react";
import { attempt_for, type KeptAttempt } from "../../kit/attempt";
import { dispatch_window_event, EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { TextField } from "../../kit/fields";
import { BusyButton, FailureLine, LoadingLine, NoticeLine } from "../../kit/lines";
import { invoke_command } from "../../native/channel";
import type { SessionView } from "../../session/session";
import { first_document, safe_logo } from "../../domain/print/print_context";
import {
  build_profile_document,
  default_profile,
  digits_of,
  fill_empty_from_lookup,
  follow_up_text,
  logo_refusal,
  lookup_postal_code,
  lookup_summary,
  overlay_profile,
  overwrite_from_lookup,
  pending_text,
  PROFILE_FIELDS,
  refresh_profile,
  TAX_GUARD_TEXT,
  TAX_RESTORED_TEXT,
  tax_id_changed,
  type PostalAddress,
  type ProfileForm,
  type ProfileKey,
  type ProfileSync,
} from "./profile_model";

export const FOLLOW_UP_MS = 5_000;
export const POSTAL_WAIT_MS = 500;

interface ProfileRead {
  revision: number;
  document: Record<string, unknown> | null;
  sync: ProfileSync | null;
}

function read_answer(answer: unknown): ProfileRead {
  const value = (answer ?? {}) as { rows?: unknown; profile_sync?: unknown };
  const row = Array.isArray(value.rows)
    ? (value.rows[0] as { revision?: unknown } | undefined)
    : undefined;
  return {
    revision: typeof row?.revision === "number" ? row.revision : 0,
    document: first_document(value),
    sync:
      value.profile_sync && typeof value.profile_sync === "object"
        ? (value.profile_sync as ProfileSync)
        : null,
  };
}

function read_file(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === "string" ? resolve(reader.result) : reject(new Error());
    reader.onerror = () => reject(reader.error ?? new Error());
    reader.readAsDataURL(file);
  });
}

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

export function StoreProfileTile({ session }: { session: SessionView }) {
  const store = session.storeId;
  const admin = session.admin;
  const online = useOnline();
  const [form, setForm] = useState<ProfileForm>(() => default_profile(session.storeName));
  const [revision, setRevision] = useState(0);
  const [storedTax, setStoredTax] = useState("");
  const [loaded, setLoaded] = useState(false);
  const [readFailure, setReadFailure] = useState("");
  const [edited, setEdited] = useState(false);
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState("");
  const [failure, setFailure] = useState("");
  const [kept, setKept] = useState<KeptAttempt | null>(null);
  const [keptBody, setKeptBody] = useState<{ expected: number; document: ProfileForm } | null>(
    null,
  );
  // A lookup's answer with the code it answers: it is shown and applied only while that code is
  // the one typed.
  const [lookup, setLookup] = useState<{ code: string; found: PostalAddress } | null>(null);
  const [looking, setLooking] = useState(false);
  const [logoFailure, setLogoFailure] = useState("");
  const state = useRef({ loaded, edited, saving, revision, online });
  state.current = { loaded, edited, saving, revision, online };

  useEffect(() => {
    let live = true;
    invoke_command("patch30_read", { store, scope: "profile" }).then(
      (answer) => {
        if (!live) return;
        const read = read_answer(answer);
        setForm(overlay_profile(default_profile(session.storeName), read.document));
        setRevision(read.revision);
        setStoredTax(typeof read.document?.tax_id === "string" ? read.document.tax_id : "");
        setLoaded(true);
      },
      (error) => {
        if (live) setReadFailure(failure_text(error));
      },
    );
    return () => {
      live = false;
    };
  }, [store, session.storeName]);

  // The follow-up: a fresh read while nothing is being edited or saved; its failures are silent.
  const follow_up = useCallback(() => {
    const now = state.current;
    if (!now.loaded || now.edited || now.saving) return;
    invoke_command("patch30_read", { store, scope: "profile" }).then(
      (answer) => {
        const after = state.current;
        if (!after.loaded || after.edited || after.saving) return;
        const read = read_answer(answer);
        if (read.revision >= after.revision) {
          setForm((current) => refresh_profile(current, read.document));
          setRevision(read.revision);
          if (typeof read.document?.tax_id === "string") setStoredTax(read.document.tax_id);
        }
        const line = follow_up_text(read.sync, state.current.online);
        if (line) setNotice(line);
      },
      () => undefined,
    );
  }, [store]);

  useEffect(() => {
    if (!loaded) return;
    const timer = window.setInterval(follow_up, FOLLOW_UP_MS);
    return () => window.clearInterval(timer);
  }, [loaded, follow_up]);
  useWindowEvents([EVENTS.outboxChanged, EVENTS.syncResult, "online"], follow_up);

  const change = (key: ProfileKey, value: string) => {
    setEdited(true);
    setForm((current) => ({ ...current, [key]: value }));
  };

  // The postal code: looked up 500 ms after the operator's last change of an 8-digit code. Answers
  // may arrive out of order: only the newest lookup's answer counts, and only while the code it
  // answers is still the one typed.
  const [postalTyped, setPostalTyped] = useState(0);
  const typedPostal = useRef("");
  typedPostal.current = digits_of(form.postalCode);
  const newestLookup = useRef(0);
  const run_lookup = useCallback(
    (code: string) => {
      const asked = ++newestLookup.current;
      setLooking(true);
      const answers = () => asked === newestLookup.current;
      const current = () => answers() && typedPostal.current === code;
      lookup_postal_code(code, store).then(
        (found) => {
          if (answers()) setLooking(false);
          if (!current()) return;
          setLookup({ code, found });
          setForm((form_now) => {
            const filled = fill_empty_from_lookup(form_now, found);
            if (filled.changed) setEdited(true);
            return filled.form;
          });
          setNotice(
            "CEP consultado. Confira os dados antes de salvar; informações já preenchidas foram preservadas.",
          );
        },
        () => {
          if (answers()) setLooking(false);
          if (!current()) return;
          setLookup(null);
          setNotice(
            "Não foi possível consultar o CEP. Você pode preencher e salvar o endereço manualmente.",
          );
        },
      );
    },
    [store],
  );
  const postal_digits = digits_of(form.postalCode);
  const can_look_up = loaded && admin && !saving && postal_digits.length === 8;
  const shown_lookup = lookup && lookup.code === postal_digits ? lookup.found : null;
  useEffect(() => {
    if (postalTyped === 0 || !can_look_up) return;
    const timer = window.setTimeout(() => run_lookup(postal_digits), POSTAL_WAIT_MS);
    return () => window.clearTimeout(timer);
  }, [postalTyped]); // only a change of the typed code starts the wait

  const locked = !admin || !loaded || saving || kept !== null;
  const guard = loaded && tax_id_changed(storedTax, form.tax_id);

  const save = async () => {
    setFailure("");
    let body = keptBody;
    let attempt = kept;
    if (!attempt || !body) {
      const built = build_profile_document(form, storedTax);
      if ("error" in built) {
        setFailure(built.error);
        return;
      }
      body = { expected: revision, document: built.document };
      attempt = attempt_for(null, body);
      setKept(attempt);
      setKeptBody(body);
    }
    setSaving(true);
    try {
      await invoke_command("patch30_save", {
        store,
        scope: "profile",
        operation: attempt.operation,
        expected: body.expected,
        document: body.document,
      });
      setRevision(body.expected + 1);
      setForm(body.document);
      setStoredTax(body.document.tax_id);
      setKept(null);
      setKeptBody(null);
      setEdited(false);
      dispatch_window_event(EVENTS.outboxChanged);
      setNotice(pending_text(online));
    } catch (error) {
      setFailure(`${failure_text(error)} Os dados locais foram preservados.`);
    } finally {
      setSaving(false);
    }
  };

  const choose_logo = async (file: File | undefined) => {
    setLogoFailure("");
    if (!file) return;
    const refusal = logo_refusal(file);
    if (refusal) {
      setLogoFailure(refusal);
      return;
    }
    try {
      change("logo", await read_file(file));
    } catch {
      setLogoFailure("Não foi possível ler a imagem.");
    }
  };

  if (readFailure) return <FailureLine failure={readFailure} />;
  if (!loaded) return <LoadingLine />;
  const logo = safe_logo(form.logo);

  return (
    <form
      className="settings-form"
      aria-label="Dados da Loja"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <div className="settings-grid">
        {PROFILE_FIELDS.map((field) => (
          <TextField
            key={field.key}
            label={field.label}
            value={form[field.key]}
            maxLength={field.max}
            type={field.key === "email" ? "email" : "text"}
            disabled={locked}
            onChange={(value) => {
              change(field.key, field.key === "state" ? value.toLocaleUpperCase("pt-BR") : value);
              if (field.key === "postalCode") setPostalTyped((n) => n + 1);
            }}
          />
        ))}
      </div>
      {guard ? (
        <p role="alert" className="kit-failure">
          {TAX_GUARD_TEXT}
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={locked}
            onClick={() => {
              setForm((current) => ({ ...current, tax_id: storedTax }));
              setNotice(TAX_RESTORED_TEXT);
            }}
          >
            Manter CPF/CNPJ anterior
          </button>
        </p>
      ) : null}
      <div className="settings-row">
        <BusyButton
          busy={looking}
          busyLabel="Consultando CEP…"
          disabled={!can_look_up || locked}
          onClick={() => run_lookup(postal_digits)}
        >
          Consultar CEP
        </BusyButton>
        {shown_lookup ? (
          <>
            <span>{lookup_summary(shown_lookup)}</span>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={locked}
              onClick={() => {
                setForm((current) => overwrite_from_lookup(current, shown_lookup));
                setEdited(true);
                setNotice(
                  "Dados consultados aplicados. Número e complemento preservados. Confira e salve.",
                );
              }}
            >
              Usar endereço consultado no lugar do atual
            </button>
          </>
        ) : null}
      </div>
      <div className="kit-field">
        <label htmlFor="settings-logo">Logotipo — PNG, JPEG ou WebP até 500 KB</label>
        <input
          id="settings-logo"
          type="file"
          accept="image/png,image/jpeg,image/webp"
          disabled={locked}
          onChange={(event) => void choose_logo(event.target.files?.[0])}
        />
        <FailureLine failure={logoFailure} />
        {logo ? (
          <div className="settings-logo">
            <img src={logo} alt="Logotipo da loja" />
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={locked}
              onClick={() => change("logo", "")}
            >
              Remover logo
            </button>
          </div>
        ) : null}
      </div>
      <FailureLine failure={failure} />
      <NoticeLine text={notice} />
      {admin ? (
        <div className="settings-row">
          <BusyButton
            type="submit"
            className="kit-button kit-button-primary"
            busy={saving}
            busyLabel="Salvando…"
          >
            {kept ? "Repetir a mesma tentativa" : "Salvar dados da loja"}
          </BusyButton>
          {kept && !saving ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => {
                setKept(null);
                setKeptBody(null);
                setNotice("Recarregue a página para conferir a revisão antes de editar.");
              }}
            >
              Revisar tentativa
            </button>
          ) : null}
        </div>
      ) : null}
    </form>
  );
}
