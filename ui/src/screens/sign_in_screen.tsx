import { ScreenPlaceholder } from "./placeholder";

export default function SignInScreen() {
  return <ScreenPlaceholder />;
}
