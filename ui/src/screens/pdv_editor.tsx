import type { SessionView } from "../shell/session";
import { ScreenPlaceholder } from "./placeholder";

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

export default function PdvEditor(props: PdvEditorProps) {
  return (
    <ScreenPlaceholder
      title={
        props.showTitle
          ? props.rapid
            ? "PDV Rápido"
            : props.mode === "order"
              ? "Novo Pedido"
              : "Nova Venda"
          : undefined
      }
    />
  );
}
