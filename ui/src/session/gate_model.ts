// What the sign-in screens draw from and call on: the session gate's state and its actions. Kept
// apart from the gate itself, which loads those screens lazily.
import type { DesktopUpdateStatus } from "../updates/update_status";
import type { StoreChoice } from "./sign_in";

export type GateState =
  "loading" | "signed-out" | "access-error" | "no-store" | "prepare-terminal" | "ready";
export type FormMode = "signin" | "signup";

export interface GateFields {
  email: string;
  password: string;
  fullName: string;
  whatsapp: string;
  storeName: string;
}

// The gate's values, as its reducer keeps them and the screens read them.
export interface GateValues {
  state: GateState;
  mode: FormMode;
  fields: GateFields;
  whatsappError: string;
  remember: boolean;
  rememberedReadDone: boolean;
  remembered: boolean;
  busy: boolean;
  preparing: boolean;
  confirmationOpen: boolean;
  error: string;
  notice: string;
  choices: StoreChoice[];
  selected: string | null;
}

export interface GateModel extends GateValues {
  update: DesktopUpdateStatus;
  setField(name: keyof GateFields, value: string): void;
  setMode(mode: FormMode): void;
  setRemember(on: boolean): void;
  submit(): void;
  recover(): void;
  registerStore(): void;
  selectStore(id: string): void;
  signOut(): void;
  dismissConfirmation(): void;
}
