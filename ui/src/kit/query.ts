import { QueryClient, useQuery, useQueryClient, type UseQueryOptions } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import type { ZodType } from "zod";
import { invoke_command } from "../native/channel";
import type {
  CommandArguments,
  CommandCallArgs,
  CommandName,
  CommandReplies,
} from "../native/commands.generated";
import { useWindowEvents } from "./events";

// The native half answers from local data; retrying or refetching behind the operator's back
// would only hide the real failure text.
export function make_query_client() {
  return new QueryClient({
    defaultOptions: {
      // Commands are calls into this program, not network requests: a browser that reports
      // itself offline must not pause them (the terminal works offline).
      queries: {
        networkMode: "always",
        retry: false,
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        staleTime: 0,
      },
      mutations: { networkMode: "always", retry: false },
    },
  });
}

export function command_key(command: CommandName, args: unknown) {
  return ["command", command, args] as const;
}

export interface CommandQueryOptions<T> {
  enabled?: boolean;
  /** Window events that make the read run again. */
  reloadOn?: readonly string[];
  /** Values of what the answer depends on besides the arguments: a change makes the read run again. */
  reloadWhen?: readonly unknown[];
  /** Checks the answer's shape; a mismatch fails the read with the screen's own text. */
  schema?: { type: ZodType<T>; invalidText: string };
}

export function useCommandQuery<C extends CommandName, T = CommandReplies[C]>(
  command: C,
  args: CommandArguments[C],
  options: CommandQueryOptions<T> = {},
) {
  const client = useQueryClient();
  const key = command_key(command, args);
  const query_options: UseQueryOptions<T, unknown, T, typeof key> = {
    queryKey: key,
    enabled: options.enabled ?? true,
    queryFn: async () => {
      const answer: unknown = await invoke_command(command, ...([args] as CommandCallArgs<C>));
      if (!options.schema) return answer as T;
      const parsed = options.schema.type.safeParse(answer);
      if (!parsed.success) throw new Error(options.schema.invalidText);
      return parsed.data;
    },
  };
  const result = useQuery(query_options);
  // A reload asked for while a read runs keeps that read, which may already hold the change, and
  // makes one more read follow it: a burst of events costs at most one read after the running
  // one, where restarting the read on each would throw away the work done so far every time.
  const again = useRef(false);
  const reload = () => {
    if (client.getQueryState(key)?.fetchStatus === "fetching") again.current = true;
    else void client.invalidateQueries({ queryKey: key });
  };
  useWindowEvents(options.reloadOn ?? [], reload);
  const fetching = result.isFetching;
  useEffect(() => {
    if (fetching || !again.current) return;
    again.current = false;
    void client.invalidateQueries({ queryKey: key });
  });
  const depends = JSON.stringify(options.reloadWhen ?? []);
  const read_with = useRef(depends);
  useEffect(() => {
    if (read_with.current === depends) return;
    read_with.current = depends;
    reload();
  });
  return result;
}
