// The product edit window's root: its header, the session gate around the product editor, and
// the support screen a dialog away. Every request to close the window asks the editor's guard.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { destroy_current_window, Dialog, on_close_requested } from "../../kit";
import { SessionGate } from "../../gate/session_gate";
import { ProductEditor, type CloseGuard } from "../../screens/products/edit_window";
import type { DrawImage, EncodeImage } from "../../screens/products/images";
import "../../screens/products/products.css";

const SupportScreen = lazy(() => import("../../screens/support/screen"));

export interface ProductWindowProps {
  product: string;
  draw?: DrawImage;
  encode?: EncodeImage;
}

export default function ProductWindow({ product, draw, encode }: ProductWindowProps) {
  const guard = useRef<CloseGuard | null>(null);
  const [support, setSupport] = useState(false);
  const close = useCallback(() => {
    const allowed = guard.current ? guard.current() : true;
    if (allowed) void destroy_current_window();
  }, []);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let stopped = false;
    void on_close_requested((event) => {
      event.preventDefault();
      close();
    }).then((off) => {
      if (stopped) off();
      else stop = off;
    });
    return () => {
      stopped = true;
      stop?.();
    };
  }, [close]);
  const register = useCallback((next: CloseGuard | null) => {
    guard.current = next;
  }, []);
  return (
    <div className="product-window">
      <header className="product-window-header">
        <button type="button" className="kit-button kit-button-quiet" onClick={close}>
          Voltar
        </button>
        <h1>Editar Produto</h1>
        <button
          type="button"
          className="kit-button kit-button-quiet"
          onClick={() => setSupport(true)}
        >
          Abrir suporte
        </button>
      </header>
      <SessionGate header={false}>
        {(session) => (
          <>
            <ProductEditor
              key={`${session.storeId}:${session.operatorId}`}
              session={session}
              product={product}
              registerCloseGuard={register}
              onSaved={() => void destroy_current_window()}
              draw={draw}
              encode={encode}
            />
            <Dialog open={support} title="Suporte VEXUL" wide onClose={() => setSupport(false)}>
              <Suspense fallback={null}>
                <SupportScreen
                  session={session}
                  origin="Produtos / Editar Produto"
                  focusedTicket={null}
                />
              </Suspense>
            </Dialog>
          </>
        )}
      </SessionGate>
    </div>
  );
}
