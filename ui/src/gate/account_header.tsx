// The account line the main window's header shows while a session is open: the role, the store
// and "Sair da conta".
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import type { GateModel } from "../session/gate_model";
import type { SessionView } from "../session/session";
import { role_label } from "../session/sign_in";

export function AccountHeader({ model, view }: { model: GateModel; view: SessionView }) {
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  useEffect(() => {
    setSlot(document.getElementById("sales-account-header"));
  }, []);
  if (!slot) return null;
  return createPortal(
    <div className="gate-account">
      <strong>{role_label(view.profileRole, view.admin)}</strong>
      <span>{view.storeName}</span>
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={model.busy}
        onClick={model.signOut}
      >
        Sair da conta
      </button>
    </div>,
    slot,
  );
}
