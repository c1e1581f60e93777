import { ScreenPlaceholder } from "./placeholder";
import type { SessionView } from "../shell/session";
export default function CashScreen(_props: { session: SessionView; openOnArrival: boolean }) {
  return <ScreenPlaceholder title="Caixa" />;
}
