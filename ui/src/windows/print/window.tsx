// The print window's root: the receipt of the entity in the page address, inside the operator
// session gate (without the account header, which never prints).
import { SessionGate } from "../../gate/session_gate";
import { PrintWindowBody } from "./print_window";

export default function PrintWindow(props: { entity: string; printkind: string }) {
  return (
    <SessionGate header={false}>
      {(session) => (
        <PrintWindowBody session={session} entity={props.entity} printkind={props.printkind} />
      )}
    </SessionGate>
  );
}
