import { ScreenPlaceholder } from "./placeholder";

export default function PrintWindow(_props: { entity: string; printkind: string }) {
  return <ScreenPlaceholder />;
}
