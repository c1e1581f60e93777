// The draft kept from the first keystroke: 350 ms after the last change, at once while an attempt
// is pending. The first text seen once the editor is ready is the one already kept. A commit or a
// discard stops the saving; rapid mode's next sale starts it again from nothing.
import { useEffect, useRef } from "react";
import { attempt_status, draft_content, draft_record } from "./document_records";
import type { PdvDraft } from "./drafts";
import { with_latest_ids, type EditorCore } from "./editor_core";
import type { Payment, Refund } from "./model";

export interface DraftSaving {
  // The record of the document as drawn for the caller (`core.doc`)...
  record(status: PdvDraft["status"], payments?: Payment[] | null, refund?: Refund | null): PdvDraft;
  // ...or as last drawn, for work that runs after later draws.
  drawn_record(
    status: PdvDraft["status"],
    payments?: Payment[] | null,
    refund?: Refund | null,
  ): PdvDraft;
  // The record of the document as last drawn, with its attempt as it stands.
  drawn_now(): PdvDraft;
  stop(): void;
  // Saving again; `fresh` also forgets the text last saved.
  resume(fresh: boolean): void;
  forget_saved(): void;
}

export function useDraftSaving(core: EditorCore): DraftSaving {
  const { doc, ready, key, saver, store, setDraftState } = core;
  const owner = { key, store, operator: core.props.session.operatorId };
  const content = draft_content(doc);
  const lastSaved = useRef<string | null>(null);
  const autosave = useRef<{
    timer: ReturnType<typeof setTimeout> | null;
    seq: number;
    stopped: boolean;
  }>({
    timer: null,
    seq: 0,
    stopped: false,
  });

  const drawn_record = (
    status: PdvDraft["status"],
    payments: Payment[] | null = null,
    refund: Refund | null = null,
  ) =>
    draft_record(
      with_latest_ids(core, core.drawn.current),
      owner,
      status,
      payments,
      refund,
      new Date().toISOString(),
    );
  const drawn_now = () => {
    const drawn = core.drawn.current;
    return drawn_record(attempt_status(drawn), drawn.pendingPayments, drawn.pendingRefund);
  };

  useEffect(() => {
    if (!ready || autosave.current.stopped) return;
    if (lastSaved.current === null) {
      lastSaved.current = content;
      return;
    }
    if (content === lastSaved.current) return;
    const drawn = core.drawn.current;
    const during = drawn.pendingPayments !== null || drawn.pendingRefund !== null;
    setDraftState(during ? "pending" : "dirty");
    const seq = ++autosave.current.seq;
    if (autosave.current.timer) clearTimeout(autosave.current.timer);
    const save = () => {
      const snapshot = content;
      saver.save(key, drawn_now()).then(
        () => {
          if (seq !== autosave.current.seq || autosave.current.stopped) return;
          lastSaved.current = snapshot;
          setDraftState(during ? "pending" : "saved");
        },
        () => {
          if (seq !== autosave.current.seq || autosave.current.stopped) return;
          setDraftState("error");
        },
      );
    };
    if (during) save();
    else autosave.current.timer = setTimeout(save, 350);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [content, ready, key, saver]);

  useEffect(
    () => () => {
      if (autosave.current.timer) clearTimeout(autosave.current.timer);
    },
    [],
  );

  return {
    record: (status, payments = null, refund = null) =>
      draft_record(
        with_latest_ids(core, doc),
        owner,
        status,
        payments,
        refund,
        new Date().toISOString(),
      ),
    drawn_record,
    drawn_now,
    stop: () => {
      autosave.current.stopped = true;
      if (autosave.current.timer) clearTimeout(autosave.current.timer);
    },
    resume: (fresh) => {
      autosave.current.stopped = false;
      if (fresh) lastSaved.current = null;
    },
    forget_saved: () => {
      lastSaved.current = null;
    },
  };
}
