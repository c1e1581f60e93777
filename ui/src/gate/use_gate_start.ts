// The session gate's start: the remembered access read once, the session read, and a reload on
// every change of the cloud account that the gate's own sign-in did not make.
import { useEffect, type RefObject } from "react";
import { on_auth_change } from "../cloud/client";
import { invoke_command } from "../native/channel";
import { read_remembered, type RememberedAccess } from "./access_records";

export function useGateStart({
  reload,
  mounted,
  signing_in,
  took_remembered,
  auth_unavailable,
}: {
  reload: () => Promise<void>;
  mounted: RefObject<boolean>;
  signing_in: RefObject<boolean>;
  took_remembered: (found: RememberedAccess | null) => void;
  auth_unavailable: () => void;
}): void {
  useEffect(() => {
    mounted.current = true;
    invoke_command("remember_access_read").then(
      (answer) => {
        if (!mounted.current) return;
        took_remembered(read_remembered(answer));
      },
      () => {
        // The read stays not completed.
      },
    );
    void reload();
    let stop: (() => void) | null = null;
    let ended = false;
    // A change made by the gate's own sign-in is not reloaded: that sign-in decides the state
    // it ends in, and a reload landing after it would send "Acessar minha loja" back to the form.
    on_auth_change(
      (event) => {
        if (event === "SIGNED_IN" || event === "SIGNED_OUT" || event === "USER_UPDATED") {
          void reload();
        }
      },
      () => !signing_in.current,
    ).then(
      (unsubscribe) => {
        if (ended) unsubscribe();
        else stop = unsubscribe;
      },
      () => {
        if (!ended) auth_unavailable();
      },
    );
    return () => {
      ended = true;
      mounted.current = false;
      stop?.();
    };
    // Only a new reload starts again: the callbacks hold refs and state setters alone.
  }, [reload]); // eslint-disable-line react-hooks/exhaustive-deps
}
