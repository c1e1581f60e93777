// For tests: the `cash_state` answer the native half gives for a store whose `cash_read` overview
// is `overview`, so a fake native half answers both alike.
export function cash_state_of(overview: {
  active?: unknown;
  sessions?: ReadonlyArray<{ status?: unknown }>;
}): { active: boolean; review: boolean; session: unknown } {
  const sessions = overview.sessions ?? [];
  return {
    active: overview.active != null,
    review: sessions.some((s) => s.status === "review"),
    session: overview.active ?? sessions.find((s) => s.status === "open") ?? null,
  };
}
