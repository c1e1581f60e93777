import type { SessionView } from "../shell/session";
import { ScreenPlaceholder } from "./placeholder";

export default function SavedQuotes(_props: {
  session: SessionView;
  onOpenQuote: (quote: unknown) => void;
}) {
  return <ScreenPlaceholder title="Orçamentos" />;
}
