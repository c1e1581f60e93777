// The native half's narrow sale reads answered from a test's list of sale views, as the native
// half answers them from the sale history (its own tests hold each equal to the figures counted
// from the history): the one sale by id, the day's summary, the count of waiting sales, the list
// of one cash session and the sales of a period.
import { shop_day } from "../kit/dates";
import type { CommandHandlers } from "./fake_native";

type SaleRow = {
  cash_session_id?: unknown;
  id?: unknown;
  status?: unknown;
  sync_status?: unknown;
  occurred_at?: unknown;
  total_cents?: unknown;
};

export function sale_reads_of(
  history: () => unknown,
): Pick<
  CommandHandlers,
  | "sale_view"
  | "sale_day_summary"
  | "sale_waiting_count"
  | "sale_session_list"
  | "sale_period_views"
> {
  const rows = async () => (await history()) as SaleRow[];
  return {
    sale_view: async ({ sale }) => (await rows()).find((row) => row.id === sale) ?? null,
    sale_day_summary: async ({ day }) => {
      let sales = 0;
      let total_cents = 0;
      for (const row of await rows()) {
        if (row.status === "cancelled" || typeof row.occurred_at !== "string") continue;
        if (shop_day(row.occurred_at) !== day) continue;
        sales += 1;
        total_cents += typeof row.total_cents === "number" ? row.total_cents : 0;
      }
      return { sales, total_cents };
    },
    sale_session_list: async ({ session }) => {
      const all = await rows();
      return {
        sales: session ? all.filter((row) => row.cash_session_id === session) : [],
        review: all.some((row) => row.sync_status === "conflict" || row.sync_status === "error"),
      };
    },
    sale_period_views: async ({ from, to }) =>
      (await rows()).filter((row) => {
        const day = typeof row.occurred_at === "string" ? shop_day(row.occurred_at) : null;
        return day !== null && (!from || day >= from) && (!to || day <= to);
      }),
    sale_waiting_count: async () =>
      (await rows()).filter((row) => row.sync_status === "pending" || row.sync_status === "syncing")
        .length,
  };
}
