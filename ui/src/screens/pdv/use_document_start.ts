// Starting the editor's document, once: the kept draft when there is one, else the copy of an
// order being cloned, else the stored head of the order, quote or sale being opened, else an
// empty document; then the editor is ready. A failure leaves it not ready, with its reason.
import { useEffect } from "react";
import { new_operation_id } from "../../kit/attempt";
import { failure_text } from "../../kit/failure";
import { invoke_command } from "../../native/channel";
import { cloned_order, read_head } from "./document";
import { accept_draft, type PdvDraft } from "./drafts";
import type { EditorCore } from "./editor_core";
import { payments_from } from "./editor_helpers";

const CLONE_NOTICE =
  "Cópia preparada como novo pedido, sem pagamentos ou movimentos copiados. Revise os itens antes de salvar.";

export function useDocumentStart(
  core: EditorCore,
  onRestored: () => void,
  setStartError: (text: string) => void,
) {
  useEffect(() => {
    const { store, mode, key, saver, props, dispatch, setDraftState } = core;
    const operator = props.session.operatorId;
    let alive = true;
    const fresh = () =>
      dispatch({
        type: "ids",
        ids: {
          saleId: new_operation_id(),
          revisionOperation: new_operation_id(),
          convertedSaleId: new_operation_id(),
          startedAt: new Date().toISOString(),
        },
      });
    const load_head = async (kind: string) => {
      const head = (await invoke_command("pdv_head", {
        store,
        kind,
        entity: props.entity!,
      })) as Record<string, unknown>;
      if (head.sync_status === "conflict" || head.sync_status === "error") {
        throw "Este registro tem um conflito. consulte o histórico antes de editar.";
      }
      const document = (head.document ?? {}) as Record<string, unknown>;
      if (
        ["cancelled", "converted", "converted_sale", "converted_order"].includes(
          String(document.status),
        )
      ) {
        throw "Este registro já foi encerrado.";
      }
      return { head, document };
    };
    const restore = async (draft: PdvDraft) => {
      dispatch({
        type: "restored",
        draft,
        fresh: { revisionOperation: new_operation_id(), convertedSaleId: new_operation_id() },
      });
      setDraftState(draft.status === "pending" ? "pending" : "restored");
      // An edit kept before its previous payments were read reads them again.
      if (
        mode === "edit" &&
        props.entity &&
        !draft.previousPayments?.length &&
        draft.status !== "pending"
      ) {
        const { document } = await load_head("sale");
        dispatch({
          type: "previous read",
          payments: payments_from(document.payments),
          loadedTotal: Number(document.total_cents) || null,
        });
      }
    };
    (async () => {
      try {
        const text = await saver.read(key);
        const draft = accept_draft(text, { store, operator, key });
        if (draft) {
          await restore(draft);
          onRestored();
        } else if (mode === "order" && !props.entity && props.cloneFrom) {
          const head = (await invoke_command("pdv_head", {
            store,
            kind: "order",
            entity: props.cloneFrom,
          })) as Record<string, unknown>;
          if (head.sync_status === "conflict" || head.sync_status === "error") {
            throw "Revise o conflito da venda original antes de duplicar.";
          }
          const source = { ...((head.document ?? {}) as Record<string, unknown>) };
          dispatch({ type: "loaded", head: read_head(cloned_order(source, new_operation_id)) });
          dispatch({ type: "told", notice: CLONE_NOTICE });
          fresh();
        } else {
          if (props.entity && mode !== "rapid" && mode !== "sale") {
            const kind = mode === "edit" ? "sale" : mode === "quote" ? "quote" : "order";
            const { head, document } = await load_head(kind);
            dispatch({ type: "loaded", head: read_head(document) });
            dispatch({
              type: "ids",
              ids: { baseDocument: document, expectedRevision: Number(head.revision) || 0 },
            });
            if (mode === "edit") {
              dispatch({
                type: "previous read",
                payments: payments_from(document.payments),
                loadedTotal: Number(document.total_cents) || null,
              });
            }
          }
          fresh();
        }
        if (!alive) return;
        core.setReady(true);
      } catch (failure) {
        if (!alive) return;
        setStartError(failure_text(failure, "Não foi possível recuperar o rascunho."));
        setDraftState("error");
      }
    })();
    return () => {
      alive = false;
    };
    // The document starts once per editor.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
