// The compact support of the windows other than the main one: a button "Abrir suporte" and the
// support screen in a dialog titled "Suporte VEXUL".
import { LifeBuoy } from "lucide-react";
import { lazy, Suspense, useState } from "react";
import { Dialog } from "../../kit/dialog";
import { LoadingLine } from "../../kit/lines";
import type { SessionView } from "../../session/session";

const SupportScreen = lazy(() => import("./screen"));

export function SupportButton({ session, page }: { session: SessionView; page: string }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="kit-button kit-button-quiet" onClick={() => setOpen(true)}>
        <LifeBuoy aria-hidden="true" size={16} /> Abrir suporte
      </button>
      <Dialog open={open} title="Suporte VEXUL" wide onClose={() => setOpen(false)}>
        <Suspense fallback={<LoadingLine />}>
          <SupportScreen session={session} origin={page} focusedTicket={null} />
        </Suspense>
      </Dialog>
    </>
  );
}
