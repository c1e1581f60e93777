// The cash reader: every cash read and command first asks the operator's access, then the native
// cash commands. The sale-readiness read of the sale editor is not preceded by the access check.
import { acquire_online_token } from "../../cloud/client";
import { invoke_command } from "../../native/channel";
import type { CashCommand } from "../../native/commands.generated";
import {
  read_overview,
  read_session,
  read_state,
  type CashOverview,
  type CashSession,
  type CashState,
} from "./model";

export const CASH_ACCESS_DENIED = "Sem permissão para consultar ou movimentar o caixa.";
export const CASH_CLOSED = "cash_closed";
export const OPENING_NEEDS_ONLINE = "Entre online para conferir o caixa. O caixa permanece aberto.";

export async function require_cash_access(store: string): Promise<void> {
  const access: unknown = await invoke_command("operational_access", { store });
  const document =
    typeof access === "object" && access !== null
      ? (access as { document?: { active?: unknown; permissions?: Record<string, unknown> } })
          .document
      : undefined;
  if (document?.active !== true || document.permissions?.["cash.manage"] !== true) {
    throw CASH_ACCESS_DENIED;
  }
}

export async function read_cash_overview(store: string): Promise<CashOverview> {
  await require_cash_access(store);
  return read_overview(await invoke_command("cash_read", { store }));
}

// What the counter shows of the cash, without the overview's history of sessions.
export async function read_cash_state(store: string): Promise<CashState> {
  await require_cash_access(store);
  return read_state(await invoke_command("cash_state", { store }));
}

export async function read_cash_details(store: string, session: string): Promise<CashSession> {
  await require_cash_access(store);
  const details = read_session(await invoke_command("cash_details", { store, session }));
  if (!details) throw new Error("Resposta de caixa inválida.");
  return details;
}

export async function commit_cash(store: string, command: CashCommand): Promise<unknown> {
  await require_cash_access(store);
  return invoke_command("cash_commit", { store, command });
}

// Whether this terminal may sell now: the open session's id, or the failure "cash_closed".
export async function read_sale_ready(store: string): Promise<string> {
  const answer: unknown = await invoke_command("cash_read", { store, purpose: "sale-ready" });
  const id = typeof answer === "object" && answer !== null ? (answer as { id?: unknown }).id : null;
  if (typeof id !== "string") throw CASH_CLOSED;
  return id;
}

// The access token of the online session, which the shared closing sends to the central
// service: the cloud sign-in's, refreshed when due; an offline session has none.
let online_token_source: () => Promise<string | null> = async () => {
  try {
    return (await acquire_online_token()).token;
  } catch {
    return null;
  }
};

export function set_online_token_source(source: () => Promise<string | null>): void {
  online_token_source = source;
}

export async function cash_closing(
  store: string,
  command: Record<string, unknown>,
): Promise<unknown> {
  await require_cash_access(store);
  const token = await online_token_source();
  if (!token) throw OPENING_NEEDS_ONLINE;
  return invoke_command("cash_closing", { store, token, command });
}
