import { useEffect, useRef } from "react";
import { NATIVE_EVENTS } from "../native/commands.generated";

// Window events shared by the screens: the native events, which keep their names when relayed,
// and the page's own.
export const EVENTS = {
  ...NATIVE_EVENTS,
  salesChanged: "vexul-sales-changed",
  settingsChanged: "vexul-settings-changed",
  printerSettingsChanged: "vexul-printer-settings-changed",
  supportReadChanged: "vexul-support-read-changed",
  supportFocusUnread: "vexul-support-focus-unread",
  settingsNavigation: "vexul-settings-navigation",
  financeHome: "vexul-finance-home",
  saleSearch: "vexul-sale-search",
  filterToggle: "vexul-filter-toggle",
  moreActions: "vexul-more-actions",
} as const;

export function dispatch_window_event(name: string, detail?: unknown): void {
  window.dispatchEvent(
    detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }),
  );
}

// Calls the handler on any of the named window events; the latest handler is always used.
export function useWindowEvents(names: readonly string[], handler: (event: Event) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  const key = names.join("|");
  useEffect(() => {
    const listener = (event: Event) => latest.current(event);
    const list = key ? key.split("|") : [];
    for (const name of list) window.addEventListener(name, listener);
    return () => {
      for (const name of list) window.removeEventListener(name, listener);
    };
  }, [key]);
}

// A screen asks for the Configurações section with a settings tile; the tile also waits in a
// slot of the page until the settings screen takes it.
let settings_tile: string | null = null;

export function request_settings_tile(tile: string): void {
  settings_tile = tile;
  dispatch_window_event(EVENTS.settingsNavigation, tile);
}

export function take_settings_tile(): string | null {
  const tile = settings_tile;
  settings_tile = null;
  return tile;
}
