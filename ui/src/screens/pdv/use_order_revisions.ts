// An open order revised elsewhere while it is edited here: its head is read every 5 s and after
// each sync or queued change; a newer revision is offered for comparison, never applied by
// itself. Taking the merged or the current version keeps the cashier's own draft as a copy first.
import { useCallback, useEffect, useState } from "react";
import { new_operation_id } from "../../kit/attempt";
import { EVENTS, useWindowEvents } from "../../kit/events";
import { failure_text } from "../../kit/failure";
import { invoke_command } from "../../native/channel";
import { read_head } from "./document";
import { own_order } from "./document_records";
import { with_latest_ids, type EditorCore } from "./editor_core";
import { merge_order_documents } from "./merge";
import type { DraftSaving } from "./use_draft_saving";

export interface OrderVersion {
  revision: number;
  document: Record<string, unknown>;
}

export function useOrderRevisions(core: EditorCore, drafts: DraftSaving) {
  const { store, props, ready, doc, dispatch, latest, saver, key } = core;
  const [revisionNotice, setRevisionNotice] = useState("");
  const [currentVersion, setCurrentVersion] = useState<OrderVersion | null>(null);
  const [compareOpen, setCompareOpen] = useState(false);
  const [compareError, setCompareError] = useState("");
  const [preservedShown, setPreservedShown] = useState(false);

  const watching = core.mode === "order" && props.entity !== null;
  const read_order_head = useCallback(async () => {
    const head = (await invoke_command("pdv_head", {
      store,
      kind: "order",
      entity: props.entity!,
    })) as Record<string, unknown>;
    return head;
  }, [store, props.entity]);
  const watch = useCallback(() => {
    if (!watching || !ready) return;
    read_order_head().then(
      (head) => {
        const revision = Number(head.revision) || 0;
        const document = (head.document ?? {}) as Record<string, unknown>;
        const expected = latest.current.ids.expectedRevision;
        if (revision > expected) {
          setCurrentVersion({ revision, document });
          setRevisionNotice(
            "Este pedido recebeu uma atualização. Suas alterações locais estão preservadas.",
          );
        } else if (revision < expected) {
          setRevisionNotice(
            "A versão local ainda não corresponde à sua edição. Seu rascunho está preservado; confira o histórico.",
          );
        } else {
          setRevisionNotice("");
          dispatch({ type: "base seen", document });
        }
      },
      () =>
        setRevisionNotice(
          "Não foi possível conferir a versão local agora. Seu rascunho foi preservado.",
        ),
    );
  }, [watching, ready, read_order_head, latest, dispatch]);
  useEffect(() => {
    if (!watching || !ready) return;
    const timer = setInterval(watch, 5000);
    return () => clearInterval(timer);
  }, [watching, ready, watch]);
  useWindowEvents(watching ? [EVENTS.syncResult, EVENTS.outboxChanged] : [], watch);

  const comparison = currentVersion
    ? merge_order_documents(doc.ids.baseDocument, own_order(doc), currentVersion.document)
    : null;

  const apply_version = async (take: "merged" | "current") => {
    if (!currentVersion) return;
    setCompareError("");
    try {
      const head = await read_order_head();
      const revision = Number(head.revision) || 0;
      const document = (head.document ?? {}) as Record<string, unknown>;
      if (revision !== currentVersion.revision) {
        setCurrentVersion({ revision, document });
        return setCompareError(
          "O pedido mudou novamente. Confira a nova versão antes de continuar.",
        );
      }
      if (
        head.sync_status === "error" ||
        head.sync_status === "conflict" ||
        document.status !== "open"
      ) {
        return setCompareError("Este pedido precisa de revisão no histórico antes de continuar.");
      }
      if (
        await invoke_command("pdv_operation_exists", {
          store,
          operation: latest.current.ids.revisionOperation,
        })
      ) {
        return setCompareError(
          "Há uma tentativa já gravada. Confira o histórico antes de alterar o conteúdo.",
        );
      }
      const chosen_doc = take === "current" ? document : comparison?.merged;
      if (!chosen_doc) {
        return setCompareError(
          "Existem alterações nos mesmos campos. Compare as duas versões; nenhuma será sobrescrita automaticamente.",
        );
      }
      const own = await saver.read(key);
      if (!own) return setCompareError("Aguarde o salvamento do rascunho antes de revisar.");
      const copy = `${key}:saved:${new_operation_id()}`;
      await saver.save(copy, { ...drafts.drawn_record("draft"), scope: copy });
      dispatch({
        type: "ids",
        ids: {
          preservedDocument: {
            document: own_order(with_latest_ids(core, doc)),
            revision: latest.current.ids.expectedRevision,
          },
          baseDocument: document,
        },
      });
      dispatch({ type: "version loaded", head: read_head(chosen_doc) });
      dispatch({
        type: "ids",
        ids: { expectedRevision: revision, revisionOperation: new_operation_id() },
      });
      setCompareOpen(false);
      setCurrentVersion(null);
      setRevisionNotice("");
      dispatch({
        type: "told",
        notice:
          "Versão conferida. Seu rascunho anterior foi preservado. Revise os itens e clique em Salvar pedido.",
      });
    } catch (failure) {
      setCompareError(failure_text(failure));
    }
  };

  return {
    revisionNotice,
    currentVersion,
    setCurrentVersion,
    compareOpen,
    setCompareOpen,
    compareError,
    comparison,
    apply_version,
    preservedShown,
    setPreservedShown,
  };
}

export type OrderRevisions = ReturnType<typeof useOrderRevisions>;
