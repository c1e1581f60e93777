import { ScreenPlaceholder } from "./placeholder";
import type { SessionView } from "../shell/session";
export default function SalesHistory(_props: { session: SessionView; refresh: number }) {
  return <ScreenPlaceholder title="Histórico de Vendas" />;
}
