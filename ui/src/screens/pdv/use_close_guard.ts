// The close guard of a PDV window: whether the window may close now. A money field left invalid
// keeps it open; a commit running keeps it open; otherwise the draft is kept first (a failure to
// keep it keeps the window open).
import { useEffect, useRef, type RefObject } from "react";
import type { EditorCore } from "./editor_core";
import { next_frame } from "./editor_helpers";
import type { DraftSaving } from "./use_draft_saving";

export function useCloseGuard(
  core: EditorCore,
  drafts: DraftSaving,
  saving: RefObject<boolean>,
  moneyValid: boolean,
) {
  const { ready, saver, key, say } = core;
  const guard = async (): Promise<boolean> => {
    if (!moneyValid) return false;
    await next_frame();
    if (core.closingAllowed.current) return true;
    if (saving.current) {
      say("Aguarde a confirmação antes de fechar.");
      return false;
    }
    if (!ready || !core.latest.current.ids.saleId) return true;
    try {
      await saver.save(key, drafts.drawn_now());
      return true;
    } catch {
      say("Não foi possível salvar o rascunho. A janela permanece aberta.");
      return false;
    }
  };
  const guardRef = useRef(guard);
  guardRef.current = guard;
  const register = core.props.registerCloseGuard;
  useEffect(() => {
    register?.(() => guardRef.current());
    return () => register?.(null);
    // The guard is registered once; it always asks the editor as last drawn.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
