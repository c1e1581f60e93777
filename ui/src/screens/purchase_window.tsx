import { ScreenPlaceholder } from "./placeholder";

export default function PurchaseWindow(_props: { list: string }) {
  return <ScreenPlaceholder />;
}
