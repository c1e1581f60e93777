// Stands in front of every operational screen of the main window: the screens are drawn only
// with an unlocked local session on this terminal. The sign-in screens themselves come later;
// until then a window without a session shows their place.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Suspense, type ReactNode } from "react";
import { z } from "zod";
import { EVENTS, useWindowEvents } from "../kit/events";
import { FailureLine, LoadingLine } from "../kit/lines";
import { invoke_command } from "../native/channel";
import { SignInScreen } from "../screens";
import type { SessionView } from "./session";

const LocalSession = z
  .object({
    store_id: z.string(),
    store_name: z.string(),
    operator_id: z.string(),
    admin: z.boolean(),
    generation: z.number().optional(),
  })
  .nullable();

const SESSION_KEY = ["shell", "local_session"] as const;

export function read_session_view(answer: unknown): SessionView | null {
  const parsed = LocalSession.parse(answer);
  if (!parsed) return null;
  return {
    storeId: parsed.store_id,
    storeName: parsed.store_name,
    operatorId: parsed.operator_id,
    admin: parsed.admin,
    profileRole: parsed.admin ? "admin" : "operator",
  };
}

export function SessionGate({ children }: { children: (session: SessionView) => ReactNode }) {
  const client = useQueryClient();
  const session = useQuery({
    queryKey: SESSION_KEY,
    queryFn: async () => read_session_view(await invoke_command("local_session")),
  });
  useWindowEvents([EVENTS.localSessionChanged], () => {
    void client.invalidateQueries({ queryKey: SESSION_KEY });
  });
  if (session.isPending) return <LoadingLine text="Verificando acesso…" />;
  if (session.isError) return <FailureLine failure="Não foi possível verificar a sessão nativa." />;
  if (!session.data) {
    return (
      <Suspense fallback={<LoadingLine />}>
        <SignInScreen />
      </Suspense>
    );
  }
  return <>{children(session.data)}</>;
}
