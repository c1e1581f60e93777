// Stands in front of every operational screen: the screens are drawn only with an unlocked local
// session on this terminal. Until then it shows its own screens: the loading line, the sign-in and
// sign-up form, the store registration, "Acessar minha loja" or an error line. It signs in online
// with the cloud account (then opens or binds the local session) or, without network, offline
// against the access the native half prepared; and it refuses every sign-in while an update must
// be installed first.
import { Suspense, type ReactNode } from "react";
import { chunk_view } from "../kit/chunk_view";
import { FailureLine, LoadingLine, NoticeLine } from "../kit/lines";
import type { SessionView } from "../session/session";
import { AccountHeader } from "./account_header";
import { useSessionGate } from "./use_session_gate";

export {
  new_terminal_secret,
  OFFLINE_REFUSED_TEXT,
  PENDING_EMAIL_KEY,
  read_session_view,
  TERMINAL_NAME,
  type RememberedAccess,
} from "./access_records";

// The sign-in screens are their own chunk, loaded only by a window that shows them; until then
// the gate's loading line stays.
const SignInScreen = chunk_view(
  () => import("../screens/sign_in/screen"),
  <LoadingLine text="Verificando acesso…" />,
);

export function SessionGate({
  children,
  header = true,
}: {
  children: (session: SessionView) => ReactNode;
  header?: boolean;
}) {
  const { model, view } = useSessionGate();
  if (model.state === "loading") return <LoadingLine text="Verificando acesso…" />;
  if (model.state === "access-error") return <FailureLine failure={model.error} />;
  if (model.state === "ready" && view) {
    return (
      <>
        {header ? <AccountHeader model={model} view={view} /> : null}
        <FailureLine failure={model.error} />
        <NoticeLine text={model.notice} />
        {children(view)}
      </>
    );
  }
  return (
    <Suspense fallback={<LoadingLine text="Verificando acesso…" />}>
      <SignInScreen model={model} />
    </Suspense>
  );
}
