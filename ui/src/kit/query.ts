import { QueryClient, useQuery, useQueryClient, type UseQueryOptions } from "@tanstack/react-query";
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
  useWindowEvents(options.reloadOn ?? [], () => {
    void client.invalidateQueries({ queryKey: key });
  });
  return result;
}
