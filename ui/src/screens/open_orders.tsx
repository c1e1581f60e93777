import { ScreenPlaceholder } from "./placeholder";
import type { SessionView } from "../shell/session";
export default function OpenOrders(_props: { session: SessionView }) {
  return <ScreenPlaceholder title="Pedidos em Aberto" />;
}
