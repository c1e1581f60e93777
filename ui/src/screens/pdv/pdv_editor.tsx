// The editor embedded in the main window: the quote editor ("Novo Orçamento", "Editar / Converter
// em venda" of a saved quote).
import type { SessionView } from "../../session/session";
import { PdvEditorView } from "./editor";

export interface PdvEditorProps {
  session: SessionView;
  mode: "sale" | "order" | "quote";
  rapid: boolean;
  showTitle: boolean;
  operation: string;
  quote: unknown;
  onBack: () => void;
  onSaved: (kind: "sale" | "order" | "quote") => void;
}

function quote_entity(quote: unknown): string | null {
  if (typeof quote !== "object" || quote === null) return null;
  const id = (quote as { entity_id?: unknown }).entity_id;
  return typeof id === "string" ? id : null;
}

export default function PdvEditor(props: PdvEditorProps) {
  const entity = props.mode === "quote" ? quote_entity(props.quote) : null;
  return (
    <PdvEditorView
      key={`${props.session.storeId}:${props.session.operatorId}:${props.operation}`}
      session={props.session}
      mode={props.rapid ? "rapid" : props.mode}
      entity={entity}
      operation={props.operation}
      inWindow={false}
      showTitle={props.showTitle}
      onSaved={props.onSaved}
      onBack={props.onBack}
    />
  );
}
