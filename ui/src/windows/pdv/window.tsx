// A PDV window: "Voltar", the title and the editor of its mode, inside the session gate. Every
// request to close the window (Voltar, the frame's button, the system) goes through the editor's
// close guard, so the draft is kept and a pending attempt is never lost.
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { new_operation_id } from "../../kit/attempt";
import { destroy_current_window, on_close_requested } from "../../native/channel";
import { SessionGate } from "../../gate/session_gate";
import type { PdvMode } from "../../session/roots";
import { PdvEditorView } from "../../screens/pdv/editor";
import { SupportButton } from "../../screens/support/support_dialog";
import "../../screens/pdv/pdv.css";

export function pdv_window_title(mode: PdvMode, rapid: boolean, entity: string | null): string {
  if (rapid) return "PDV Rápido";
  if (mode === "order") return entity ? "Abrir Pedido" : "Novo Pedido";
  if (mode === "edit") return "Editar venda concluída";
  return "Nova Venda";
}

// The page a support request from this window names.
export function pdv_support_page(mode: PdvMode, rapid: boolean, entity: string | null): string {
  if (rapid) return "PDV Rápido";
  if (mode === "order") return entity ? "Pedidos em Aberto / Editar" : "Novo Pedido";
  if (mode === "edit") return "Histórico / Editar venda";
  return "Nova Venda";
}

export default function PdvWindow(props: {
  mode: PdvMode;
  rapid: boolean;
  entity: string | null;
  operation: string | null;
}) {
  const guard = useRef<(() => Promise<boolean>) | null>(null);
  const closing = useRef(false);
  const [operation] = useState(() => props.operation ?? new_operation_id());
  const close = useCallback(async () => {
    if (closing.current) return;
    closing.current = true;
    try {
      const allowed = guard.current ? await guard.current() : true;
      if (allowed) await destroy_current_window();
    } finally {
      closing.current = false;
    }
  }, []);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let stopped = false;
    void on_close_requested((event) => {
      event.preventDefault();
      void close();
    }).then((off) => {
      if (stopped) off();
      else stop = off;
    });
    return () => {
      stopped = true;
      stop?.();
    };
  }, [close]);
  const title = pdv_window_title(props.mode, props.rapid, props.entity);
  // The support button needs the session, which the gate below gives: it is drawn into the header.
  const [supportSlot, setSupportSlot] = useState<HTMLElement | null>(null);
  return (
    <div className="pdv-window">
      <header className="pdv-window-header">
        <button type="button" className="kit-button kit-button-quiet" onClick={() => void close()}>
          Voltar
        </button>
        <h1>{title}</h1>
        <span className="pdv-window-support" ref={setSupportSlot} />
      </header>
      <SessionGate header={false}>
        {(session) => (
          <>
            {supportSlot
              ? createPortal(
                  <SupportButton
                    session={session}
                    page={pdv_support_page(props.mode, props.rapid, props.entity)}
                  />,
                  supportSlot,
                )
              : null}
            <PdvEditorView
              key={`${session.storeId}:${session.operatorId}`}
              session={session}
              mode={props.rapid ? "rapid" : props.mode}
              entity={props.entity}
              operation={operation}
              inWindow
              showTitle={false}
              registerCloseGuard={(g) => {
                guard.current = g;
              }}
              onSaved={() => void destroy_current_window()}
              onBack={() => void destroy_current_window()}
            />
          </>
        )}
      </SessionGate>
    </div>
  );
}
