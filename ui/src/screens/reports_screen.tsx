import { ScreenPlaceholder } from "./placeholder";
import type { SessionView } from "../shell/session";
export default function ReportsScreen(_props: { session: SessionView; page: string }) {
  return <ScreenPlaceholder title="Relatórios" />;
}
