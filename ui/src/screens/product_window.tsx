import { ScreenPlaceholder } from "./placeholder";

export default function ProductWindow(_props: { product: string }) {
  return <ScreenPlaceholder title="Editar produto" />;
}
