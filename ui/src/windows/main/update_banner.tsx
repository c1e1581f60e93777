// The update banner above the sync status line: says whether this computer must be updated before
// anyone enters, downloads a required version by itself while nobody is signed in, and installs
// it on the operator's request. Hidden without update configuration or while a session is open;
// its timers run all the same.
import { useCallback, useEffect, useRef, useState } from "react";
import { EVENTS } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { invoke_command, is_desktop_app, listen_native } from "../../native/channel";
import { watch_update_status } from "../../updates/update_status";
import "./update_banner.css";

export type BannerMode = "available" | "downloading" | "ready" | "installing" | "error";

export const RETRY_AFTER_MS = 300_000;
export const CHECK_EVERY_MS = 1_800_000;
export const DOWNLOAD_FAILED_PREFIX = "Não foi possível baixar a atualização. ";

interface Progress {
  received: number;
  total: number | null;
}

function read_progress(payload: unknown): Progress | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { received, total } = payload as { received?: unknown; total?: unknown };
  if (typeof received !== "number" || (total !== null && typeof total !== "number")) return null;
  return { received, total };
}

export function UpdateBanner() {
  const in_app = is_desktop_app();
  const status = watch_update_status(in_app);
  const [mode, setMode] = useState<BannerMode>("available");
  // The version of the last download, finished or not.
  const [downloaded, setDownloaded] = useState<string | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [ownError, setOwnError] = useState("");
  // The work under way, read by the timers without waiting for a new draw.
  const busy = useRef<"download" | "install" | null>(null);
  const latest = useRef({ status, mode });
  latest.current = { status, mode };

  const download = useCallback(() => {
    const { status: now } = latest.current;
    const version = now.version;
    if (!version || now.active_session || now.checking || busy.current) return;
    busy.current = "download";
    setDownloaded(version);
    setMode("downloading");
    setProgress(null);
    let stop: (() => void) | null = null;
    void listen_native(EVENTS.updateProgress, (payload) => {
      const seen = read_progress(payload);
      if (seen) setProgress(seen);
    }).then((unlisten) => {
      if (busy.current === "download") stop = unlisten;
      else unlisten();
    });
    invoke_command("download_desktop_update", { version })
      .then(
        () => {
          setOwnError("");
          setMode("ready");
        },
        (failure) => {
          setOwnError(DOWNLOAD_FAILED_PREFIX + failure_text(failure));
          setMode("error");
        },
      )
      .finally(() => {
        busy.current = null;
        stop?.();
      });
  }, []);

  const install = useCallback(() => {
    const { status: now, mode: current } = latest.current;
    if (current !== "ready" || now.active_session || now.installing || busy.current) return;
    busy.current = "install";
    setMode("installing");
    invoke_command("install_desktop_update")
      .then(
        () => setMode("ready"),
        (failure) => {
          setOwnError(failure_text(failure));
          setMode("ready");
        },
      )
      .finally(() => {
        busy.current = null;
      });
  }, []);

  const check = useCallback(() => {
    if (busy.current) return;
    invoke_command("check_desktop_update").catch(() => {
      // The next status event or read tells the outcome.
    });
  }, []);

  // A version other than the downloaded one starts over.
  useEffect(() => {
    if ((mode === "ready" || mode === "error") && status.version !== downloaded && !busy.current) {
      setMode("available");
      setOwnError("");
    }
  }, [status.version, downloaded, mode]);

  // A required version downloads by itself while nobody is signed in.
  useEffect(() => {
    if (!in_app) return;
    if (mode === "available" && status.version && !status.active_session && !status.checking)
      download();
  }, [in_app, mode, status.version, status.active_session, status.checking, download]);

  // After a failed download: again in 5 minutes while online, or as soon as the network returns.
  useEffect(() => {
    if (!in_app || mode !== "error" || !status.version || status.active_session) return;
    const timer = setTimeout(() => {
      if (navigator.onLine) download();
    }, RETRY_AFTER_MS);
    const on_online = () => download();
    window.addEventListener("online", on_online);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("online", on_online);
    };
  }, [in_app, mode, status.version, status.active_session, download]);

  // Every 30 minutes, and when the network returns with nothing to download, the channel is asked again.
  useEffect(() => {
    if (!in_app) return;
    const timer = setInterval(check, CHECK_EVERY_MS);
    const on_online = () => {
      const { status: now } = latest.current;
      if (!now.version || now.active_session) check();
    };
    window.addEventListener("online", on_online);
    return () => {
      clearInterval(timer);
      window.removeEventListener("online", on_online);
    };
  }, [in_app, check]);

  if (!in_app || !status.configured || status.active_session) return null;

  const error_text = ownError || status.error || "";
  if (!status.version) {
    return (
      <section className="update-banner" aria-label="Atualização do VEXUL">
        {status.checking ? (
          <p role="status">Verificando atualizações antes de entrar…</p>
        ) : status.error ? (
          <>
            <p role="alert">{status.error}</p>
            <button type="button" className="kit-button" onClick={check}>
              Verificar novamente
            </button>
          </>
        ) : (
          <p role="status">VEXUL atualizado. Você já pode entrar.</p>
        )}
      </section>
    );
  }
  return (
    <section className="update-banner update-banner-required" aria-label="Atualização do VEXUL">
      <p>
        <strong>Atualização obrigatória antes de entrar.</strong>{" "}
        <span>{`Versão ${status.version}. Seus dados serão preservados.`}</span>
      </p>
      {mode === "ready" ? <p role="status">Atualização pronta para instalação.</p> : null}
      {mode === "downloading" ? (
        <div className="update-banner-progress">
          <p role="status">Baixando atualização…</p>
          {/* Without a usable total the bar shows work without a measure. */}
          <progress
            aria-label="Progresso do download"
            max={progress?.total ?? undefined}
            value={progress && progress.total !== null ? progress.received : undefined}
          />
        </div>
      ) : null}
      {mode === "installing" ? (
        <p role="status">
          <strong>Atualizando o VEXUL. Aguarde.</strong>
        </p>
      ) : null}
      {mode !== "downloading" && mode !== "installing" ? (
        <button
          type="button"
          className="kit-button kit-button-primary"
          disabled={status.checking}
          onClick={() => (mode === "ready" ? install() : download())}
        >
          Atualize agora
        </button>
      ) : null}
      {error_text ? <p role="alert">{error_text}</p> : null}
    </section>
  );
}
