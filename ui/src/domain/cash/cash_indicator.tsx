// Two pieces the sale editor shows: the cash indicator of its header and the guard dialog that
// asks for an open cash before a sale can be finished.
import { useState } from "react";
import { Dialog } from "../../kit/dialog";
import { OpeningDialog } from "./opening_dialog";
import { useCashOverview, useCashState } from "./readers";
import "./cash.css";

export function indicator_text(state: ReturnType<typeof useCashState>): string {
  if (state.error) return "Caixa indisponível";
  if (!state.state) return "Consultando caixa…";
  if (state.state.session) return "Caixa aberto";
  if (state.state.review) return "Caixa em revisão";
  return "Caixa fechado";
}

export function CashIndicator({ store }: { store: string }) {
  const state = useCashState(store);
  const text = indicator_text(state);
  const opened = state.state?.session != null;
  return (
    <span
      className={opened ? "cash-indicator cash-indicator-open" : "cash-indicator"}
      role="status"
      title={state.error ?? undefined}
      data-open={opened ? "" : undefined}
    >
      {text}
    </span>
  );
}

// "Caixa fechado": back to the sale, or the opening dialog in its place; closing that dialog
// closes both, and a confirmed opening reports "opened".
export function CashClosedGuard(props: {
  open: boolean;
  store: string;
  onClose: () => void;
  onOpened: (outcome: "opened") => void;
}) {
  // The overview, which the opening dialog needs, is read only while the guard is shown.
  return props.open ? <ClosedGuard {...props} /> : null;
}

function ClosedGuard({
  store,
  onClose,
  onOpened,
}: {
  store: string;
  onClose: () => void;
  onOpened: (outcome: "opened") => void;
}) {
  const [opening, setOpening] = useState(false);
  const state = useCashOverview(store);
  if (opening) {
    return (
      <OpeningDialog
        open
        store={store}
        overview={state.overview}
        onClose={() => {
          setOpening(false);
          onClose();
        }}
        onOpened={() => {
          setOpening(false);
          onOpened("opened");
        }}
      />
    );
  }
  return (
    <Dialog
      open
      title="Caixa fechado"
      description="Para finalizar esta venda é necessário abrir o caixa."
      onClose={onClose}
      footer={
        <>
          <button type="button" className="kit-button kit-button-quiet" onClick={onClose}>
            VOLTAR À VENDA
          </button>
          <button
            type="button"
            className="kit-button kit-button-primary"
            onClick={() => setOpening(true)}
          >
            ABRIR CAIXA
          </button>
        </>
      }
    >
      <p>Os itens e informações da venda permanecem preenchidos.</p>
    </Dialog>
  );
}
