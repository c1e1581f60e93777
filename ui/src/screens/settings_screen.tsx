import { ScreenPlaceholder } from "./placeholder";
import { ReadinessTile } from "./settings/readiness_tile";
import type { SessionView } from "../shell/session";
export default function SettingsScreen({ session }: { session: SessionView }) {
  return (
    <>
      <ScreenPlaceholder title="Configurações" />
      {session.admin && <ReadinessTile session={session} />}
    </>
  );
}
