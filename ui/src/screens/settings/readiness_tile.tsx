import { useState } from "react";
import { acquire_online_token } from "../../cloud/client";
import {
  BusyButton,
  failure_has,
  FailureLine,
  invoke_command,
  LoadingLine,
  new_operation_id,
  NoticeLine,
  useCommandQuery,
} from "../../kit";
import type { SessionView } from "../../session/session";
import {
  CHANGED_CODE,
  CHANGED_NOTICE,
  CONFIRMED_NOTICE,
  may_hold_protected_names,
  readiness_report_schema,
  REPORT_INVALID_TEXT,
  REVIEW_RECORDED_NOTICE,
  short_digest,
  type ReadinessReport,
} from "./readiness_model";
import { FindingList, QueueCounts } from "./readiness_views";
import "./readiness.css";

// Whether this computer's local data reached the cloud: the blockers, then what may stay unsent,
// the digest of the state shown, its confirmation and, for the legacy administrator's refused
// renames, the identity review.
export function ReadinessTile({ session }: { session: SessionView }) {
  const args = { store: session.storeId, expected: null };
  const read = useCommandQuery("readiness_report", args, {
    schema: { type: readiness_report_schema, invalidText: REPORT_INVALID_TEXT },
  });
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  // The evaluation against the cloud's record, when the administrator asked for it.
  const [reviewed, setReviewed] = useState<ReadinessReport | null>(null);

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setNotice(null);
    setFailure(null);
    try {
      await work();
    } catch (error) {
      setFailure(error);
    } finally {
      setBusy(false);
    }
  };

  const shown = reviewed ?? read.data;

  const confirm = () =>
    run(async () => {
      if (!shown) return;
      try {
        if (reviewed) {
          const { token } = await acquire_online_token(session.operatorId);
          await invoke_command("readiness_review", {
            store: session.storeId,
            token,
            expected: reviewed.snapshot_hash,
            review_operation: null,
          });
        } else {
          await invoke_command("readiness_report", {
            store: session.storeId,
            expected: shown.snapshot_hash,
          });
        }
        setNotice(CONFIRMED_NOTICE);
      } catch (error) {
        if (!failure_has(error, CHANGED_CODE)) throw error;
        setReviewed(null);
        await read.refetch();
        setNotice(CHANGED_NOTICE);
      }
    });

  const reread = () =>
    run(async () => {
      setReviewed(null);
      await read.refetch();
    });

  const evaluate = (record: boolean) =>
    run(async () => {
      const { token } = await acquire_online_token(session.operatorId);
      const answer = await invoke_command("readiness_review", {
        store: session.storeId,
        token,
        expected: record && reviewed ? reviewed.snapshot_hash : null,
        review_operation: record ? new_operation_id() : null,
      });
      const parsed = readiness_report_schema.safeParse(answer);
      if (!parsed.success) throw new Error(REPORT_INVALID_TEXT);
      setReviewed(parsed.data);
      if (record) setNotice(REVIEW_RECORDED_NOTICE);
    });

  return (
    <section className="settings-tile readiness-tile" aria-labelledby="readiness-title">
      <h2 id="readiness-title">Prontidão deste computador</h2>
      {read.isPending && <LoadingLine text="Conferindo os registros deste computador…" />}
      <FailureLine failure={read.error} />
      {shown && (
        <>
          <p className="readiness-digest">
            Estado conferido:{" "}
            <code title={shown.snapshot_hash}>{short_digest(shown.snapshot_hash)}</code>
          </p>
          <p className="readiness-summary">
            {shown.blockers.length === 0
              ? "Nada bloqueia este computador."
              : `${shown.blockers.length} ${shown.blockers.length === 1 ? "bloqueio" : "bloqueios"}`}
            {shown.warnings.length > 0 &&
              ` · ${shown.warnings.length} ${shown.warnings.length === 1 ? "advertência" : "advertências"}`}
          </p>
          <QueueCounts report={shown} />
          <FindingList title="Bloqueios" findings={shown.blockers} />
          <FindingList title="Advertências (podem ficar sem envio)" findings={shown.warnings} />
          <div className="readiness-actions">
            <BusyButton
              busy={busy}
              busyLabel="Aguarde…"
              className="kit-button kit-button-primary"
              onClick={confirm}
            >
              Confirmar prontidão
            </BusyButton>
            <BusyButton busy={busy} onClick={reread}>
              Ler de novo
            </BusyButton>
            {!reviewed && may_hold_protected_names(shown) && (
              <BusyButton busy={busy} onClick={() => evaluate(false)}>
                Conferir identidades na nuvem
              </BusyButton>
            )}
            {reviewed && reviewed.identity_reviewable.length > 0 && (
              <BusyButton busy={busy} onClick={() => evaluate(true)}>
                Registrar revisão de identidade
              </BusyButton>
            )}
          </div>
        </>
      )}
      <NoticeLine text={notice} />
      <FailureLine failure={failure} />
    </section>
  );
}
