import type { PdvMode } from "../shell/roots";
import { ScreenPlaceholder } from "./placeholder";

export default function PdvWindow(props: {
  mode: PdvMode;
  rapid: boolean;
  entity: string | null;
  operation: string | null;
}) {
  return (
    <ScreenPlaceholder
      title={
        props.rapid
          ? "PDV Rápido"
          : props.mode === "order"
            ? "Pedido em Aberto"
            : props.mode === "edit"
              ? "Editar Venda"
              : "Nova Venda"
      }
    />
  );
}
