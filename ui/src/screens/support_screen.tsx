import { ScreenPlaceholder } from "./placeholder";
import type { SessionView } from "../shell/session";
export default function SupportScreen(_props: {
  session: SessionView;
  origin: string;
  focusedTicket: string | null;
}) {
  return <ScreenPlaceholder title="Suporte" />;
}
