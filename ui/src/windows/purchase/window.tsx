// The purchase-list preview window's root: the stored list of the page address, inside the
// operator session gate.
import { SessionGate } from "../../gate/session_gate";
import { PurchasePreview } from "./preview";

export default function PurchaseWindow(props: { list: string }) {
  return (
    <SessionGate header={false}>
      {(session) => <PurchasePreview session={session} list={props.list} />}
    </SessionGate>
  );
}
