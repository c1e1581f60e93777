// The sync status line under the update banner: the latest run's outcome in one line, an alert
// for a failure, and "Reconectar" when the online session of this terminal's account was lost.
import { useEffect, useState } from "react";
import { cloud, temporary_cloud_client } from "../cloud/client";
import { Dialog } from "../kit/dialog";
import { TextField } from "../kit/fields";
import { failure_text } from "../kit/failure";
import { BusyButton, FailureLine } from "../kit/lines";
import { invoke_command } from "../native/channel";
import {
  apply_sync_detail,
  classify_sync_error,
  request_sync,
  status_line_text,
  subscribe_sync_status,
  sync_status,
  type SyncResultDetail,
} from "./scheduler";

export function useSyncStatus(): SyncResultDetail {
  const [detail, setDetail] = useState<SyncResultDetail>(sync_status);
  useEffect(() => {
    setDetail(sync_status());
    return subscribe_sync_status(setDetail);
  }, []);
  return detail;
}

interface SessionKey {
  store_id?: unknown;
  operator_id?: unknown;
  generation?: unknown;
}

const same_session = (a: SessionKey | null, b: SessionKey | null) =>
  !!a &&
  !!b &&
  a.store_id === b.store_id &&
  a.operator_id === b.operator_id &&
  a.generation === b.generation;

// Signs in on a client of its own and hands the tokens to the main client only when they are
// this terminal's account.
async function reconnect(email: string, password: string): Promise<void> {
  const first = (await invoke_command("local_session")) as SessionKey | null;
  if (!first) throw new Error("Entre na sua loja antes de reconectar.");
  let temporary;
  try {
    temporary = await temporary_cloud_client();
  } catch {
    throw new Error("Configuração de acesso indisponível.");
  }
  try {
    const signed = await temporary.auth.signInWithPassword({ email: email.trim(), password });
    const session = signed.data.session;
    if (signed.error || !session) {
      throw new Error("Não foi possível confirmar o acesso. Confira a conta e a senha.");
    }
    const user = await temporary.auth.getUser(session.access_token);
    if (
      user.error ||
      user.data.user?.id !== first.operator_id ||
      session.user.id !== first.operator_id
    ) {
      throw new Error("Use a mesma conta que está aberta neste terminal.");
    }
    const again = (await invoke_command("local_session")) as SessionKey | null;
    if (!same_session(first, again)) {
      throw new Error("A conta mudou durante a reconexão. Tente novamente.");
    }
    const { client } = await cloud();
    const set = await client.auth.setSession({
      access_token: session.access_token,
      refresh_token: session.refresh_token,
    });
    if (set.error) throw new Error("Não foi possível restabelecer a conexão da conta.");
  } catch (failure) {
    await temporary.auth.signOut({ scope: "local" }).catch(() => {});
    throw failure;
  }
}

function ReconnectDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    if (!open) return;
    setError("");
    invoke_command("remember_access_read").then(
      (answer) => {
        const found = (answer as { email?: unknown } | null)?.email;
        setEmail(typeof found === "string" ? found : "");
      },
      () => setEmail(""),
    );
  }, [open]);
  const submit = () => {
    if (busy) return;
    setBusy(true);
    setError("");
    reconnect(email, password).then(
      () => {
        setBusy(false);
        setPassword("");
        onClose();
        apply_sync_detail({ reconnecting: true });
        void request_sync(true);
      },
      (failure) => {
        setBusy(false);
        setError(failure_text(failure, "Não foi possível reconectar."));
      },
    );
  };
  return (
    <Dialog
      open={open}
      title="Reconectar compartilhamento"
      description="Entre na mesma conta deste terminal. Seus pedidos e alterações em edição continuam preservados."
      onClose={onClose}
      dismissible={!busy}
    >
      <form
        className="sync-reconnect"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <TextField
          label="E-mail"
          type="email"
          required
          value={email}
          disabled={busy}
          onChange={setEmail}
        />
        <TextField
          label="Senha"
          type="password"
          required
          value={password}
          disabled={busy}
          onChange={setPassword}
        />
        <FailureLine failure={error} />
        <div className="kit-dialog-footer">
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={busy}
            onClick={onClose}
          >
            Cancelar
          </button>
          <BusyButton
            type="submit"
            className="kit-button kit-button-primary"
            busy={busy}
            busyLabel="Conectando…"
          >
            Reconectar
          </BusyButton>
        </div>
      </form>
    </Dialog>
  );
}

export function SyncStatusLine() {
  const detail = useSyncStatus();
  const [dialog, setDialog] = useState(false);
  const text = status_line_text(detail);
  const failed = detail.error !== undefined;
  const lost = failed && classify_sync_error(detail.error) === "authentication";
  return (
    <>
      {text ? (
        failed ? (
          <div role="alert" aria-live="assertive" className="sync-status sync-status-error">
            <span>{text}</span>
            {lost ? (
              <button
                type="button"
                className="kit-button kit-button-quiet"
                onClick={() => setDialog(true)}
              >
                Reconectar
              </button>
            ) : null}
          </div>
        ) : (
          <p role="status" aria-live="polite" className="sync-status">
            {text}
          </p>
        )
      ) : null}
      <ReconnectDialog open={dialog} onClose={() => setDialog(false)} />
    </>
  );
}
