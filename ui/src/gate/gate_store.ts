// The session gate's state and its changes, as plain functions: every change goes through
// `reduce_gate` at once, so that a step reading the state as last changed sees it before the
// gate draws again.
import type { FormMode, GateFields, GateState, GateValues } from "../session/gate_model";
import type { SessionView } from "../session/session";
import type { StoreChoice } from "../session/sign_in";

export interface GateStore extends GateValues {
  view: SessionView | null;
}

export type GateAction =
  | { type: "settled"; state: GateState }
  | { type: "entered"; view: SessionView }
  | { type: "role read"; view: SessionView }
  | { type: "session closed" }
  | { type: "signed out" }
  | { type: "field typed"; name: keyof GateFields; value: string }
  | { type: "store chosen"; id: string | null }
  | { type: "stores found"; choices: StoreChoice[] }
  | { type: "failed"; error: string }
  | { type: "told"; notice: string }
  | { type: "whatsapp checked"; error: string }
  | { type: "busy"; busy: boolean }
  | { type: "preparing"; preparing: boolean }
  | { type: "remember chosen"; on: boolean }
  | { type: "remembered read"; found: boolean }
  | { type: "remembered"; remembered: boolean }
  | { type: "mode chosen"; mode: FormMode }
  | { type: "confirmation"; open: boolean };

export function initial_gate(email: string): GateStore {
  return {
    state: "loading",
    mode: "signin",
    fields: { email, password: "", fullName: "", whatsapp: "", storeName: "" },
    whatsappError: "",
    remember: false,
    rememberedReadDone: false,
    remembered: false,
    busy: false,
    preparing: false,
    confirmationOpen: false,
    error: "",
    notice: "",
    choices: [],
    selected: null,
    view: null,
  };
}

export function reduce_gate(store: GateStore, action: GateAction): GateStore {
  switch (action.type) {
    case "settled":
      return { ...store, state: action.state };
    case "entered":
      return { ...store, view: action.view, state: "ready" };
    case "role read":
      return { ...store, view: action.view };
    case "session closed":
      return { ...store, view: null };
    case "signed out":
      return { ...store, view: null, state: "signed-out" };
    case "field typed":
      return { ...store, fields: { ...store.fields, [action.name]: action.value } };
    case "store chosen":
      return { ...store, selected: action.id };
    case "stores found":
      return { ...store, choices: action.choices };
    case "failed":
      return { ...store, error: action.error };
    case "told":
      return { ...store, notice: action.notice };
    case "whatsapp checked":
      return { ...store, whatsappError: action.error };
    case "busy":
      return { ...store, busy: action.busy };
    case "preparing":
      return { ...store, preparing: action.preparing };
    case "remember chosen":
      return { ...store, remember: action.on };
    case "remembered read":
      return { ...store, rememberedReadDone: true, remembered: action.found };
    case "remembered":
      return { ...store, remembered: action.remembered };
    case "mode chosen":
      return { ...store, mode: action.mode };
    case "confirmation":
      return { ...store, confirmationOpen: action.open };
  }
}
