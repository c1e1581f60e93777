// "Sincronização": the state of the last run in four lines, the queue counters and an immediate
// run.
import { useState } from "react";
import { format_date_time } from "../../kit/dates";
import { failure_text } from "../../kit/failure";
import { BusyButton, FailureLine, NoticeLine } from "../../kit/lines";
import { sync_and_confirm, type SyncResultDetail } from "../../sync/scheduler";
import { useSyncStatus } from "../../sync/status_line";

export function sync_lines(detail: SyncResultDetail, online: boolean): Array<[string, string]> {
  const offline = !online || detail.offline === true;
  return [
    ["Internet", offline ? "Desconectada" : "Conectada"],
    [
      "Servidor",
      detail.serverReached === true
        ? "Comunicação confirmada"
        : detail.serverReached === false
          ? "Indisponível"
          : "Aguardando confirmação",
    ],
    [
      "Sessão online",
      detail.authenticated === true
        ? "Autenticada"
        : detail.authenticated === false
          ? "Requer reconexão"
          : "Aguardando validação",
    ],
    [
      "Compartilhamento",
      detail.completedAt !== undefined && detail.error === undefined
        ? "Ativo"
        : detail.error !== undefined || offline
          ? "Interrompido"
          : "Aguardando sincronização",
    ],
  ];
}

export function SyncTile({ pending, conflicts }: { pending: number; conflicts: number }) {
  const detail = useSyncStatus();
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState("");
  const [failure, setFailure] = useState("");
  const waiting = detail.pending ?? pending;
  const conflicting = detail.conflicts ?? conflicts;
  const last = detail.lastCompletedAt ?? detail.completedAt;

  return (
    <section className="settings-block" aria-label="Sincronização">
      <h3>Sincronização</h3>
      <dl className="settings-lines">
        {sync_lines(detail, navigator.onLine).map(([name, value]) => (
          <div key={name}>
            <dt>{name}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <p>{`Alterações aguardando sincronização: ${waiting}`}</p>
      <p>{`Conflitos: ${conflicting}`}</p>
      {conflicting > 0 ? (
        <p>
          Há alterações em conflito. Os dados locais foram preservados; confira o log antes de uma
          nova alteração.
        </p>
      ) : null}
      <FailureLine failure={detail.error} />
      {last !== undefined ? (
        <p>{`Última sincronização concluída: ${format_date_time(new Date(last).toISOString())}`}</p>
      ) : null}
      <NoticeLine text={notice} />
      <FailureLine failure={failure} />
      <BusyButton
        className="kit-button kit-button-primary"
        busy={busy}
        onClick={() => {
          setBusy(true);
          setFailure("");
          setNotice("Sincronizando dados...");
          sync_and_confirm().then(
            () => {
              setNotice("Sincronização concluída com sucesso.");
              setBusy(false);
            },
            (error) => {
              setNotice("");
              setFailure(`Não foi possível sincronizar. ${failure_text(error)}`);
              setBusy(false);
            },
          );
        }}
      >
        Sincronizar agora
      </BusyButton>
    </section>
  );
}
