// Two pieces the sale editor shows: the cash indicator of its header and the guard dialog that
// asks for an open cash before a sale can be finished.
import { useState } from "react";
import { Dialog } from "../../kit/dialog";
import { open_session } from "./model";
import { OpeningDialog } from "./opening_dialog";
import { useCashOverview } from "./readers";
import "./cash.css";

export function indicator_text(state: ReturnType<typeof useCashOverview>): string {
  if (state.error) return "Caixa indisponível";
  if (!state.overview) return "Consultando caixa…";
  if (open_session(state.overview)) return "Caixa aberto";
  if (state.overview.sessions.some((s) => s.status === "review")) return "Caixa em revisão";
  return "Caixa fechado";
}

export function CashIndicator({ store }: { store: string }) {
  const state = useCashOverview(store);
  const text = indicator_text(state);
  const opened = state.overview !== null && open_session(state.overview) !== null;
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
export function CashClosedGuard({
  open,
  store,
  onClose,
  onOpened,
}: {
  open: boolean;
  store: string;
  onClose: () => void;
  onOpened: (outcome: "opened") => void;
}) {
  const [opening, setOpening] = useState(false);
  const state = useCashOverview(store);
  if (!open) return null;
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
