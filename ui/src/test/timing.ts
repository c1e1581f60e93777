// How tests wait. A wait ends as soon as its condition holds, so these bounds never pace a test;
// they only decide when a test that will never see its condition gives up. They are set for a
// busy 2-core machine, and a wait's bound is shorter than its test's time-out, so a failed wait
// reports what it waited for.

// The bound of findBy* and waitFor.
export const WAIT = { timeout: 10_000 };

// The time-out of a test that draws a whole window in jsdom: real rendering work.
export const WINDOW_TEST = { timeout: 30_000 };

// The time-out of importing the lazily loaded modules: transforming them is the slowest work of
// a test file.
export const PRELOAD_TIMEOUT = 120_000;

const lazy_modules = import.meta.glob([
  "../screens/*/screen.tsx",
  "../screens/settings/operational/screen.tsx",
  "../screens/reports/reports_screen.tsx",
  "../screens/pdv/{pdv_editor,sales_history,open_orders,saved_quotes}.tsx",
  "../windows/*/window.tsx",
  "../windows/main/main_app.tsx",
]);

// Imports every module a window draws through React.lazy, so the tests' own waits are spent on
// drawing rather than on importing. The lazy components still suspend on their first draw.
export async function preload_lazy_modules(): Promise<void> {
  await Promise.all(Object.values(lazy_modules).map((load) => load()));
}
