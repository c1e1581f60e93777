import { ScreenPlaceholder } from "./placeholder";
import type { SessionView } from "../shell/session";
export default function ProductsScreen(_props: {
  session: SessionView;
  page: string;
  operation: string;
}) {
  return <ScreenPlaceholder title="Produtos" />;
}
