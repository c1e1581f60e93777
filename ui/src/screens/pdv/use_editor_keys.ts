// The editor's keyboard map. A sale and an order: F1, F2, F11 and Esc finalise, save and discard
// while nothing else holds the keyboard. Rapid mode takes its keys before anything else: F1 the
// product field, F2 the last line's quantity, F6 the total discount, F8 the payment; in the
// payment dialog F1, F2, F6, F8 and F10 choose the method, F9 confirms and Esc closes it.
import { useEffect, useRef, type RefObject } from "react";
import { dialog_open } from "../../kit/dialog";
import { locked_of } from "./document";
import type { EditorCore } from "./editor_core";
import { rapid_key_action, RAPID_KEYS, window_key_action } from "./model";
import type { Commit } from "./use_commit";

export interface KeyTargets {
  product: RefObject<HTMLInputElement | null>;
  discount: RefObject<HTMLInputElement | null>;
  lineQuantities: RefObject<Map<string, HTMLInputElement>>;
}

export function useEditorKeys(
  core: EditorCore,
  commit: Commit,
  readings: number,
  targets: KeyTargets,
) {
  const { mode, rapid, ready, doc, dispatch } = core;
  const { finalise, save_document, discard, commit_sale, saving, paymentOpen, setPaymentOpen } =
    commit;
  const actions = useRef({ finalise, save_document, discard, commit_sale });
  actions.current = { finalise, save_document, discard, commit_sale };
  const locked = locked_of(doc);
  const { lines, orderPending } = doc;
  const keyState = useRef({ ready, saving, readings, paymentOpen, lines, orderPending, locked });
  keyState.current = { ready, saving, readings, paymentOpen, lines, orderPending, locked };

  useEffect(() => {
    if (mode !== "sale" && mode !== "order") return;
    const on_key = (event: KeyboardEvent) => {
      const s = keyState.current;
      if (event.repeat || !s.ready || s.saving || s.readings > 0 || s.paymentOpen || dialog_open())
        return;
      const action = window_key_action(mode, event.key);
      if (!action) return;
      event.preventDefault();
      if (action === "finalise") void actions.current.finalise();
      if (action === "save") void actions.current.save_document();
      if (action === "discard") void actions.current.discard(false);
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [mode]);

  const closeDialog = useRef(setPaymentOpen);
  useEffect(() => {
    if (!rapid) return;
    const on_key = (event: KeyboardEvent) => {
      if (!(RAPID_KEYS as readonly string[]).includes(event.key)) return;
      const s = keyState.current;
      if (event.key === "Escape" && !s.paymentOpen) return;
      event.preventDefault();
      event.stopPropagation();
      if (s.saving || !s.ready || s.readings > 0) return;
      const action = rapid_key_action(event.key, s.paymentOpen, s.lines.length > 0);
      if (!action) return;
      if (action.kind === "close-dialog") {
        if (!s.locked) closeDialog.current(false);
      } else if (action.kind === "confirm") void actions.current.commit_sale(null);
      else if (action.kind === "method") {
        if (!s.locked) dispatch({ type: "method set", method: action.method });
      } else if (action.kind === "finalise") void actions.current.finalise();
      else if (action.target === "product") targets.product.current?.focus();
      else if (action.target === "discount") targets.discount.current?.focus();
      else {
        const last = s.lines[s.lines.length - 1];
        const input = last ? targets.lineQuantities.current.get(last.id) : undefined;
        input?.focus();
        input?.select();
      }
    };
    window.addEventListener("keydown", on_key, true);
    return () => window.removeEventListener("keydown", on_key, true);
    // The map is set once per mode; it reads the editor as last drawn.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rapid]);
}
