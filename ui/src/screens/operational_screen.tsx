import { ScreenPlaceholder } from "./placeholder";
import type { SessionView } from "../shell/session";
export default function OperationalScreen(_props: { session: SessionView }) {
  return <ScreenPlaceholder title="Operacional" />;
}
