import { ScreenPlaceholder } from "./placeholder";
import type { SessionView } from "../shell/session";
export default function FinanceScreen(_props: { session: SessionView }) {
  return <ScreenPlaceholder title="Financeiro" />;
}
