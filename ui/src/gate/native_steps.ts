// The gate's steps on the native half that hold no state of the gate: they answer what they
// opened or throw.
import { invoke_command } from "../native/channel";
import {
  LocalSession,
  lower_trim,
  type LocalSessionRecord,
  type RememberedAccess,
} from "./access_records";

// Opens the store offline for the login (or, without one, checks the store's local access code);
// when the native half refuses, the remembered record of the same account and store may still
// hold the local code.
export async function open_offline(
  store: string,
  trimmed: string,
  secret: string,
  held: RememberedAccess | null,
): Promise<boolean> {
  let opened = false;
  try {
    opened = trimmed
      ? (await invoke_command("open_operator_offline", { store, login: trimmed, secret })) !== null
      : (await invoke_command("verify_offline_access", { store, secret })) === true;
  } catch {
    // The remembered record of the same account and store may still hold the local code.
    if (
      held &&
      lower_trim(held.email) === trimmed.toLowerCase() &&
      held.store === store &&
      held.offlineSecret &&
      held.password === secret
    ) {
      opened =
        (await invoke_command("verify_offline_access", {
          store,
          secret: held.offlineSecret,
        })) === true;
    }
  }
  return opened;
}

// Opens the local session of the store bound to this terminal with the account's token, and
// checks that the session it then reads is the one it opened.
export async function open_bound_session(
  candidate: string,
  token: string,
): Promise<LocalSessionRecord> {
  const opened = LocalSession.parse(
    await invoke_command("open_local_session", {
      store: candidate,
      token,
    }),
  );
  const again = LocalSession.parse(await invoke_command("local_session"));
  if (
    !opened ||
    !again ||
    again.generation !== opened.generation ||
    again.store_id !== opened.store_id ||
    again.operator_id !== opened.operator_id
  ) {
    throw new Error("Acesso cancelado; entre novamente.");
  }
  return opened;
}
