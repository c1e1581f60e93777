import { ScreenPlaceholder } from "./placeholder";
import type { SessionView } from "../shell/session";
export default function SettingsScreen(_props: { session: SessionView }) {
  return <ScreenPlaceholder title="Configurações" />;
}
