// What the sale editor's hooks share: the document's store (its state, the dispatch of its
// changes and the document as last changed), the editor's identity and the start of its session.
import { useCallback, useRef, useState, type RefObject } from "react";
import type { SessionView } from "../../session/session";
import {
  empty_document,
  reduce_document,
  type EditorAction,
  type EditorDocument,
} from "./document";
import type { DraftSaver } from "./drafts";
import type { EditorMode } from "./model";

export type DraftState = "saved" | "dirty" | "error" | "restored" | "pending" | null;

export interface EditorProps {
  session: SessionView;
  mode: EditorMode;
  entity: string | null;
  operation: string;
  // A PDV window (its header holds the title): closing is guarded, a confirmed commit closes it.
  inWindow: boolean;
  showTitle: boolean;
  onSaved: (kind: "sale" | "order" | "quote") => void;
  onBack: () => void;
  // An order to copy into this new order (the clone dialog of the open orders).
  cloneFrom?: string | null;
  // The PDV window's close guard asks here whether the window may close now.
  registerCloseGuard?: (guard: (() => Promise<boolean>) | null) => void;
}

export interface EditorCore {
  props: EditorProps;
  store: string;
  mode: EditorMode;
  rapid: boolean;
  key: string;
  saver: DraftSaver;
  // The document as drawn now; as last drawn (for work that runs after a draw); as last changed
  // (for work that must build on a change not yet drawn, such as queued readings).
  doc: EditorDocument;
  drawn: RefObject<EditorDocument>;
  latest: RefObject<EditorDocument>;
  dispatch: (action: EditorAction) => void;
  say: (message: string) => void;
  ready: boolean;
  setReady: (ready: boolean) => void;
  draftState: DraftState;
  setDraftState: (state: DraftState) => void;
  // Set once the window may close without asking: after a confirmed commit or a discard.
  closingAllowed: RefObject<boolean>;
}

// The document's store: every change goes through `reduce_document` at once, so the next change
// builds on it even before the editor draws again.
export function useEditorDocument() {
  const [doc, setDoc] = useState(empty_document);
  const latest = useRef(doc);
  const drawn = useRef(doc);
  drawn.current = doc;
  const dispatch = useCallback((action: EditorAction) => {
    latest.current = reduce_document(latest.current, action);
    setDoc(latest.current);
  }, []);
  return { doc, dispatch, latest, drawn };
}

// The document as drawn, with the ids as last changed: what a record or a command made now reads.
export function with_latest_ids(core: Pick<EditorCore, "latest">, doc: EditorDocument) {
  return { ...doc, ids: core.latest.current.ids };
}
